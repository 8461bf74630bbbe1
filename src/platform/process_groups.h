// Owned process groups: every program the workbench starts is the root of a group keyed by the
// root's pid, and stopping, pausing and resuming act on the whole group. On Linux a group is a cgroup
// of its own under the workbench's cgroup; where no cgroup can be made, it is a session of its own
// plus the descendants that left it, found in /proc and remembered with their start times.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/spawn.h"

// Signal numbers as the callers give them: 1, 9 and 15 end the group at once, 19 pauses every
// process of it, 18 resumes it. Every other number is refused.
using ProcessSignal = uint32_t;

inline constexpr const char* kGroupNotOwned = "Process is no longer owned by Quelto";
inline constexpr const char* kUnsupportedSignal = "Unsupported process signal";
inline constexpr const char* kPauseIncomplete = "The process tree could not be paused completely";

enum class JobBackendKind { cgroup, session };

// Call first in main(), before any thread starts: chooses the job layer (a cgroup of our own when
// one can be made) and forks the guardian that ends every group when the workbench ends, even by
// SIGKILL. Later calls do nothing. spawn_in_job calls it itself when main() did not.
void start_process_guardian();

// The job layer new groups use.
JobBackendKind job_backend_kind();

// Why the cgroup layer is not in use ("" when it is).
std::string cgroup_unavailable_reason();

// Makes new groups use the given layer (the session layer is always possible; the cgroup layer only
// when a cgroup could be made). Groups that exist keep the layer they started with.
Status use_job_backend(JobBackendKind kind);

// Makes a running process (and what it starts from now on) the root of a new group. `folder` may be
// empty (the workbench's current folder is recorded); a leading "~" is the home folder.
Status adopt_process_group(pid_t pid, std::string_view folder);

Status signal_process_group(uint32_t group_id, ProcessSignal signal);

// Whether the group still has a live process; a registered group found empty is forgotten at once.
bool process_group_alive(uint32_t group_id);

struct OwnedGroup {
  uint32_t group_id = 0;
  std::string folder;
};

// The group that holds `pid`, with the folder its root was started in.
std::optional<OwnedGroup> owned_group_of_pid(uint32_t pid);

// Signal 9 when the group is alive, else success without doing anything.
Status kill_group_if_owned(uint32_t group_id);

// Ends the child's group and waits for the child, ignoring both results. (Background agents that
// should outlive a run are not spared yet: the whole group ends.)
void kill_and_wait_child(SpawnedChild& child);

// The live processes of a registered group.
Result<std::vector<uint32_t>> group_process_ids(uint32_t group_id);

// Whether the registry holds the group (no check of its processes).
bool process_group_registered(uint32_t group_id);

// The cgroup folder of a group of the cgroup layer, else "".
std::string group_cgroup_dir(uint32_t group_id);

// A started child with a folder that exists only for it. Dropping it ends the child's group, waits
// for the child and deletes the folder.
struct FolderChild {
  SpawnedChild child;
  std::string folder;

  FolderChild() = default;
  FolderChild(SpawnedChild started, std::string only_folder) : child(started), folder(std::move(only_folder)) {}
  FolderChild(FolderChild&& other) noexcept;
  FolderChild& operator=(FolderChild&& other) noexcept;
  FolderChild(const FolderChild&) = delete;
  FolderChild& operator=(const FolderChild&) = delete;
  ~FolderChild();

 private:
  void drop();
};
