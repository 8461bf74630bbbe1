// What the interface watchdog's samples read of the machine: the process table, one process's CPU
// time, and the machine's memory, from /proc.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

// One running process.
struct ProcessRow {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::string name;                       // the executable's file name (the kernel's name when unreadable)
  std::vector<std::string> arguments;     // the command line; empty when unreadable
  std::optional<uint64_t> created_ticks;  // start time in clock ticks since boot
  std::optional<uint64_t> memory_bytes;   // private memory, else resident memory
};

// Every readable process (pid 0 never appears), ascending by pid; "Could not read this PC's process
// list." when /proc cannot be listed.
Result<std::vector<ProcessRow>> read_process_table();

// A running process's start time with its total CPU time (user plus system) in nanoseconds; nothing
// when it has ended or cannot be read.
struct CpuReading {
  uint64_t created_ticks = 0;
  uint64_t cpu_ns = 0;
};
std::optional<CpuReading> read_process_cpu(uint32_t pid);

// The machine's clock in the units of created_ticks (ticks since boot); nothing when unreadable.
std::optional<uint64_t> ticks_since_boot();
uint64_t ticks_per_second();

// The machine's memory, in bytes.
struct MachineMemory {
  uint32_t load_percent = 0;
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t commit_limit = 0;
  uint64_t committed = 0;
};
// "Could not measure this PC's memory." when the figures cannot be read.
Result<MachineMemory> read_machine_memory();
