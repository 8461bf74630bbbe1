/*
 * Builds the real watchdog clock: steady-clock milliseconds, a blocking sleep of the calling
 * thread, and the system clock for wall times.
 */
#include "app/watch_clock.h"

#include <thread>

WatchClock real_watch_clock() {
  WatchClock clock;
  clock.now_ms = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  clock.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  clock.wall_now = [] { return std::chrono::system_clock::now(); };
  return clock;
}
