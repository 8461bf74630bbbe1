// Reading /proc/<pid>/stat: the fields the job layer and inspection use, and process identity.
// A pid alone can name a later process once the first has ended; a pid with its start time (clock
// ticks since boot) names one process for the life of the machine's boot.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

struct ProcStat {
  uint32_t pid = 0;
  std::string name;        // the kernel's short command name (comm)
  char state = '?';        // R, S, D, T, t, Z, X, I, ...
  uint32_t ppid = 0;
  uint32_t pgrp = 0;
  uint32_t session = 0;
  uint64_t utime_ticks = 0;
  uint64_t stime_ticks = 0;
  uint32_t threads = 0;
  uint64_t start_ticks = 0;  // since boot, in clock ticks (sysconf(_SC_CLK_TCK))
  uint64_t vsize_bytes = 0;
  uint64_t rss_pages = 0;
};

// Parses the text of a stat file; nothing when it is not of the kernel's form.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The stat of a live (or zombie) process; the system error when it is gone or unreadable.
Result<ProcStat> read_proc_stat(uint32_t pid);

// Every pid listed in /proc, ascending.
std::vector<uint32_t> list_pids();

// The stat of every process that could be read, ascending by pid.
std::vector<ProcStat> read_all_proc_stats();

// One process, named so that a reused pid does not match.
struct ProcessIdentity {
  uint32_t pid = 0;
  uint64_t start_ticks = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// The identity of a running process, or nothing when it is gone.
std::optional<ProcessIdentity> process_identity(uint32_t pid);

// Whether the pid still names the process it named when the identity was taken.
bool identity_alive(const ProcessIdentity& identity);

// The kernel's boot id ("/proc/sys/kernel/random/boot_id"), read once; "" when unreadable. Start
// times compare only within one boot, so identities kept on disk carry it.
const std::string& current_boot_id();

// Clock ticks per second of the start times.
uint64_t clock_ticks_per_second();
