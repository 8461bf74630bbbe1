// The clocks of the watchdogs, as a table of functions so tests can drive a watch through hours of
// silence, sleeps of the machine and stalls without waiting.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/time_text.h"

struct WatchClock {
  // A monotonic count of milliseconds (any origin).
  std::function<uint64_t()> now_ms;
  // Sleeps about that long (the watch measures how long it really took).
  std::function<void(std::chrono::milliseconds)> sleep;
  // The wall clock, for report names and "since" times (local time).
  std::function<SystemTime()> wall_now;
};

// steady_clock, this_thread::sleep_for and system_clock.
WatchClock real_watch_clock();

// Runs a closure on the main thread; false when it cannot be posted because the event loop has
// ended. The closure runs later, never inside the call.
using MainPoster = std::function<bool(std::function<void()>)>;
