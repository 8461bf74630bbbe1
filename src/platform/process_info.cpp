/*
 * Reads the machine's processes and load from /proc and stops a foreign process only while its pid
 * still names the process that was seen. Each per-process query first reads the process's stat
 * record and treats a missing, zombie or dead process as absent. Creation times combine the start
 * time in clock ticks with a boot time read once per run. The stop holds a pidfd across its
 * identity check and its signal.
 */
#include "platform/process_info.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <charconv>

#include "core/ascii.h"
#include "core/diag.h"
#include "platform/os.h"
#include "platform/proc_stat.h"

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

// Clamps at UINT64_MAX instead of wrapping, so a huge tick or page count reads as a maximum rather
// than a small wrong number.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// The boot time in seconds since 1970, read once: /proc/stat's btime moves when the clock is
// stepped, and the creation times of one run must stay comparable.
uint64_t boot_time_seconds() {
  static const uint64_t seconds = [] {
    auto text = read_whole_file("/proc/stat");
    if (!text) return uint64_t{0};
    size_t at = text->find("\nbtime ");
    if (at == std::string::npos) return uint64_t{0};
    uint64_t value = 0;
    // Seven is the length of "\nbtime ", so parsing starts at the first digit. A missing or
    // unreadable field leaves 0, and creation times then count from 1970 plus the time since boot.
    const char* begin = text->data() + at + 7;
    std::from_chars(begin, text->data() + text->size(), value);
    return value;
  }();
  return seconds;
}

// User plus system ticks times whole nanoseconds per tick. For example, 250 ticks at 100 ticks per
// second gives 250 × 10,000,000 = 2,500,000,000 ns.
uint64_t cpu_ns_of(const ProcStat& stat) {
  uint64_t ticks = stat.utime_ticks + stat.stime_ticks;
  return saturating_mul(ticks, 1000000000ull / clock_ticks_per_second());
}

// readlink neither terminates nor reports truncation, so a result that fills all 4096 bytes is
// rejected as possibly cut off.
std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// Empty pieces are dropped, including the one after a trailing NUL. For example, "a\0\0b\0" gives
// {"a", "b"}.
std::vector<std::string> split_nul(std::string_view block) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\0', start);
    if (end == std::string_view::npos) end = block.size();
    if (end > start) parts.emplace_back(block.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string file_name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's path; a replaced or deleted executable keeps its old path.
std::optional<std::string> exe_path(uint32_t pid) {
  auto link = read_link(fmt::format("/proc/{}/exe", pid));
  if (!link) return std::nullopt;
  // The kernel appends this suffix to the link of an executable that was deleted or replaced after
  // the process started.
  constexpr std::string_view kDeleted = " (deleted)";
  if (link->ends_with(kDeleted)) link->resize(link->size() - kDeleted.size());
  return link;
}

// Sums the Private_Clean and Private_Dirty kB values of smaps_rollup, so 100 kB plus 300 kB gives
// 409,600 bytes. When the file is unreadable or neither key parses, it falls back to resident
// pages times the page size. A zero resident count gives nullopt.
std::optional<uint64_t> private_memory(uint32_t pid, const ProcStat& stat) {
  auto text = read_whole_file(fmt::format("/proc/{}/smaps_rollup", pid));
  if (text) {
    uint64_t total = 0;
    bool found = false;
    for (std::string_view key : {"Private_Clean:", "Private_Dirty:"}) {
      size_t at = text->find(key);
      if (at == std::string::npos) continue;
      const char* p = text->data() + at + key.size();
      const char* end = text->data() + text->size();
      while (p < end && *p == ' ') ++p;
      uint64_t kib = 0;
      if (std::from_chars(p, end, kib).ec == std::errc()) {
        total += kib * 1024;
        found = true;
      }
    }
    if (found) return total;
  }
  if (stat.rss_pages) return saturating_mul(stat.rss_pages, static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
  return std::nullopt;
}

// Zombies ('Z') and dead entries ('X') have no live image, so every query treats them as gone.
bool running(const ProcStat& stat) { return stat.state != 'Z' && stat.state != 'X'; }

}  // namespace

uint64_t created_from_start_ticks(uint64_t start_ticks) {
  uint64_t ticks = clock_ticks_per_second();
  // Whole seconds and the leftover ticks are scaled apart so that start_ticks × 10^7 cannot
  // overflow. With 100 ticks per second and 12,345 ticks: 123 × 10^7 + 45 × 100,000 =
  // 1,234,500,000 units, which is 123.45 s.
  uint64_t since_boot = start_ticks / ticks * 10000000ull + start_ticks % ticks * (10000000ull / ticks);
  return kUnixEpochAsFileTime + boot_time_seconds() * 10000000ull + since_boot;
}

uint64_t created_now() {
  timespec since_boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
  // Uses the same boot time as created_from_start_ticks, so the boot time cancels out when the two
  // are subtracted. Nanoseconds divided by 100 give 100-ns units.
  return kUnixEpochAsFileTime + boot_time_seconds() * kCreatedPerSecond +
         static_cast<uint64_t>(since_boot.tv_sec) * kCreatedPerSecond + static_cast<uint64_t>(since_boot.tv_nsec) / 100;
}

void correct_parent_ids(std::vector<ProcessInfo>& rows) {
  // The whole map is built before any row changes, so a parent's lookup does not depend on row
  // order. A parent absent from the table, or either side without a creation time, keeps the
  // parent id.
  std::map<uint32_t, std::optional<uint64_t>> created;
  for (const auto& row : rows) created[row.pid] = row.created;
  for (auto& row : rows) {
    if (row.parent_pid == row.pid) {
      row.parent_pid = 0;
      continue;
    }
    auto parent = created.find(row.parent_pid);
    if (parent != created.end() && parent->second && row.created && *parent->second > *row.created) row.parent_pid = 0;
  }
}

Result<std::vector<ProcessInfo>> process_table() {
  std::vector<ProcessInfo> rows;
  for (uint32_t pid : list_pids()) {
    auto stat = read_proc_stat(pid);
    // Processes that vanished between listing and reading, and zombies, get no row.
    if (!stat || !running(*stat)) continue;
    ProcessInfo row;
    row.pid = pid;
    row.parent_pid = stat->ppid;
    auto exe = exe_path(pid);
    row.name = exe ? file_name_of(*exe) : stat->name;
    // A readable executable link is taken as the sign that the process may be inspected. Without
    // it the row keeps only pid, parent and kernel name.
    if (exe) {
      // Inspectable: times, arguments, path and memory.
      row.image_path = exe;
      row.created = created_from_start_ticks(stat->start_ticks);
      row.cpu_ns = cpu_ns_of(*stat);
      // An unreadable argument list becomes empty rather than dropping the row.
      row.argv = process_argv(pid).value_or(std::vector<std::string>{});
      row.memory_bytes = private_memory(pid, *stat);
    }
    rows.push_back(std::move(row));
  }
  correct_parent_ids(rows);
  // An empty table is reported as an unreadable /proc rather than as a machine with no processes.
  if (rows.empty()) return fail(kProcessListUnreadable);
  return rows;
}

std::vector<NamedProcess> processes_named(std::string_view name) {
  std::vector<NamedProcess> out;
  for (uint32_t pid : list_pids()) {
    auto stat = read_proc_stat(pid);
    if (!stat || !running(*stat)) continue;
    auto exe = exe_path(pid);
    std::string file = exe ? file_name_of(*exe) : stat->name;
    if (!ascii_iequal(file, name)) continue;
    // Arguments are read only when the executable link was readable, matching what process_table
    // exposes.
    out.push_back(NamedProcess{pid, stat->ppid, exe ? process_argv(pid).value_or(std::vector<std::string>{}) : std::vector<std::string>{}});
  }
  return out;
}

std::optional<std::vector<std::string>> process_argv(uint32_t pid) {
  auto text = read_whole_file(fmt::format("/proc/{}/cmdline", pid));
  if (!text) return std::nullopt;
  return split_nul(*text);
}

// No quoting is added, so the arguments "a b" and "c" give the same line as "a", "b", "c".
std::optional<std::string> process_command_line(uint32_t pid) {
  auto argv = process_argv(pid);
  if (!argv) return std::nullopt;
  std::string line;
  for (const auto& arg : *argv) {
    if (!line.empty()) line.push_back(' ');
    line += arg;
  }
  return line;
}

std::optional<std::string> process_image_path(uint32_t pid) { return exe_path(pid); }

std::optional<std::pair<uint64_t, uint64_t>> process_start_time(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat || !running(*stat)) return std::nullopt;
  return std::pair{created_from_start_ticks(stat->start_ticks), cpu_ns_of(*stat)};
}

std::optional<std::string> process_working_folder(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat || !running(*stat)) return std::nullopt;
  auto link = read_link(fmt::format("/proc/{}/cwd", pid));
  // Only an absolute link text counts as a folder; an empty or non-absolute text yields nullopt.
  if (!link || link->empty() || (*link)[0] != '/') return std::nullopt;
  return link;
}

std::optional<std::vector<std::string>> process_environment(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat || !running(*stat)) return std::nullopt;
  auto text = read_whole_file(fmt::format("/proc/{}/environ", pid));
  if (!text) return std::nullopt;
  return split_nul(*text);
}

std::optional<std::string> process_output_file(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat || !running(*stat)) return std::nullopt;
  std::string fd_path = fmt::format("/proc/{}/fd/1", pid);
  struct stat info {};
  // stat follows the descriptor's link to its target, so pipes, terminals and sockets fail S_ISREG
  // and yield nullopt.
  if (::stat(fd_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto link = read_link(fd_path);
  if (!link || link->empty() || (*link)[0] != '/' || link->ends_with(" (deleted)")) return std::nullopt;
  return link;
}

std::optional<ProcessFacts> process_facts(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat || !running(*stat)) return std::nullopt;
  auto argv = process_argv(pid);
  // Facts are all or nothing: an unreadable argument list hides the process even though its stat
  // was read.
  if (!argv) return std::nullopt;
  return ProcessFacts{stat->ppid, std::move(*argv), created_from_start_ticks(stat->start_ticks)};
}

Result<MachineLoad> machine_load() {
  MachineLoad load;
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A failed query counts as one processor, so callers can divide by it.
  load.logical_processors = online > 0 ? static_cast<uint32_t>(online) : 1;

  auto meminfo = read_whole_file("/proc/meminfo");
  if (!meminfo) return fail(kMemoryUnmeasured);
  // "Name:   123 kB" lines.
  std::map<std::string, uint64_t, std::less<>> values;
  std::string_view rest = *meminfo;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    size_t digits = line.find_first_not_of(' ', colon + 1);
    if (digits == std::string_view::npos) continue;
    uint64_t value = 0;
    if (std::from_chars(line.data() + digits, line.data() + line.size(), value).ec == std::errc()) {
      // Values are kept in bytes (kB × 1024). Lines without a colon or a leading number are
      // skipped.
      values[std::string(line.substr(0, colon))] = value * 1024;
    }
  }
  auto kib = [&](std::string_view key) -> std::optional<uint64_t> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto total = kib("MemTotal");
  auto available = kib("MemAvailable");
  if (!total || !available) return fail(kMemoryUnmeasured);
  load.memory_total = *total;
  // Clamped at zero in case MemAvailable exceeds MemTotal.
  load.memory_used = *total > *available ? *total - *available : 0;
  // The commit limit as the other platform means it: memory plus swap; what is promised to processes
  // counts against it.
  load.commit_limit = *total + kib("SwapTotal").value_or(0);
  load.commit_used = std::min(kib("Committed_AS").value_or(0), load.commit_limit);
  // Integer percent. For example, 4 GiB used of 16 GiB gives 25.
  load.memory_load = load.memory_total ? static_cast<uint32_t>(load.memory_used * 100 / load.memory_total) : 0;

  auto stat = read_whole_file("/proc/stat");
  // Only the first line is read, the aggregate "cpu " line that sums all processors.
  if (!stat || !stat->starts_with("cpu ")) return fail(kCpuUnmeasured);
  std::vector<uint64_t> fields;
  const char* p = stat->data() + 4;
  const char* line_end = stat->data() + stat->find('\n');
  while (p < line_end) {
    while (p < line_end && *p == ' ') ++p;
    uint64_t value = 0;
    auto [next, error] = std::from_chars(p, line_end, value);
    if (error != std::errc()) break;
    fields.push_back(value);
    p = next;
  }
  if (fields.size() < 4) return fail(kCpuUnmeasured);
  // At least four fields are required. Fields beyond those present count as 0.
  auto at = [&](size_t i) { return i < fields.size() ? fields[i] : 0; };
  // user nice system idle iowait irq softirq steal
  uint64_t user = at(0) + at(1);
  uint64_t idle = at(3) + at(4);
  uint64_t kernel_less_idle = at(2) + at(5) + at(6) + at(7);
  // At 100 ticks per second this is 10, so 12,345 user ticks become 123,450 ms before the cast
  // keeps the low 32 bits.
  uint64_t ms_per_tick = 1000 / clock_ticks_per_second();
  load.counters[0] = static_cast<uint32_t>(user * ms_per_tick);
  load.counters[1] = static_cast<uint32_t>(kernel_less_idle * ms_per_tick);
  load.counters[2] = static_cast<uint32_t>(idle * ms_per_tick);
  load.counters[3] = 0;
  return load;
}

Result<bool> stop_process_checked(uint32_t pid, uint64_t expected_created) {
  // The pidfd is opened before the identity check, so the pid cannot be reused between the check
  // and the signal.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (errno == EPERM || errno == EACCES) {
      diag(fmt::format("resource stop: pidfd_open pid={} errno={}", pid, errno));
      return fail(kStopRefused);
    }
    // Any other failure, such as no process with this pid, means the process is gone, which is not
    // an error.
    return false;
  }
  UniqueFd owned(pidfd);
  // The pidfd pins the process; its start time proves it is the one that was seen.
  auto stat = read_proc_stat(pid);
  if (!stat || !running(*stat) || created_from_start_ticks(stat->start_ticks) != expected_created) return false;
  if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) {
    int error = errno;
    pollfd ended{pidfd, POLLIN, 0};
    // A failed signal still counts as success when the process no longer exists or its pidfd is
    // already readable, which means it ended.
    if (error == ESRCH || ::poll(&ended, 1, 0) > 0) return true;
    diag(fmt::format("resource stop: pidfd_send_signal pid={} errno={}", pid, error));
    return fail(kStopRefused);
  }
  pollfd ended{pidfd, POLLIN, 0};
  ::poll(&ended, 1, 2000);
  return true;
}
