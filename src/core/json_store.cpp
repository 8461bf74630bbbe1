#include "core/json_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "core/paths.h"
#include "core/sys_error.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

fs::path json_temp_path(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension("json.tmp");
  return temp;
}

namespace {

Status write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return ok();
}

// Flushes a folder's entries to disk. Some file systems cannot; the rename has happened by then
// and the new text is in place, so a failure here is not the write's failure.
void flush_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_json_file(const fs::path& path, std::string_view text) {
  const fs::path temp = json_temp_path(path);
  // O_NOFOLLOW: a link planted at the temporary name must not redirect the write to another file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(sys_error_text(errno));
  Status written = write_all(fd, text);
  // The text reaches the disk before the rename makes it the state file's text: a crash of the
  // machine then leaves the old or the new text, never an empty file.
  if (written && ::fsync(fd) != 0) written = fail(sys_error_text(errno));
  if (::close(fd) != 0 && written && errno != EINTR) written = fail(sys_error_text(errno));
  if (!written) return written;
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(sys_error_text(errno));
  flush_folder(path.parent_path());
  return ok();
}

std::optional<std::string> read_json_file(const fs::path& path) {
  // O_NONBLOCK: a pipe or device at the file's name must not hang the reader; only regular files
  // are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  if (info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!utf8_valid(text)) return std::nullopt;
  return text;
}

Result<fs::path> state_file_path(std::string_view name) {
  auto folder = app_data_dir();
  if (!folder) return fail("no app data dir: " + folder.error());
  return *folder / std::string(name);
}

FileLock& state_file_lock(std::string_view name) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<FileLock>, std::less<>> registry;
  std::lock_guard guard(registry_mutex);
  auto found = registry.find(name);
  if (found == registry.end()) found = registry.emplace(std::string(name), std::make_unique<FileLock>()).first;
  return *found->second;
}

Status read_compare_write(FileLock& lock, const fs::path& path, const DecideWrite& decide) {
  try {
    auto held = lock.lock();
    if (!held) return fail(held.error());
    std::optional<std::string> current = read_json_file(path);
    WriteDecision decision = decide(current);
    if (!decision) return ok();
    return write_json_file(path, *decision);
  } catch (const std::exception& error) {
    // The holder unwound: the lock marked itself poisoned on the way out.
    return fail(path.filename().string() + " was not saved because the save failed inside (" + error.what() +
                "). Restart Quelto before saving it again.");
  } catch (...) {
    return fail(path.filename().string() +
                " was not saved because the save failed inside. Restart Quelto before saving it again.");
  }
}
