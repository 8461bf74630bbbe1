// The task runtime: the blocking pool grows for jobs that wait on each other, survives throwing
// jobs, and the asynchronous runtime runs posted work and timers on its own threads.
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "core/asio_runtime.h"
#include "core/threads.h"

namespace {

// Waits for `done` with a generous deadline, so a fault fails the test instead of hanging it.
template <class Pred>
bool wait_until(std::mutex& mutex, std::condition_variable& cv, Pred done) {
  std::unique_lock lock(mutex);
  return cv.wait_for(lock, std::chrono::seconds(60), done);
}

TEST(BlockingPool, GrowsSoJobsThatWaitOnEachOtherAllFinish) {
  // Every job waits until all have started: a pool that did not grow would never finish them.
  constexpr int kJobs = 24;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0, finished = 0;
  std::set<std::string> threads;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(run_blocking([&] {
      std::unique_lock lock(mutex);
      ++started;
      threads.insert(thread_name_of(this_thread_id()));
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return started == kJobs; });
      ++finished;
      cv.notify_all();
    }));
  }
  ASSERT_TRUE(wait_until(mutex, cv, [&] { return finished == kJobs; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), static_cast<size_t>(kJobs));
  for (const std::string& name : threads) EXPECT_TRUE(name.starts_with("quelto-blocking")) << name;
}

TEST(BlockingPool, AThrowingJobLeavesThePoolServing) {
  ASSERT_TRUE(run_blocking([] { throw std::runtime_error("job fault"); }));
  ASSERT_TRUE(run_blocking([] { throw 7; }));
  auto answer = run_blocking_and_wait<int>([]() -> Result<int> { return 41 + 1; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 42);
}

TEST(BlockingPool, WaitedWorkGivesItsResultOrTheFixedSentence) {
  auto error = run_blocking_and_wait<std::string>([]() -> Result<std::string> { return fail("own sentence"); });
  EXPECT_EQ(error.error(), "own sentence");
  auto thrown = run_blocking_and_wait<std::string>([]() -> Result<std::string> { throw std::runtime_error("x"); });
  EXPECT_EQ(thrown.error(), kTaskFailed);
  auto where = run_blocking_and_wait<std::string>([]() -> Result<std::string> { return thread_name_of(this_thread_id()); });
  ASSERT_TRUE(where);
  EXPECT_TRUE(where->starts_with("quelto-blocking")) << *where;
  // A pool job may itself wait on the pool.
  auto nested = run_blocking_and_wait<int>([]() -> Result<int> {
    return run_blocking_and_wait<int>([]() -> Result<int> { return 5; });
  });
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, 5);
}

TEST(AsyncRuntime, RunsTasksAndTimersOnItsThreads) {
  std::mutex mutex;
  std::condition_variable cv;
  std::string task_thread, timer_thread;
  ASSERT_TRUE(spawn_task([&] {
    std::lock_guard lock(mutex);
    task_thread = thread_name_of(this_thread_id());
    cv.notify_all();
  }));
  auto timer = std::make_shared<boost::asio::steady_timer>(task_io_context(), std::chrono::milliseconds(1));
  timer->async_wait([&, timer](const boost::system::error_code&) {
    std::lock_guard lock(mutex);
    timer_thread = thread_name_of(this_thread_id());
    cv.notify_all();
  });
  ASSERT_TRUE(wait_until(mutex, cv, [&] { return !task_thread.empty() && !timer_thread.empty(); }));
  EXPECT_TRUE(task_thread.starts_with("quelto-tasks")) << task_thread;
  EXPECT_TRUE(timer_thread.starts_with("quelto-tasks")) << timer_thread;
  // A throwing task does not end the runtime.
  ASSERT_TRUE(spawn_task([] { throw std::runtime_error("task fault"); }));
  bool again = false;
  ASSERT_TRUE(spawn_task([&] {
    std::lock_guard lock(mutex);
    again = true;
    cv.notify_all();
  }));
  EXPECT_TRUE(wait_until(mutex, cv, [&] { return again; }));
}

}  // namespace
