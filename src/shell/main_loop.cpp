/*
 * Runs posted closures one at a time, in posting order, on the thread that calls run. post and
 * quit may come from any thread. One mutex guards the queue, the exit code and the ended flag, and
 * the condition variable wakes run when either changes.
 */
#include "shell/main_loop.h"

#include "core/diag.h"

Status MainLoop::post(std::function<void()> closure) {
  std::lock_guard lock(mutex_);
  if (ended_ || exit_code_) return fail("The window system has shut down; the work was not done.");
  queue_.push_back(std::move(closure));
  changed_.notify_one();
  return ok();
}

int MainLoop::run() {
  {
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> next;
    std::deque<std::function<void()>> dropped;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return exit_code_.has_value() || !queue_.empty(); });
      if (exit_code_) {
        ended_ = true;
        dropped.swap(queue_);
        int code = *exit_code_;
        lock.unlock();
        dropped.clear();  // outside the lock: a dropped closure may release reply senders
        return code;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Exceptions from a task are logged, so one failing task does not end the loop.
    try {
      next();
    } catch (const std::exception& e) {
      diag(std::string("a main-thread task failed: ") + e.what());
    } catch (...) {
      diag("a main-thread task failed");
    }
  }
}

void MainLoop::quit(int code) {
  std::lock_guard lock(mutex_);
  // The first quit code wins; later calls only wake the loop again.
  if (!exit_code_) exit_code_ = code;
  changed_.notify_all();
}

bool MainLoop::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

bool MainLoop::ended() const {
  std::lock_guard lock(mutex_);
  return ended_ || exit_code_.has_value();
}
