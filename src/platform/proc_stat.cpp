/*
 * Parses /proc/<pid>/stat text into ProcStat and builds on it: listing and reading every process,
 * naming a process by pid plus start ticks, and caching the boot id and the clock tick rate. Each
 * reader goes through read_proc_stat, which reads the file whole and hands it to parse_proc_stat.
 * A process whose file cannot be read or parsed is left out of the listings.
 */
#include "platform/proc_stat.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>

#include "platform/os.h"

namespace {

// True only when the whole text is a number that fits T. A trailing space, a leading '-' for an
// unsigned T, or an empty text all fail.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so it ends at the last ')'.
  size_t open = text.find('(');
  // Example: "42 (a) b) S 1 ..." gives the name "a) b", with the fields starting at "S".
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat;
  std::string_view pid_text = text.substr(0, open);
  while (!pid_text.empty() && pid_text.back() == ' ') pid_text.remove_suffix(1);
  if (!parse_number(pid_text, stat.pid)) return std::nullopt;
  stat.name = std::string(text.substr(open + 1, close - open - 1));

  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) fields.push_back(rest.substr(start, i - start));
  }
  // Field numbers of proc(5) minus 3: state is field 3.
  if (fields.size() < 22 || fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  int64_t rss = 0;
  bool good = parse_number(fields[1], stat.ppid) && parse_number(fields[2], stat.pgrp) &&
              parse_number(fields[3], stat.session) && parse_number(fields[11], stat.utime_ticks) &&
              parse_number(fields[12], stat.stime_ticks) && parse_number(fields[17], stat.threads) &&
              parse_number(fields[19], stat.start_ticks) && parse_number(fields[20], stat.vsize_bytes) &&
              parse_number(fields[21], rss);
  if (!good) return std::nullopt;
  // rss is signed in the file, so a negative value is stored as 0 pages.
  stat.rss_pages = rss > 0 ? static_cast<uint64_t>(rss) : 0;
  return stat;
}

Result<ProcStat> read_proc_stat(uint32_t pid) {
  auto text = TRY(read_whole_file(fmt::format("/proc/{}/stat", pid)));
  auto stat = parse_proc_stat(text);
  if (!stat) return fail(fmt::format("The status of process {} could not be read.", pid));
  return *stat;
}

std::vector<uint32_t> list_pids() {
  std::vector<uint32_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (dirent* entry = ::readdir(dir)) {
    uint32_t pid = 0;
    std::string_view name = entry->d_name;
    // Only names that begin with a digit 1-9 and are numeric to the end count, so "." and ".." are
    // skipped.
    if (!name.empty() && name[0] >= '1' && name[0] <= '9' && parse_number(name, pid)) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<ProcStat> read_all_proc_stats() {
  std::vector<ProcStat> stats;
  for (uint32_t pid : list_pids()) {
    // A process that ends between the listing and the read is dropped.
    if (auto stat = read_proc_stat(pid)) stats.push_back(std::move(*stat));
  }
  return stats;
}

std::optional<ProcessIdentity> process_identity(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat) return std::nullopt;
  return ProcessIdentity{pid, stat->start_ticks};
}

bool identity_alive(const ProcessIdentity& identity) {
  auto stat = read_proc_stat(identity.pid);
  // A zombie keeps its stat file, so the state check is what makes an ended but unreaped process
  // count as gone.
  return stat && stat->start_ticks == identity.start_ticks && stat->state != 'Z' && stat->state != 'X';
}

const std::string& current_boot_id() {
  static const std::string id = [] {
    auto text = read_whole_file("/proc/sys/kernel/random/boot_id");
    std::string value = text ? *text : std::string();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }();
  return id;
}

uint64_t clock_ticks_per_second() {
  static const uint64_t ticks = [] {
    long value = ::sysconf(_SC_CLK_TCK);
    // Falls back to 100 when sysconf reports no usable value.
    return value > 0 ? static_cast<uint64_t>(value) : uint64_t{100};
  }();
  return ticks;
}
