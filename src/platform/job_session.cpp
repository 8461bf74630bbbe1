// The session layer, for machines where no cgroup can be made: a group is the session its root
// leads plus the descendants that left it (found through parent links in /proc and remembered with
// their start times). Every start runs on one long-lived thread, because a child's parent-death
// signal fires when the thread that started it ends; the workbench is the reaper of orphans, so a
// member whose parent ends stays findable as our child.
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <set>

#include "core/threads.h"
#include "platform/job.h"

namespace {

// Live members: the session's processes, the remembered ones, and every descendant of either.
Result<std::vector<uint32_t>> session_members(JobGroup& group) {
  std::vector<ProcStat> stats = read_all_proc_stats();
  std::set<uint32_t> members;
  auto live = [](const ProcStat& stat) { return stat.state != 'Z' && stat.state != 'X'; };
  for (const auto& stat : stats) {
    if (!live(stat)) continue;
    bool in_session = group.owns_session && stat.session == group.id && stat.start_ticks >= group.root.start_ticks;
    bool is_root = stat.pid == group.root.pid && stat.start_ticks == group.root.start_ticks;
    bool remembered = std::any_of(group.remembered.begin(), group.remembered.end(), [&](const ProcessIdentity& id) {
      return id.pid == stat.pid && id.start_ticks == stat.start_ticks;
    });
    if (in_session || is_root || remembered) members.insert(stat.pid);
  }
  // Descendants, until no new one turns up; a child never started before its parent.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& stat : stats) {
      if (!live(stat) || members.count(stat.pid) || !members.count(stat.ppid)) continue;
      members.insert(stat.pid);
      grew = true;
      bool in_session = group.owns_session && stat.session == group.id;
      if (!in_session) group.remembered.push_back(ProcessIdentity{stat.pid, stat.start_ticks});
    }
  }
  // Forget remembered processes that are gone.
  std::erase_if(group.remembered, [&](const ProcessIdentity& id) { return !members.count(id.pid); });
  return std::vector<uint32_t>(members.begin(), members.end());
}

// Signals every member in passes until a pass finds none it has not signalled yet.
Result<std::vector<ProcessIdentity>> signal_members(JobGroup& group, int signal, int max_passes, bool& settled) {
  std::vector<ProcessIdentity> done;
  settled = false;
  for (int pass = 0; pass < max_passes; ++pass) {
    auto members = TRY(session_members(group));
    bool signalled_new = false;
    for (uint32_t pid : members) {
      auto identity = process_identity(pid);
      if (!identity || std::find(done.begin(), done.end(), *identity) != done.end()) continue;
      bool sent = TRY(signal_identity(*identity, signal));
      if (!sent) continue;
      done.push_back(*identity);
      signalled_new = true;
    }
    if (!signalled_new) {
      settled = true;
      break;
    }
  }
  return done;
}

Result<GroupSlot> session_prepare() {
  become_subreaper();
  return GroupSlot{};
}

void session_discard(GroupSlot&) {}

Status session_adopt(JobGroup& group, pid_t) {
  become_subreaper();
  group.owns_session = false;
  return ok();
}

Status session_end(JobGroup& group) {
  bool settled = false;
  TRY(signal_members(group, SIGKILL, 16, settled));
  return ok();
}

Status session_pause(JobGroup& group) {
  bool settled = false;
  auto stopped = signal_members(group, SIGSTOP, 16, settled);
  if (!stopped) return fail(stopped.error());
  if (!settled) {
    for (const auto& identity : *stopped) (void)signal_identity(identity, SIGCONT);
    return fail(kPauseIncomplete);
  }
  group.stopped = std::move(*stopped);
  return ok();
}

Status session_resume(JobGroup& group) {
  Status last = ok();
  for (const auto& identity : group.stopped) {
    auto sent = signal_identity(identity, SIGCONT);
    if (!sent) last = fail(sent.error());
  }
  group.stopped.clear();
  // Anything of the group that is stopped by now runs again too.
  if (auto members = session_members(group)) {
    for (uint32_t pid : *members) {
      if (auto identity = process_identity(pid)) (void)signal_identity(*identity, SIGCONT);
    }
  }
  return last;
}

void session_forget(JobGroup&) {}

const JobBackend kSessionBackend{JobBackendKind::session, session_prepare, session_discard, session_adopt,
                                 session_members,         session_end,     session_pause,   session_resume,
                                 session_forget};

struct SpawnerQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool running = false;
  std::string start_error;
};

// Never destroyed: the spawner thread waits on it until the process ends.
SpawnerQueue& spawner() {
  static SpawnerQueue* queue = new SpawnerQueue;
  return *queue;
}

std::atomic<bool> g_subreaper{false};

}  // namespace

const JobBackend& session_backend() { return kSessionBackend; }

Status run_on_spawner_thread(std::function<void()> start) {
  SpawnerQueue& queue = spawner();
  static std::once_flag started;
  std::call_once(started, [&] {
    Status thread = spawn_named_thread("quelto-spawner", [&queue] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(queue.mutex);
          queue.wake.wait(lock, [&] { return !queue.tasks.empty(); });
          task = std::move(queue.tasks.front());
          queue.tasks.pop_front();
        }
        task();
      }
    });
    std::lock_guard lock(queue.mutex);
    queue.running = bool(thread);
    if (!thread) queue.start_error = thread.error();
  });
  std::mutex done_mutex;
  std::condition_variable done_wake;
  bool done = false;
  {
    std::lock_guard lock(queue.mutex);
    if (!queue.running) return fail(queue.start_error);
    queue.tasks.push_back([&] {
      start();
      std::lock_guard done_lock(done_mutex);
      done = true;
      done_wake.notify_one();
    });
  }
  queue.wake.notify_one();
  std::unique_lock lock(done_mutex);
  done_wake.wait(lock, [&] { return done; });
  return ok();
}

void become_subreaper() {
  if (g_subreaper.exchange(true)) return;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

bool is_subreaper() { return g_subreaper.load(); }

Result<bool> signal_identity(const ProcessIdentity& identity, int signal) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, identity.pid, 0));
  if (pidfd < 0) {
    if (errno == ESRCH) return false;
    return fail_errno();
  }
  UniqueFd owned(pidfd);
  // The pidfd pins the process it names; if that process has the remembered start time it is ours.
  auto stat = read_proc_stat(identity.pid);
  if (!stat || stat->start_ticks != identity.start_ticks) return false;
  if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) {
    if (errno == ESRCH) return false;
    return fail_errno();
  }
  return true;
}
