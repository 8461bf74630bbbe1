// The task runtime: a blocking pool for work that may wait (most command bodies, file and process
// work, waits of 20 s or 60 s) and an asynchronous runtime (Boost.Asio, see core/asio_runtime.h) of
// a few worker threads for short, never-blocking tasks and timers.
//
// The blocking pool grows on demand: a job that finds no idle worker gets a new thread (up to
// kBlockingPoolCap; beyond that jobs queue), and a worker idle for kBlockingIdle ends. So jobs that
// wait on each other never starve the pool.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

using TaskJob = std::move_only_function<void()>;

// The answer when a task could not run to its end (its thread could not start, or it ended by an
// exception instead of a result).
inline constexpr const char* kTaskFailed =
    "The background task ended before it finished. Try again; if it keeps happening, restart Quelto.";

inline constexpr size_t kBlockingPoolCap = 512;
inline constexpr std::chrono::seconds kBlockingIdle{10};

// Runs `job` on the blocking pool. On failure (no worker at all could be started) the job is left
// in `job`, untouched, so the caller can still answer for it. A job that throws is caught and
// reported on standard error; the worker goes on.
Status run_blocking(TaskJob&& job);

// Runs `job` on a worker thread of the asynchronous runtime (started on first use). Jobs there must
// not block; hand blocking work to run_blocking. Same failure rule as run_blocking.
Status spawn_task(TaskJob&& job);

// The pool's current threads and idle threads (for tests and reports).
struct BlockingPoolCounts {
  size_t threads = 0;
  size_t idle = 0;
  size_t queued = 0;
};
BlockingPoolCounts blocking_pool_counts();

// Runs `work` on the blocking pool and waits for its result without a time limit. A work that
// throws, or that cannot be started, gives kTaskFailed.
template <class T>
Result<T> run_blocking_and_wait(std::move_only_function<Result<T>()> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
  };
  auto shared = std::make_shared<Shared>();
  TaskJob job = [shared, work = std::move(work)]() mutable {
    std::optional<Result<T>> out;
    try {
      out.emplace(work());
    } catch (...) {
      out.emplace(fail(kTaskFailed));
    }
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(out);
    shared->done.notify_all();
  };
  if (auto started = run_blocking(std::move(job)); !started) return fail(kTaskFailed);
  std::unique_lock lock(shared->mutex);
  shared->done.wait(lock, [&] { return shared->result.has_value(); });
  return std::move(*shared->result);
}
