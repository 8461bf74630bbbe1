// Read-only views of the machine's processes (from /proc), the machine's load, and the one stop
// of a process that may not be ours: only while its pid still names the process that was seen.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

// Times as the records store them: `created` in 100-nanosecond units since 1 January 1601 UTC,
// derived from the start time in clock ticks and the boot time read once per workbench process (so
// a stepped clock does not change the value of a process within one run).
struct ProcessInfo {
  uint32_t pid = 0;
  uint32_t parent_pid = 0;  // 0: none, or a parent that started after the process (a reused pid)
  std::string name;         // the executable's file name (the kernel's short name when unreadable)
  std::optional<uint64_t> created;
  std::optional<uint64_t> cpu_ns;        // user + system time
  std::optional<uint64_t> memory_bytes;  // private resident memory, else the resident set
  std::vector<std::string> argv;
  std::optional<std::string> image_path;
};

struct NamedProcess {
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  std::vector<std::string> argv;
};

struct ProcessFacts {
  uint32_t parent_pid = 0;
  std::vector<std::string> argv;
  std::optional<uint64_t> created;
};

struct MachineLoad {
  uint32_t counters[4] = {0, 0, 0, 0};  // user ms, kernel-less-idle ms, idle ms, 0 (low 32 bits)
  uint64_t memory_total = 0;
  uint64_t memory_used = 0;
  uint64_t commit_used = 0;
  uint64_t commit_limit = 0;
  uint32_t logical_processors = 1;
  uint32_t memory_load = 0;  // percent
};

inline constexpr const char* kProcessListUnreadable = "Could not read this PC's process list.";
inline constexpr const char* kMemoryUnmeasured = "Could not measure this PC's memory.";
inline constexpr const char* kCpuUnmeasured = "Could not measure this PC's CPU.";
inline constexpr const char* kStopRefused = "Linux refused to stop this resource.";

// Every process of the machine. A process the workbench may not inspect (another user's) is listed
// with pid, parent and name only; zombies are left out.
Result<std::vector<ProcessInfo>> process_table();

// A parent id equal to the row's own id, or naming a row created after this one (the parent's pid
// was reused), becomes 0. Equal creation times keep the parent.
void correct_parent_ids(std::vector<ProcessInfo>& rows);

// The processes whose executable file name equals `name`, ignoring ASCII case.
std::vector<NamedProcess> processes_named(std::string_view name);

std::optional<std::vector<std::string>> process_argv(uint32_t pid);
// The arguments joined with single spaces.
std::optional<std::string> process_command_line(uint32_t pid);
std::optional<std::string> process_image_path(uint32_t pid);
// (created, cpu_ns) of a running process.
std::optional<std::pair<uint64_t, uint64_t>> process_start_time(uint32_t pid);
std::optional<std::string> process_working_folder(uint32_t pid);
// "name=value" entries; empty entries dropped.
std::optional<std::vector<std::string>> process_environment(uint32_t pid);
// The regular file that the process's standard output writes to.
std::optional<std::string> process_output_file(uint32_t pid);
std::optional<ProcessFacts> process_facts(uint32_t pid);

Result<MachineLoad> machine_load();

// The creation time (as in ProcessInfo) of a start time in clock ticks.
uint64_t created_from_start_ticks(uint64_t start_ticks);

// Units of `created` per second.
inline constexpr uint64_t kCreatedPerSecond = 10'000'000;

// The current time in the units of `created`, on the same clock (the boot time read once plus the
// time since boot), so that now minus a creation time is the process's age.
uint64_t created_now();

// Stops the process (SIGKILL, then up to 2 s for it to end) only while its creation time is the
// expected one. True: stopped or ended meanwhile; false: gone or the pid names another process;
// kStopRefused (with one line on standard error) when the system does not let us.
Result<bool> stop_process_checked(uint32_t pid, uint64_t expected_created);
