// The event loop of the desktop shell: a task queue run on one thread (the process's main thread
// in the workbench, a test's own thread in tests). Any thread may post; closures run in order.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/result.h"

class MainLoop {
 public:
  // Queues a closure; fails once the loop has ended (the closure is dropped).
  Status post(std::function<void()> closure);
  // Runs closures on the calling thread until quit(); returns the exit code given to quit().
  int run();
  // Ends the loop after the closure that is running; later posts are refused.
  void quit(int code);
  bool on_loop_thread() const;
  bool ended() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool ended_ = false;
  std::thread::id loop_thread_;
};
