/*
 * Writes, extends and prunes the plain-text stall reports, and builds the texts that go into them.
 * write_stall_report closes the new file before pruning, so the report just written counts among
 * those kept. Names from stall_report_stem put the year first with zero-padded fields, so an
 * ascending sort of names puts the oldest first.
 */
#include "app/stall_reports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/json_store.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

bool write_stall_report(const fs::path& folder, const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Checking after close catches write errors that only appear when buffered data is flushed.
    if (!out) return false;
  }
  prune_stall_reports(folder);
  return true;
}

void append_stall_report(const fs::path& path, std::string_view text) {
  // Without O_CREAT, a missing report makes open fail, so nothing is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would make no progress and loop forever, so it ends the append like an
    // error does.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void prune_stall_reports(const fs::path& folder, size_t keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> reports;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (entry.extension() == ".txt") reports.push_back(entry);
  }
  if (reports.size() <= keep) return;
  std::sort(reports.begin(), reports.end());
  // With 23 reports and keep 20, the first three names are removed; a failed removal is ignored.
  for (size_t i = 0; i < reports.size() - keep; ++i) fs::remove(reports[i], ec);
}

std::string stall_build_label(const fs::path& app_data, std::string_view version) {
  // The store's whole-file read: nothing for a missing, unreadable or non-UTF-8 file.
  if (auto text = read_json_file(app_data / "build-number")) return "build " + std::string(trim_unicode_space(*text));
  return "version " + std::string(version);
}

std::string stall_report_stem(SystemTime time) { return local_time_text(time, "%Y-%m-%d-%H%M%S"); }

std::string stall_since_text(SystemTime time) { return local_time_text(time, "%d.%m.%Y %H:%M:%S"); }
