// Inside the job layer: the registry entry, the two layers as tables of functions, and the pieces
// spawn_in_job uses around a start.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/os.h"
#include "platform/proc_stat.h"
#include "platform/process_groups.h"

struct JobBackend;

struct JobGroup {
  uint32_t id = 0;
  const JobBackend* backend = nullptr;
  ProcessIdentity root;
  UniqueFd pidfd;              // our own pidfd of the root
  std::string folder;          // the folder the root started in
  bool paused = false;
  bool root_waited = false;    // the root's exit status was taken and its zombie is ours to reap
  std::string cgroup_dir;      // cgroup layer: the group's cgroup
  bool owns_session = true;    // session layer: the root leads a session of its own
  std::vector<ProcessIdentity> remembered;  // session layer: members that left the session
  std::vector<ProcessIdentity> stopped;     // session layer: what a pause stopped, in order
};

// Made before a start: what the child needs to enter its group.
struct GroupSlot {
  std::string cgroup_dir;
  UniqueFd dir_fd;    // the group's cgroup folder: the child is born in it (clone3)
  UniqueFd procs_fd;  // its cgroup.procs: where clone3 is missing, the child writes "0" to it
};

struct JobBackend {
  JobBackendKind kind;
  Result<GroupSlot> (*prepare)();
  void (*discard)(GroupSlot& slot);                  // a start failed: undo prepare
  Status (*adopt)(JobGroup& group, pid_t pid);       // move a running process into a new group
  Result<std::vector<uint32_t>> (*members)(JobGroup& group);
  Status (*end)(JobGroup& group);
  Status (*pause)(JobGroup& group);
  Status (*resume)(JobGroup& group);
  void (*forget)(JobGroup& group);                   // the group leaves the registry
};

const JobBackend& cgroup_backend();
const JobBackend& session_backend();

// The layer new groups use (after start_process_guardian).
const JobBackend& active_backend();

// Cgroup layer set-up, run once by start_process_guardian: makes the workbench's cgroup, sweeps
// leftovers of earlier runs and forks the guardian. Empty on success, else the reason.
std::string init_cgroup_layer();

// Session layer: one long-lived thread runs every start (a child's parent-death signal fires when
// the thread that started it ends) and the workbench is the reaper of orphans in its groups.
Status run_on_spawner_thread(std::function<void()> start);
void become_subreaper();
bool is_subreaper();

// Registers a started group; an entry under the same id is ended and replaced.
void register_group(JobGroup group);

// Sends a signal to the process, unless its pid names another process by now. False when gone.
Result<bool> signal_identity(const ProcessIdentity& identity, int signal);

// Removing a cgroup once its processes are gone (deferred to the reaper when they are not yet).
void remove_cgroup_later(std::string dir);
bool cgroup_populated(const std::string& dir);

// After the root's exit status was taken: while its group is registered the zombie is kept (so the
// group's pid stays unique) and reaped when the group leaves; otherwise it is reaped now.
void settle_waited_root(pid_t pid, int pidfd);

// Reaps a zombie root of ours by its pidfd (never blocks).
void reap_root(int pidfd);

// The cgroup folder (under the cgroup2 mount) that holds the process, "" when unknown.
std::string cgroup_dir_of_pid(uint32_t pid);
