/*
 * Reads the process table, one process's CPU time, uptime in clock ticks and the machine's memory
 * from /proc. Each row combines the parsed stat line with the executable link, the command line
 * and the memory rollup. A missing piece falls back or stays empty rather than dropping the row.
 * number_after pulls out the kB figures of the key-value files, and they are multiplied by 1024 to
 * give bytes.
 */
#include "app/process_sample.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <sstream>

#include "platform/os.h"
#include "platform/proc_stat.h"

namespace fs = std::filesystem;

namespace {

std::optional<uint64_t> number_after(std::string_view text, std::string_view key) {
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    // Only a key at the start of a line counts. The first such match decides, so no digits after
    // it gives nothing without searching further.
    if (at == 0 || text[at - 1] == '\n') {
      size_t p = at + key.size();
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
      uint64_t value = 0;
      auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), value);
      if (ec == std::errc()) return value;
      return std::nullopt;
    }
    at += key.size();
  }
  return std::nullopt;
}

std::vector<std::string> read_arguments(uint32_t pid) {
  auto text = read_whole_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  if (!text) return args;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\0', at);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(at, end - at));
    // Arguments end in NUL: "ls\0-l\0" gives "ls" and "-l", and the final NUL adds no empty
    // argument.
    at = end + 1;
  }
  return args;
}

std::optional<uint64_t> read_memory(uint32_t pid, const ProcStat& stat) {
  if (auto rollup = read_whole_file("/proc/" + std::to_string(pid) + "/smaps_rollup")) {
    auto clean = number_after(*rollup, "Private_Clean:");
    auto dirty = number_after(*rollup, "Private_Dirty:");
    // Private memory is clean plus dirty, in kB: 300 and 700 give 1024000 bytes. Without the
    // rollup, resident pages times the page size are used instead.
    if (clean && dirty) return (*clean + *dirty) * 1024;
  }
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return stat.rss_pages * static_cast<uint64_t>(page);
}

std::string executable_name(uint32_t pid, const ProcStat& stat) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    // A replaced executable reads as "name (deleted)".
    if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    if (!name.empty()) return name;
  }
  return stat.name;
}

}  // namespace

Result<std::vector<ProcessRow>> read_process_table() {
  std::error_code ec;
  if (!fs::is_directory("/proc", ec)) return fail("Could not read this PC's process list.");
  std::vector<ProcessRow> rows;
  for (uint32_t pid : list_pids()) {
    if (pid == 0) continue;
    auto stat = read_proc_stat(pid);
    // A process that ended between listing and reading has no stat and is left out.
    if (!stat) continue;
    ProcessRow row;
    row.pid = pid;
    row.ppid = stat->ppid;
    row.name = executable_name(pid, *stat);
    row.arguments = read_arguments(pid);
    row.created_ticks = stat->start_ticks;
    row.memory_bytes = read_memory(pid, *stat);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return fail("Could not read this PC's process list.");
  return rows;
}

uint64_t ticks_per_second() { return clock_ticks_per_second(); }

std::optional<CpuReading> read_process_cpu(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  uint64_t ticks = stat->utime_ticks + stat->stime_ticks;
  uint64_t per_second = ticks_per_second();
  if (per_second == 0) return std::nullopt;
  // At 100 ticks per second each tick is 10000000 ns, so 250 ticks give 2500000000 ns.
  return CpuReading{stat->start_ticks, ticks * (1'000'000'000 / per_second)};
}

std::optional<uint64_t> ticks_since_boot() {
  auto text = read_whole_file("/proc/uptime");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  double seconds = 0;
  if (!(in >> seconds) || seconds < 0) return std::nullopt;
  // The first figure of /proc/uptime is seconds since boot: 1234.5 s at 100 ticks per second gives
  // 123450.
  return static_cast<uint64_t>(seconds * static_cast<double>(ticks_per_second()));
}

Result<MachineMemory> read_machine_memory() {
  auto text = read_whole_file("/proc/meminfo");
  if (!text) return fail("Could not measure this PC's memory.");
  auto total = number_after(*text, "MemTotal:");
  auto available = number_after(*text, "MemAvailable:");
  auto limit = number_after(*text, "CommitLimit:");
  auto committed = number_after(*text, "Committed_AS:");
  if (!total || !available || !limit || !committed || *total == 0) return fail("Could not measure this PC's memory.");
  MachineMemory memory;
  memory.total = *total * 1024;
  memory.available = std::min(*available, *total) * 1024;
  memory.commit_limit = *limit * 1024;
  memory.committed = *committed * 1024;
  // Load is the used share of the total, rounded down: 16000000 kB total with 4000000 available
  // gives 75. The zero-total check above keeps this division defined.
  memory.load_percent = static_cast<uint32_t>((memory.total - memory.available) * 100 / memory.total);
  return memory;
}
