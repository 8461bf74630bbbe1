/*
 * Creates owner-only files and folders without following a symbolic link at the last path
 * component, and makes absolute symbolic links. A run folder's name carries the boot id prefix,
 * pid and start ticks of its workbench, so the sweep can judge from a name alone whether that run
 * may still be alive. private_run_folder picks the parent, sweeps it once, then creates and caches
 * the folder under a mutex.
 */
#include "platform/private_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "core/sys_error.h"
#include "platform/proc_stat.h"

namespace {

namespace fs = std::filesystem;

Status chmod_through_fd(int fd, mode_t mode) {
  // An O_PATH descriptor cannot be fchmod'ed; its /proc/self/fd entry can, without following links.
  std::string path = fmt::format("/proc/self/fd/{}", fd);
  if (::chmod(path.c_str(), mode) != 0) return fail_errno();
  return ok();
}

// "quelto-run-" + the first 8 characters of the boot id + "-" + pid + "-" + start ticks.
std::string run_folder_name(const ProcessIdentity& self) {
  std::string boot = current_boot_id().substr(0, 8);
  if (boot.empty()) boot = "noboot";
  return fmt::format("quelto-run-{}-{}-{}", boot, self.pid, self.start_ticks);
}

// True only for a real directory owned by our uid with no group or other permission bits. Because
// lstat is used, a link to such a directory fails.
bool private_folder_of_ours(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

Status restrict_to_owner(const std::string& path) {
  // O_PATH with O_NOFOLLOW opens a symbolic link itself rather than its target, and the S_ISLNK
  // check below then refuses it with ELOOP.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail_errno();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail_errno();
  if (S_ISLNK(info.st_mode)) return fail(sys_error_text(ELOOP));
  // Examples: a 0755 file becomes 0700, a 0644 file becomes 0600, and any folder becomes 0700.
  mode_t mode = S_ISDIR(info.st_mode) ? 0700 : (0600 | (info.st_mode & 0100));
  return chmod_through_fd(fd.get(), mode);
}

Result<UniqueFd> create_private_file(const std::string& path) {
  // O_CREAT with O_EXCL fails with EEXIST on anything already at the path, a dangling link
  // included, so the file is one this call made.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail_errno();
  // The umask may have taken bits away, never added them; make the mode exact.
  if (::fchmod(fd.get(), 0600) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return fail(sys_error_text(error));
  }
  return fd;
}

Status create_private_folder(const std::string& path) {
  // A fresh folder is still restricted, since the umask may have cleared bits and the mode must
  // come out as exactly 0700.
  if (::mkdir(path.c_str(), 0700) == 0) return restrict_to_owner(path);
  if (errno != EEXIST) return fail_errno();
  struct stat info {};
  // lstat is used so a symbolic link to a folder is rejected rather than accepted.
  if (::lstat(path.c_str(), &info) != 0) return fail_errno();
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return fail(sys_error_text(EEXIST));
  return restrict_to_owner(path);
}

Status make_junction(std::string_view target, const std::string& link) {
  if (target.empty()) return fail(kEmptyJunctionTarget);
  std::error_code ec;
  // Example: target "a/../b/" with current folder /home/u gives "/home/u/b/", which is trimmed
  // below to "/home/u/b". A target of "/" stays "/".
  fs::path absolute = fs::absolute(fs::path(target), ec).lexically_normal();
  if (ec) return fail(sys_error_text(ec.value()));
  std::string text = absolute.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  if (::symlink(text.c_str(), link.c_str()) != 0) return fail_errno();
  return ok();
}

std::string private_run_parent() {
  if (const char* runtime = ::getenv("XDG_RUNTIME_DIR")) {
    std::string dir = runtime;
    // Only an absolute path that is a private folder of ours is used. Otherwise the standard
    // temporary folder is used, or /tmp when that cannot be found.
    if (!dir.empty() && dir[0] == '/' && private_folder_of_ours(dir)) return dir;
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : temp.string();
}

void sweep_stale_private_run_folders(const std::string& parent) {
  std::string boot = current_boot_id().substr(0, 8);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("quelto-run-")) continue;
    std::string path = entry.path().string();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    // quelto-run-<boot>-<pid>-<ticks>
    std::string_view rest = std::string_view(name).substr(11);
    size_t first = rest.find('-');
    size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view folder_boot = rest.substr(0, first);
    uint32_t pid = 0;
    uint64_t ticks = 0;
    auto a = std::from_chars(rest.data() + first + 1, rest.data() + second, pid);
    auto b = std::from_chars(rest.data() + second + 1, rest.data() + rest.size(), ticks);
    if (a.ec != std::errc() || b.ec != std::errc() || b.ptr != rest.data() + rest.size()) continue;
    bool same_boot = folder_boot == boot;
    // A folder from this boot is kept while its pid still has the recorded start ticks. A folder
    // from another boot is removed, since start ticks cannot be compared across boots.
    if (same_boot && identity_alive(ProcessIdentity{pid, ticks})) continue;
    std::error_code remove_ec;
    fs::remove_all(entry.path(), remove_ec);
  }
}

Result<std::string> private_run_folder() {
  static std::mutex mutex;
  static std::string made;
  std::lock_guard lock(mutex);
  // The cached path is reused only while it is still a private folder of ours. Otherwise the
  // same-named folder is made again, without a second sweep.
  if (!made.empty() && private_folder_of_ours(made)) return made;
  auto self = process_identity(static_cast<uint32_t>(::getpid()));
  if (!self) return fail("The workbench could not read its own process status.");
  std::string parent = private_run_parent();
  if (made.empty()) sweep_stale_private_run_folders(parent);
  std::string folder = parent + "/" + run_folder_name(*self);
  TRY(create_private_folder(folder));
  made = folder;
  return made;
}
