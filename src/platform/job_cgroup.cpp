// The cgroup layer: the workbench makes one cgroup of its own ("quelto-<pid>-<start ticks>" beside
// the cgroup it was started in) and one child cgroup per group under it. A child joins its group's
// cgroup before exec, so everything it starts is inside. cgroup.kill ends a group, cgroup.freeze
// pauses it, cgroup.events tells when it is empty. A guardian process ends all groups when the
// workbench ends, however it ends.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "platform/job.h"

namespace {

struct CgroupLayer {
  std::string mount;          // where cgroup2 is mounted
  std::string mount_root;     // the mount's root inside the hierarchy ("/" usually)
  std::string workbench_dir;  // the cgroup of ours that holds every group
};

CgroupLayer g_layer;  // set once by init_cgroup_layer, before any group exists
std::atomic<uint64_t> g_group_counter{0};

std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      auto [end, error] = std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
      if (error == std::errc() && end == field.data() + i + 4) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The cgroup2 mount: its mount point and root, from /proc/self/mountinfo.
bool find_cgroup2_mount(std::string& mount, std::string& root) {
  auto text = read_whole_file("/proc/self/mountinfo");
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto fields = split_spaces(line);
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (dash == fields.end() || dash + 1 == fields.end() || fields.size() < 5) continue;
    if (*(dash + 1) != "cgroup2") continue;
    root = unescape_mount_field(fields[3]);
    mount = unescape_mount_field(fields[4]);
    return true;
  }
  return false;
}

// The path of a process's cgroup inside the hierarchy: the "0::" line of /proc/<pid>/cgroup.
std::string unified_path_of(const std::string& cgroup_file) {
  auto text = read_whole_file(cgroup_file);
  if (!text) return "";
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("0::")) return std::string(line.substr(3));
  }
  return "";
}

std::string dir_of_unified_path(const std::string& path) {
  if (path.empty() || g_layer.mount.empty()) return "";
  std::string inside = path;
  if (g_layer.mount_root != "/") {
    if (!inside.starts_with(g_layer.mount_root)) return "";
    inside = inside.substr(g_layer.mount_root.size());
  }
  if (inside == "/") inside.clear();
  return g_layer.mount + inside;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Removes a cgroup and every cgroup below it, deepest first; true when none is left. A cgroup that
// still holds a process stays.
bool remove_cgroup_tree(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> children;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) children.push_back(entry.path().string());
  }
  if (ec) return ec == std::errc::no_such_file_or_directory;
  bool all = true;
  for (const auto& child : children) all = remove_cgroup_tree(child) && all;
  if (!all) return false;
  return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

bool events_say(const std::string& text, std::string_view key, char value) {
  size_t at = text.find(std::string(key) + " ");
  return at != std::string::npos && at + key.size() + 1 < text.size() && text[at + key.size() + 1] == value;
}

// Ends everything in a cgroup of an earlier run and removes it, waiting a little for the processes.
void end_and_remove(const std::string& dir) {
  (void)write_existing_file(dir + "/cgroup.kill", "1");
  for (int i = 0; i < 100 && cgroup_populated(dir); ++i) sleep_ms(20);
  remove_cgroup_tree(dir);
}

// Cgroups named after a workbench that no longer runs ("quelto-<pid>-<start ticks>"): a run that
// died before its guardian could clean up. A name whose pid runs with the same start time belongs
// to a live workbench and is left alone.
void sweep_leftovers(const std::string& parent, const std::string& own_name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    std::string name = entry.path().filename().string();
    if (name == own_name || !name.starts_with("quelto-")) continue;
    std::string_view rest = std::string_view(name).substr(7);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    uint32_t pid = 0;
    uint64_t ticks = 0;
    auto a = std::from_chars(rest.data(), rest.data() + dash, pid);
    auto b = std::from_chars(rest.data() + dash + 1, rest.data() + rest.size(), ticks);
    if (a.ec != std::errc() || b.ec != std::errc() || a.ptr != rest.data() + dash || b.ptr != rest.data() + rest.size()) continue;
    if (identity_alive(ProcessIdentity{pid, ticks})) continue;
    end_and_remove(entry.path().string());
  }
}

// The guardian runs in a forked copy of the workbench and uses only async-signal-safe calls, so it
// is sound even when the workbench already runs threads.
struct GuardianPaths {
  char dir[2048];
  char kill[2100];
  char events[2100];
};

bool guardian_populated(const char* events) {
  int fd = ::open(events, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  buffer[n] = 0;
  const char* at = ::strstr(buffer, "populated ");
  return at && at[10] == '1';
}

struct linux_dirent64_view {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Depth-first rmdir with getdents64 (no allocation).
void guardian_remove_tree(char* path, size_t length, int depth) {
  if (depth > 32) return;
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        auto* entry = reinterpret_cast<linux_dirent64_view*>(buffer + at);
        at += entry->reclen;
        if (entry->type != DT_DIR || entry->name[0] == '.') continue;
        size_t name_length = ::strlen(entry->name);
        if (length + 1 + name_length + 1 >= 2048) continue;
        path[length] = '/';
        ::memcpy(path + length + 1, entry->name, name_length + 1);
        guardian_remove_tree(path, length + 1 + name_length, depth + 1);
        path[length] = 0;
      }
    }
    ::close(fd);
  }
  ::rmdir(path);
}

[[noreturn]] void guardian_main(int read_fd, GuardianPaths& paths) {
  ::setsid();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD) continue;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(sig, &ignore, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::prctl(PR_SET_NAME, "quelto-guard", 0, 0, 0);
  if (read_fd != 3) {
    ::dup2(read_fd, 3);
    read_fd = 3;
  }
  // Hold none of the workbench's streams (a reader of its output would wait for us) nor its folder.
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  (void)!::chdir("/");
  ::close_range(4, ~0U, 0);
  char byte;
  for (;;) {
    ssize_t n = ::read(read_fd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  int kill_fd = ::open(paths.kill, O_WRONLY | O_CLOEXEC);
  if (kill_fd >= 0) {
    (void)!::write(kill_fd, "1", 1);
    ::close(kill_fd);
  }
  for (int i = 0; i < 250 && guardian_populated(paths.events); ++i) sleep_ms(20);
  guardian_remove_tree(paths.dir, ::strlen(paths.dir), 0);
  ::_exit(0);
}

std::string fork_guardian(const std::string& workbench_dir) {
  static GuardianPaths paths;
  if (workbench_dir.size() + 20 >= sizeof paths.dir) return "the cgroup path is too long";
  ::snprintf(paths.dir, sizeof paths.dir, "%s", workbench_dir.c_str());
  ::snprintf(paths.kill, sizeof paths.kill, "%s/cgroup.kill", workbench_dir.c_str());
  ::snprintf(paths.events, sizeof paths.events, "%s/cgroup.events", workbench_dir.c_str());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "the guardian's pipe could not be made: " + sys_error_text(errno);
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return "the guardian could not start: " + sys_error_text(error);
  }
  if (pid == 0) guardian_main(pipe_fds[0], paths);
  ::close(pipe_fds[0]);
  // The write end stays open for the life of the workbench (close-on-exec, so no child holds it).
  return "";
}

// --- the layer's table ---

Result<GroupSlot> cgroup_prepare() {
  GroupSlot slot;
  slot.cgroup_dir = fmt::format("{}/g{}", g_layer.workbench_dir, ++g_group_counter);
  if (::mkdir(slot.cgroup_dir.c_str(), 0755) != 0) return fail_errno();
  slot.dir_fd.reset(::open(slot.cgroup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  slot.procs_fd.reset(::open((slot.cgroup_dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
  if (!slot.dir_fd || !slot.procs_fd) {
    int error = errno;
    ::rmdir(slot.cgroup_dir.c_str());
    return fail(sys_error_text(error));
  }
  return slot;
}

void cgroup_discard(GroupSlot& slot) {
  slot.dir_fd.reset();
  slot.procs_fd.reset();
  if (!slot.cgroup_dir.empty() && !remove_cgroup_tree(slot.cgroup_dir)) remove_cgroup_later(slot.cgroup_dir);
}

Status cgroup_adopt(JobGroup& group, pid_t pid) {
  GroupSlot slot = TRY(cgroup_prepare());
  std::string text = std::to_string(pid);
  ssize_t n = ::write(slot.procs_fd.get(), text.data(), text.size());
  if (n < 0) {
    int error = errno;
    cgroup_discard(slot);
    return fail(sys_error_text(error));
  }
  group.cgroup_dir = slot.cgroup_dir;
  return ok();
}

void collect_procs(const std::string& dir, std::vector<uint32_t>& out, int depth) {
  auto text = read_whole_file(dir + "/cgroup.procs");
  if (text) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      uint32_t pid = 0;
      if (std::from_chars(line.data(), line.data() + line.size(), pid).ec == std::errc()) out.push_back(pid);
    }
  }
  if (depth > 8) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) collect_procs(entry.path().string(), out, depth + 1);
  }
}

Result<std::vector<uint32_t>> cgroup_members(JobGroup& group) {
  auto own = read_whole_file(group.cgroup_dir + "/cgroup.procs");
  if (!own) return fail(own.error());
  std::vector<uint32_t> pids;
  collect_procs(group.cgroup_dir, pids, 0);
  return pids;
}

Status cgroup_end(JobGroup& group) { return write_existing_file(group.cgroup_dir + "/cgroup.kill", "1"); }

// Freezing is asynchronous: the pause is complete when cgroup.events says "frozen 1".
constexpr int kFreezeWaitMs = 2000;

Status cgroup_pause(JobGroup& group) {
  UniqueFd events(::open((group.cgroup_dir + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC));
  if (!events) return fail_errno();
  TRY(write_existing_file(group.cgroup_dir + "/cgroup.freeze", "1"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFreezeWaitMs);
  for (;;) {
    char buffer[256];
    ssize_t n = ::pread(events.get(), buffer, sizeof buffer - 1, 0);
    if (n > 0 && events_say(std::string(buffer, static_cast<size_t>(n)), "frozen", '1')) return ok();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd entry{events.get(), POLLPRI, 0};
    ::poll(&entry, 1, static_cast<int>(std::min<long>(left, 100)));
  }
  (void)write_existing_file(group.cgroup_dir + "/cgroup.freeze", "0");
  return fail(kPauseIncomplete);
}

Status cgroup_resume(JobGroup& group) { return write_existing_file(group.cgroup_dir + "/cgroup.freeze", "0"); }

void cgroup_forget(JobGroup& group) {
  if (!group.cgroup_dir.empty()) remove_cgroup_later(group.cgroup_dir);
}

const JobBackend kCgroupBackend{JobBackendKind::cgroup, cgroup_prepare, cgroup_discard, cgroup_adopt,
                                cgroup_members,         cgroup_end,     cgroup_pause,   cgroup_resume,
                                cgroup_forget};

}  // namespace

const JobBackend& cgroup_backend() { return kCgroupBackend; }

std::string init_cgroup_layer() {
  std::string mount, root;
  if (!find_cgroup2_mount(mount, root)) return "no cgroup2 file system is mounted";
  g_layer.mount = mount;
  g_layer.mount_root = root;
  std::string own = dir_of_unified_path(unified_path_of("/proc/self/cgroup"));
  if (own.empty()) return "the workbench's own cgroup could not be found";
  auto self = process_identity(static_cast<uint32_t>(::getpid()));
  if (!self) return "the workbench's own start time could not be read";
  std::string name = fmt::format("quelto-{}-{}", self->pid, self->start_ticks);
  std::string dir = own + "/" + name;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return fmt::format("a cgroup could not be made in {}: {}", own, sys_error_text(errno));
  }
  if (::access((dir + "/cgroup.kill").c_str(), W_OK) != 0 || ::access((dir + "/cgroup.freeze").c_str(), W_OK) != 0 ||
      ::access((dir + "/cgroup.procs").c_str(), W_OK) != 0) {
    ::rmdir(dir.c_str());
    return fmt::format("the cgroups in {} cannot be ended or paused by the workbench", own);
  }
  g_layer.workbench_dir = dir;
  sweep_leftovers(own, name);
  std::string guardian = fork_guardian(dir);
  if (!guardian.empty()) {
    ::rmdir(dir.c_str());
    g_layer.workbench_dir.clear();
    return guardian;
  }
  return "";
}

bool cgroup_populated(const std::string& dir) {
  auto text = read_whole_file(dir + "/cgroup.events");
  return text && events_say(*text, "populated", '1');
}

void remove_cgroup_later(std::string dir) {
  static auto* pending = new Guarded<std::vector<std::string>>;  // the reaper uses it until the end
  auto locked = pending->lock();
  if (!locked) return;
  if (!dir.empty()) (*locked)->push_back(std::move(dir));
  std::erase_if(**locked, [](const std::string& each) { return remove_cgroup_tree(each); });
}

std::string cgroup_dir_of_pid(uint32_t pid) {
  return dir_of_unified_path(unified_path_of(fmt::format("/proc/{}/cgroup", pid)));
}
