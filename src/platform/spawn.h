// Starting a program as an owned process group. Every program the workbench starts goes through
// spawn_in_job: the child runs in its own group (a cgroup, or a session under the fallback), with
// exactly the environment and the file descriptors given here, all others closed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// A descriptor of ours that the child gets as `child_fd` (dup2'd before exec).
struct FdMapping {
  int parent_fd = -1;
  int child_fd = -1;
};

// A fully prepared process description.
struct ProcessCommand {
  std::string program;                 // an absolute path, or a name looked up on the command's PATH
  std::vector<std::string> args;       // argv[1..]
  std::optional<std::string> cwd;      // the working folder; none: the workbench's current folder
  std::vector<std::string> env;        // "NAME=value" entries: exactly the child's environment
  std::vector<FdMapping> fds;          // 0, 1, 2 and any others (Chromium's 3 and 4); unmapped 0-2 get /dev/null
  bool controlling_tty = false;        // new session with the child's fd 0 (a pty slave) as controlling terminal
};

struct SpawnedChild {
  pid_t pid = 0;        // the root's process id; also the group id
  int pidfd = -1;       // a pidfd of the root, owned by the caller (close it when done)
};

// Starts the command in a new owned group and registers the group under the root's pid.
// On failure nothing is left behind: no group, no process.
// Every child starts in a session of its own, with default signal dispositions and an empty signal
// mask, so that a terminal's keys and the workbench's own signal set-up never reach it.
Result<SpawnedChild> spawn_in_job(const ProcessCommand& command);

// Waits for the root to end; its exit code, or 128 + the signal number when a signal ended it.
// The pidfd stays open (the caller closes it).
Result<int> wait_child(SpawnedChild& child);

// The root's exit code when it has ended (as wait_child), nothing while it runs.
Result<std::optional<int>> try_wait_child(SpawnedChild& child);

// Closes the caller's pidfd (after waiting, or when the caller no longer needs it).
void close_child(SpawnedChild& child);

// The environment entries of a command, by exact name.
std::optional<std::string_view> command_env(const ProcessCommand& command, std::string_view name);
void set_command_env(ProcessCommand& command, std::string_view name, std::string_view value);
void remove_command_env(ProcessCommand& command, std::string_view name);
