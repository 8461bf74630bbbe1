#include "core/tasks.h"

#include <utility>  // before Asio: Boost 1.74 misses it under g++ 12 in C++23

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <thread>

#include "core/asio_runtime.h"
#include "core/diag.h"
#include "core/threads.h"

namespace {

void report_escaped(const char* where) {
  try {
    throw;
  } catch (const std::exception& e) {
    diag(std::string(where) + " ended by an exception: " + e.what());
  } catch (...) {
    diag(std::string(where) + " ended by an exception");
  }
}

// The blocking pool. Never destroyed: detached workers may still run at exit.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<TaskJob> queue;
  size_t threads = 0;
  size_t idle = 0;
  size_t started = 0;  // numbers the workers' names
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

void worker_loop() {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  for (;;) {
    ++p.idle;
    bool woke = p.wake.wait_for(lock, kBlockingIdle, [&] { return !p.queue.empty(); });
    --p.idle;
    if (!woke) {
      --p.threads;
      return;
    }
    TaskJob job = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      report_escaped("a blocking task");
    }
    job = nullptr;  // release what the job holds before waiting again
    lock.lock();
  }
}

// The asynchronous runtime: one io_context kept alive by a work guard, run by a few threads.
struct Runtime {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  Status started = ok();
};

Runtime& runtime() {
  static Runtime* r = [] {
    auto* made = new Runtime;  // never destroyed: its threads run until the process ends
    unsigned count = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    unsigned running = 0;
    for (unsigned i = 0; i < count; ++i) {
      auto spawned = spawn_named_thread("quelto-tasks-" + std::to_string(i + 1), [made] {
        for (;;) {
          try {
            made->context.run();
            return;
          } catch (...) {
            report_escaped("an asynchronous task");
          }
        }
      });
      if (spawned) ++running;
      else if (running == 0) made->started = fail(spawned.error());
    }
    return made;
  }();
  return *r;
}

}  // namespace

Status run_blocking(TaskJob&& job) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  // An idle worker for every queued job already: one of them takes this one.
  if (p.idle > p.queue.size() || p.threads >= kBlockingPoolCap) {
    p.queue.push_back(std::move(job));
    p.wake.notify_one();
    return ok();
  }
  size_t number = ++p.started;
  ++p.threads;
  auto spawned = spawn_named_thread("quelto-blocking-" + std::to_string(number), worker_loop);
  if (!spawned) {
    --p.threads;
    // Without a new thread the job can still wait for a running worker.
    if (p.threads == 0) return fail(spawned.error());
  }
  p.queue.push_back(std::move(job));
  p.wake.notify_one();
  return ok();
}

Status spawn_task(TaskJob&& job) {
  Runtime& r = runtime();
  if (!r.started) return r.started;
  // Asio wants copyable handlers; the job lives behind a shared pointer on its way.
  auto held = std::make_shared<TaskJob>(std::move(job));
  boost::asio::post(r.context, [held] {
    try {
      (*held)();
    } catch (...) {
      report_escaped("an asynchronous task");
    }
  });
  return ok();
}

boost::asio::io_context& task_io_context() { return runtime().context; }

BlockingPoolCounts blocking_pool_counts() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return {p.threads, p.idle, p.queue.size()};
}
