/*
 * Runs view commands on one detached thread fed by a mutex-guarded queue. send pushes a call and
 * wakes the thread, which takes calls in arrival order and routes each one. If routing throws, the
 * thread logs a line and rejects the call through a resolver copy taken beforehand.
 * start_view_commands spawns the thread once and publishes its channel in an atomic pointer, which
 * send_view_command reads.
 */
#include "ipc/view_commands.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/diag.h"
#include "core/threads.h"
#include "ipc/router.h"

struct ViewCommandsSender::Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Invoke> queue;
  bool receiver_alive = true;
  bool closed = false;  // no sender left; the thread ends once the queue is empty
};

namespace {

std::atomic<ViewCommandsSender::Channel*> g_installed{nullptr};

void run_view_commands(ViewCommandsSender::Channel& channel) {
  for (;;) {
    Invoke call;
    {
      std::unique_lock lock(channel.mutex);
      channel.arrived.wait(lock, [&] { return !channel.queue.empty() || channel.closed; });
      if (channel.queue.empty()) {
        // Once this is false, send refuses further calls instead of queueing work no thread will
        // run.
        channel.receiver_alive = false;
        return;
      }
      call = std::move(channel.queue.front());
      channel.queue.pop_front();
    }
    // A second handle on the answer, for a command that ends abnormally.
    Resolver second = call.resolver;
    try {
      route_command(call);
    } catch (...) {
      diag(kBrowserCommandPanicLine);
      try {
        second.reject(kBrowserCommandEnded);
      } catch (...) {
      }
    }
  }
}

}  // namespace

bool ViewCommandsSender::send(Invoke& call) const {
  if (!channel_) return false;
  {
    std::lock_guard lock(channel_->mutex);
    // This is checked under the same lock the thread clears it under, so a call is never queued
    // after the thread has returned.
    if (!channel_->receiver_alive) return false;
    channel_->queue.push_back(std::move(call));
  }
  channel_->arrived.notify_one();
  return true;
}

Result<ViewCommandsSender> spawn_view_commands_thread() {
  auto* channel = new ViewCommandsSender::Channel;
  auto started = spawn_named_thread("quelto-view-commands", [channel] { run_view_commands(*channel); });
  if (!started) {
    delete channel;
    return fail(started.error());
  }
  return ViewCommandsSender(channel);
}

void install_view_commands(ViewCommandsSender sender) {
  g_installed.store(sender.channel(), std::memory_order_release);
}

Status start_view_commands() {
  // The lock makes concurrent first calls spawn only one thread.
  static std::mutex once;
  std::lock_guard lock(once);
  if (g_installed.load(std::memory_order_acquire)) return ok();
  auto sender = spawn_view_commands_thread();
  if (!sender) return fail(fmt::format("{}: {}", kViewCommandsThreadFailed, sender.error()));
  install_view_commands(*sender);
  return ok();
}

bool send_view_command(Invoke& call) {
  return ViewCommandsSender(g_installed.load(std::memory_order_acquire)).send(call);
}
