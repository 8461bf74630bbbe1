// The registry of owned groups and its reaper. One lock guards the whole registry; signals, the
// alive check, the lookup by pid and each reaper pass hold it for their whole run.
#include "platform/process_groups.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/diag.h"
#include "core/threads.h"
#include "platform/job.h"
#include "core/paths.h"

namespace {

// Maps each group's id, which adopt_process_group sets to its root's pid, to that group's state.
struct ProcessGroups {
  std::map<uint32_t, JobGroup> groups;
};

void reaper_loop();

// Never destroyed: the reaper thread uses it until the process ends.
Guarded<ProcessGroups>& registry() {
  // Reaching the registry also starts the reaper thread, once. If that thread cannot start, the
  // failure is logged and nothing sweeps empty groups on a timer.
  static Guarded<ProcessGroups>* groups = new Guarded<ProcessGroups>;
  static std::once_flag reaper_started;
  std::call_once(reaper_started, [] {
    Status started = spawn_named_thread("quelto-job-reaper", reaper_loop);
    if (!started) diag(fmt::format("process groups: the reaper thread could not start: {}", started.error()));
  });
  return *groups;
}

// Takes the group out of the registry's care: its cgroup goes, and a root whose status was taken is
// reaped.
void release_group(JobGroup& group) {
  group.backend->forget(group);
  // Releasing also reaps the root, which is left a zombie while registered.
  if (group.root_waited && group.pidfd) reap_root(group.pidfd.get());
}

void erase_group(ProcessGroups& registry, std::map<uint32_t, JobGroup>::iterator it) {
  // Release comes first because the group is destroyed along with its map entry.
  release_group(it->second);
  registry.groups.erase(it);
}

// Ends a group and, when that worked, forgets it.
Status end_group(ProcessGroups& registry, std::map<uint32_t, JobGroup>::iterator it) {
  // If the backend cannot end the group, it stays registered and the failure is returned.
  TRY(it->second.backend->end(it->second));
  erase_group(registry, it);
  return ok();
}

// Zombies of our groups that were handed to us as the reaper of orphans (the session layer): a
// member whose parent ended before it. Never the root (its caller takes its status) and never a
// process outside our groups (another part of the workbench may wait for its own children).
void reap_adopted_orphans(ProcessGroups& registry) {
  if (!is_subreaper()) return;
  uint32_t self = static_cast<uint32_t>(::getpid());
  for (const ProcStat& stat : read_all_proc_stats()) {
    // Only zombies whose parent is the workbench are considered. A pid that is itself a group id
    // is a root and is skipped.
    if (stat.ppid != self || stat.state != 'Z' || registry.groups.count(stat.pid)) continue;
    bool ours = false;
    for (auto& [id, group] : registry.groups) {
      if (group.backend->kind == JobBackendKind::session) {
        if (group.owns_session && stat.session == id) ours = true;
        // A session group claims the zombie by session id (when the group owns the session) or by
        // a remembered pid and start ticks pair.
        for (const auto& member : group.remembered) ours = ours || (member.pid == stat.pid && member.start_ticks == stat.start_ticks);
      } else {
        // Other backends claim it when its cgroup folder is the group's.
        ours = !group.cgroup_dir.empty() && cgroup_dir_of_pid(stat.pid) == group.cgroup_dir;
      }
      if (ours) break;
    }
    if (!ours) continue;
    siginfo_t info;
    ::waitid(P_PID, stat.pid, &info, WEXITED | WNOHANG);
  }
}

void reaper_pass() {
  auto locked = registry().lock();
  if (!locked) return;
  ProcessGroups& groups = **locked;
  for (auto it = groups.groups.begin(); it != groups.groups.end();) {
    // A members failure keeps the group, so an unreadable state never drops it. Only a successful
    // empty list erases the group.
    auto members = it->second.backend->members(it->second);
    if (members && members->empty()) {
      // The next iterator is taken first, since erasing invalidates it.
      auto next = std::next(it);
      erase_group(groups, it);
      it = next;
    } else {
      ++it;
    }
  }
  reap_adopted_orphans(groups);
  remove_cgroup_later("");  // retries the removals that had to wait
}

// The reaper wakes every 2 seconds, and at once when a group's cgroup.events changes.
void reaper_loop() {
  // Open cgroup.events descriptors, kept across loops and keyed by cgroup folder, so each file is
  // opened once while its group exists.
  std::map<std::string, UniqueFd> watched;
  for (;;) {
    std::vector<std::string> dirs;
    if (auto locked = registry().lock()) {
      for (auto& [id, group] : (*locked)->groups) {
        if (!group.cgroup_dir.empty()) dirs.push_back(group.cgroup_dir);
      }
    }
    // Folders of groups that are no longer registered stop being watched, which closes their
    // descriptors.
    std::erase_if(watched, [&](const auto& entry) { return std::find(dirs.begin(), dirs.end(), entry.first) == dirs.end(); });
    for (const auto& dir : dirs) {
      if (watched.count(dir)) continue;
      UniqueFd fd(::open((dir + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) continue;
      char buffer[128];
      (void)::pread(fd.get(), buffer, sizeof buffer, 0);  // a read arms the notification
      watched.emplace(dir, std::move(fd));
    }
    std::vector<pollfd> fds;
    for (auto& [dir, fd] : watched) fds.push_back(pollfd{fd.get(), POLLPRI, 0});
    // POLLPRI on cgroup.events reports a change. With nothing watched, poll gets an empty set and
    // just waits out the timeout.
    int woke = ::poll(fds.data(), fds.size(), 2000);
    if (woke > 0) {
      for (auto& entry : fds) {
        char buffer[128];
        // Each descriptor that fired is read, so it reports the next change as well.
        if (entry.revents) (void)::pread(entry.fd, buffer, sizeof buffer, 0);
      }
    }
    // A pass runs on every wake, whether from the timeout or from an event.
    reaper_pass();
  }
}

std::atomic<const JobBackend*> g_active{nullptr};
std::string g_cgroup_reason;  // written once under the once flag
std::once_flag g_layer_chosen;

}  // namespace

void start_process_guardian() {
  // The layer is chosen once per process. A non-empty reason from init_cgroup_layer means cgroups
  // cannot be used, and the session backend becomes active.
  std::call_once(g_layer_chosen, [] {
    g_cgroup_reason = init_cgroup_layer();
    if (g_cgroup_reason.empty()) {
      g_active = &cgroup_backend();
    } else {
      g_active = &session_backend();
      diag(fmt::format("process groups: {}; groups are sessions, and only direct children end with the workbench",
                       g_cgroup_reason));
    }
  });
}

const JobBackend& active_backend() {
  start_process_guardian();
  return *g_active.load();
}

JobBackendKind job_backend_kind() { return active_backend().kind; }

std::string cgroup_unavailable_reason() {
  start_process_guardian();
  return g_cgroup_reason;
}

Status use_job_backend(JobBackendKind kind) {
  start_process_guardian();
  if (kind == JobBackendKind::cgroup) {
    // The cgroup backend can be chosen only when it was usable at start. Choosing the session
    // backend never fails.
    if (!g_cgroup_reason.empty()) return fail(g_cgroup_reason);
    g_active = &cgroup_backend();
  } else {
    g_active = &session_backend();
  }
  return ok();
}

void register_group(JobGroup group) {
  auto locked = registry().lock();
  if (!locked) {
    // Never leave a process without an owner: end it.
    (void)group.backend->end(group);
    // The backend's state is released too, as erase_group would do.
    group.backend->forget(group);
    return;
  }
  auto& groups = (*locked)->groups;
  auto it = groups.find(group.id);
  // A group already held under this id is ended and dropped first, so one id never has two groups.
  if (it != groups.end()) {
    (void)it->second.backend->end(it->second);
    erase_group(**locked, it);
  }
  uint32_t id = group.id;
  groups.emplace(id, std::move(group));
}

void settle_waited_root(pid_t pid, int pidfd) {
  auto locked = registry().lock();
  if (locked) {
    auto it = (*locked)->groups.find(static_cast<uint32_t>(pid));
    if (it != (*locked)->groups.end()) {
      // The root stays a zombie until release_group reaps it. Its pid therefore cannot name a new
      // process while this group is registered under it.
      it->second.root_waited = true;
      return;
    }
  }
  // An unregistered root is reaped at once.
  reap_root(pidfd);
}

void reap_root(int pidfd) {
  siginfo_t info;
  // Loops only while waitid is interrupted. WNOHANG returns at once if the root has not exited.
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) < 0 && errno == EINTR) {
  }
}

Status adopt_process_group(pid_t pid, std::string_view folder) {
  JobGroup group;
  if (!folder.empty()) {
    group.folder = expand_home(folder);
  } else {
    std::error_code ec;
    auto current = std::filesystem::current_path(ec);
    if (ec) return fail(sys_error_text(ec.value()));
    group.folder = current.string();
  }
  group.id = static_cast<uint32_t>(pid);
  group.backend = &active_backend();
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return fail_errno();
  // The group keeps this pidfd, and release_group reaps the root through it.
  group.pidfd.reset(pidfd);
  auto identity = process_identity(group.id);
  if (!identity) return fail(sys_error_text(ESRCH));
  group.root = *identity;
  // If the backend refuses, nothing is registered, and the pidfd closes with the local group.
  TRY(group.backend->adopt(group, pid));
  register_group(std::move(group));
  return ok();
}

Status signal_process_group(uint32_t group_id, ProcessSignal signal) {
  auto locked = TRY(registry().lock());
  auto& registry = *locked;
  auto it = registry.groups.find(group_id);
  if (it == registry.groups.end()) return fail(kGroupNotOwned);
  JobGroup& group = it->second;
  switch (signal) {
    // The values 1, 9 and 15 all end and forget the group.
    case 1:
    case 9:
    case 15:
      return end_group(registry, it);
    case 18:
      // The paused flag makes a repeated resume or pause return ok without calling the backend.
      if (!group.paused) return ok();
      group.paused = false;
      return group.backend->resume(group);
    case 19: {
      if (group.paused) return ok();
      auto members = TRY(group.backend->members(group));
      // An empty group is not marked paused, so a later resume does nothing.
      if (members.empty()) return ok();
      TRY(group.backend->pause(group));
      group.paused = true;
      return ok();
    }
    default:
      return fail(kUnsupportedSignal);
  }
}

bool process_group_alive(uint32_t group_id) {
  auto locked = registry().lock();
  if (!locked) return false;
  auto it = (*locked)->groups.find(group_id);
  if (it == (*locked)->groups.end()) return false;
  auto members = it->second.backend->members(it->second);
  // A members failure counts as alive. Only a group known to be empty is erased and reported dead.
  if (!members || !members->empty()) return true;
  erase_group(**locked, it);
  return false;
}

std::optional<OwnedGroup> owned_group_of_pid(uint32_t pid) {
  auto locked = registry().lock();
  if (!locked) return std::nullopt;
  for (auto& [id, group] : (*locked)->groups) {
    auto members = group.backend->members(group);
    if (!members) continue;
    // Each group's members are listed anew, in id order, and the first group holding the pid wins.
    if (std::find(members->begin(), members->end(), pid) != members->end()) return OwnedGroup{id, group.folder};
  }
  return std::nullopt;
}

Status kill_group_if_owned(uint32_t group_id) {
  // The alive check and the end happen under one hold of the lock, so a group the reaper forgets
  // in between does not turn into an error.
  auto locked = TRY(registry().lock());
  auto it = locked->groups.find(group_id);
  // An unknown id is no error here: the group is already gone or was never ours.
  if (it == locked->groups.end()) return ok();
  auto members = it->second.backend->members(it->second);
  // An empty group is forgotten without calling the backend's end.
  if (members && members->empty()) {
    erase_group(*locked, it);
    return ok();
  }
  return end_group(*locked, it);
}

void kill_and_wait_child(SpawnedChild& child) {
  if (child.pid <= 0) return;
  (void)signal_process_group(static_cast<uint32_t>(child.pid), 9);
  if (child.pidfd >= 0) (void)wait_child(child);
}

Result<std::vector<uint32_t>> group_process_ids(uint32_t group_id) {
  auto locked = TRY(registry().lock());
  auto it = locked->groups.find(group_id);
  if (it == locked->groups.end()) return fail(kGroupNotOwned);
  return it->second.backend->members(it->second);
}

bool process_group_registered(uint32_t group_id) {
  auto locked = registry().lock();
  return locked && (*locked)->groups.count(group_id) > 0;
}

std::string group_cgroup_dir(uint32_t group_id) {
  auto locked = registry().lock();
  if (!locked) return "";
  auto it = (*locked)->groups.find(group_id);
  return it == (*locked)->groups.end() ? std::string() : it->second.cgroup_dir;
}

FolderChild::FolderChild(FolderChild&& other) noexcept
    : child(std::exchange(other.child, SpawnedChild{})), folder(std::exchange(other.folder, {})) {}

FolderChild& FolderChild::operator=(FolderChild&& other) noexcept {
  if (this != &other) {
    // The held child and folder are dropped before the other's are taken. The other is left empty,
    // so its destructor does nothing.
    drop();
    child = std::exchange(other.child, SpawnedChild{});
    folder = std::exchange(other.folder, {});
  }
  return *this;
}

FolderChild::~FolderChild() { drop(); }

void FolderChild::drop() {
  if (child.pid > 0) {
    (void)signal_process_group(static_cast<uint32_t>(child.pid), 9);
    if (child.pidfd >= 0) (void)wait_child(child);
    close_child(child);
    // Resetting to an empty SpawnedChild makes a second drop skip this step.
    child = SpawnedChild{};
  }
  if (!folder.empty()) {
    std::error_code ec;
    // Removal errors are ignored, and the folder field is cleared either way.
    std::filesystem::remove_all(folder, ec);
    folder.clear();
  }
}
