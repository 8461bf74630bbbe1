// A simulated main thread and clock for the watchdogs: time moves only when the watch sleeps,
// posted closures run when the simulated main thread is free, and stretches of time can be marked
// as "main thread blocked" or as a suspension of the whole machine.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "app/watch_clock.h"

struct FakeMain {
  struct Span {
    uint64_t from, to;  // [from, to) in ms
  };
  uint64_t now = 0;
  uint64_t end = 0;                    // posting fails from then on (the event loop has ended)
  std::vector<Span> blocked;           // the main thread runs nothing
  std::vector<Span> suspended;         // a sleep that starts inside one lasts until its end
  std::deque<std::function<void()>> queue;
  SystemTime wall_origin = std::chrono::system_clock::from_time_t(1'797'000'000);  // a fixed instant

  bool is_blocked(uint64_t t) const {
    for (const Span& s : blocked)
      if (t >= s.from && t < s.to) return true;
    return false;
  }
  void run_queue() {
    while (!queue.empty() && !is_blocked(now)) {
      auto f = std::move(queue.front());
      queue.pop_front();
      f();
    }
  }
  void sleep(uint64_t ms) {
    run_queue();
    uint64_t target = now + ms;
    for (const Span& s : suspended)
      if (now >= s.from && now < s.to) target = std::max(target, s.to);
    // The main thread takes up its queue the moment a block ends.
    for (const Span& s : blocked)
      if (s.to > now && s.to <= target && !queue.empty()) {
        now = s.to;
        run_queue();
      }
    now = target;
  }
  MainPoster poster() {
    return [this](std::function<void()> f) {
      if (now >= end) return false;
      queue.push_back(std::move(f));
      return true;
    };
  }
  WatchClock clock() {
    WatchClock c;
    c.now_ms = [this] { return now; };
    c.sleep = [this](std::chrono::milliseconds d) { sleep(static_cast<uint64_t>(d.count())); };
    c.wall_now = [this] { return wall_origin + std::chrono::milliseconds(now); };
    return c;
  }
  SystemTime wall_at(uint64_t t) const { return wall_origin + std::chrono::milliseconds(t); }
};
