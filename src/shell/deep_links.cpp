/*
 * Handles custom-scheme links and keeps one running instance per user session. A start first tries
 * to pass its link over a Unix socket in the runtime folder to an instance already listening.
 * Failing that, it binds the socket itself and serves it on a background thread that hands each
 * link it receives to a callback. The returned SingleInstance holds the listener's lifetime:
 * destroying it stops the thread and removes the socket file if that file still belongs to this
 * instance. Desktop-entry code registers the program as the scheme's handler.
 */
#include "shell/deep_links.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/paths.h"
#include "core/threads.h"
#include "platform/spawn.h"

extern char** environ;

struct SingleInstance {
  std::filesystem::path path;
  ino_t inode = 0;
  // The flag is shared with the serving thread, which checks it every 100 ms, so it outlives
  // whichever side ends first.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // The listener ends, and the socket file goes when it is still ours.
  ~SingleInstance() {
    stop->store(true);
    struct stat st;
    // Comparing the inode keeps this from removing a socket that a later instance has bound at the
    // same path.
    if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
  }
};

namespace {

constexpr size_t kMaxLink = 65536;

bool is_link(std::string_view text) {
  // A link is the scheme, a colon and at least one more character, at most kMaxLink bytes in all,
  // with no line break, since a newline ends a message on the socket.
  std::string prefix = fmt::format("{}:", kDeepLinkScheme);
  return text.size() > prefix.size() && text.size() <= kMaxLink && text.starts_with(prefix) &&
         text.find_first_of("\r\n", 0) == std::string_view::npos;
}

Result<int> unix_socket(const std::filesystem::path& path, sockaddr_un& addr) {
  // sun_path must hold the path and its terminating NUL, so a path whose length reaches its size
  // is refused.
  if (path.string().size() >= sizeof(addr.sun_path)) return fail("The instance socket path " + path.string() + " is too long.");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("The instance socket could not be made: ") + std::strerror(errno));
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return fd;
}

// Passes the link to a running instance; false when none answers.
bool pass_to_running(const std::filesystem::path& path, const std::optional<std::string>& link) {
  sockaddr_un addr;
  auto fd = unix_socket(path, addr);
  if (!fd) return false;
  // A refused or missing socket means that no instance is listening.
  if (::connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(*fd);
    return false;
  }
  // With no link an empty line is sent; the running instance reads it but passes nothing on,
  // because an empty text is no link.
  std::string line = link.value_or("") + "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(*fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(*fd);
  return true;
}

void serve(int fd, std::shared_ptr<std::atomic<bool>> stop, std::function<void(std::string)> on_link) {
  while (!stop->load()) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms poll lets the loop see the stop flag even when no connection arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Only the same user's processes may pass links.
    struct ucred peer;
    socklen_t len = sizeof peer;
    // SO_PEERCRED gives the user id of the connecting process, which must equal ours.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    std::string text;
    char buf[4096];
    // Reading stops at a newline, after 2 seconds of silence, at end of stream, or past kMaxLink
    // bytes; text with no newline by then is dropped.
    while (text.size() <= kMaxLink) {
      pollfd q{client, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) break;
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.find('\n') != std::string::npos) break;
    }
    ::close(client);
    auto nl = text.find('\n');
    if (nl == std::string::npos) continue;
    // Only the first line counts, and anything after the newline is ignored.
    text.resize(nl);
    if (is_link(text) && on_link) on_link(text);
  }
  ::close(fd);
}

}  // namespace

std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (is_link(a)) return a;
  return std::nullopt;
}

std::string desktop_exec_line(const std::filesystem::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    // Inside double quotes these four characters would be taken specially, so each gets a
    // backslash; for example /opt/a$b is written as "/opt/a\$b" with its quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted += "\"";
  // A literal percent sign is written twice.
  std::string out;
  for (char c : quoted) {
    out.push_back(c);
    // Percent signs are doubled after quoting, so the path yields no field codes and only the
    // final %u stands for the link; /opt/100% becomes "/opt/100%%" %u.
    if (c == '%') out.push_back('%');
  }
  return out + " %u";
}

Status install_deep_link_handler(const std::filesystem::path& program) {
  std::filesystem::path data;
  const char* xdg = ::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path; otherwise ~/.local/share is used.
  if (xdg && xdg[0] == '/') data = xdg;
  else if (!home_dir().empty()) data = std::filesystem::path(home_dir()) / ".local/share";
  else return fail("There is no home folder to put the link handler in.");
  auto folder = data / "applications";
  TRY(create_folder_all(folder));
  std::string name = fmt::format("{}.desktop", kAppIdentifier);
  auto path = folder / name;
  // The entry is written to a temporary file and then renamed over the final name, so it appears
  // whole or not at all.
  auto temp = folder / fmt::format("{}.tmp", name);
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Quelto\nExec=" << desktop_exec_line(program)
        << "\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" << kDeepLinkScheme << ";\n";
    if (!out) return fail("The link handler " + temp.string() + " could not be written.");
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return fail("The link handler " + path.string() + " could not be written: " + ec.message());
  ProcessCommand command;
  command.program = "xdg-mime";
  command.args = {"default", name, fmt::format("x-scheme-handler/{}", kDeepLinkScheme)};
  for (char** e = environ; e && *e; ++e) command.env.emplace_back(*e);
  // Registering as the default handler is best effort: a failed spawn or a non-zero exit is not
  // reported.
  if (auto child = spawn_in_job(command)) {
    (void)wait_child(*child);
    if (child->pidfd >= 0) ::close(child->pidfd);
  }
  return {};
}

std::optional<std::filesystem::path> instance_socket_path() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  // Without an absolute XDG_RUNTIME_DIR there is no socket path, and the caller gets none.
  if (!runtime || runtime[0] != '/') return std::nullopt;
  return std::filesystem::path(runtime) / fmt::format("{}.sock", kAppIdentifier);
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& path, const std::optional<std::string>& link,
                                            std::function<void(std::string)> on_link) {
  // A listening instance has taken the link, so this start claims nothing and gets no
  // SingleInstance.
  if (pass_to_running(path, link)) return InstanceClaim{false, nullptr};
  sockaddr_un addr;
  int fd = TRY(unix_socket(path, addr));
  // Nobody answers: a socket file left by an ended instance is removed.
  struct stat st;
  // Only a socket file is removed, so any other kind of file at the path makes bind fail instead.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    ::close(fd);
    return fail("The instance socket " + path.string() + " could not be opened: " + std::strerror(saved));
  }
  ::chmod(path.c_str(), 0600);
  // Before listening, the file is limited to its owner with 0600, next to the peer check in serve;
  // up to 8 connections may wait to be accepted.
  if (::listen(fd, 8) != 0) {
    int saved = errno;
    ::close(fd);
    return fail("The instance socket " + path.string() + " could not listen: " + std::strerror(saved));
  }
  auto instance = std::make_shared<SingleInstance>();
  instance->path = path;
  // The inode recorded after binding is what the destructor compares against.
  if (::lstat(path.c_str(), &st) == 0) instance->inode = st.st_ino;
  auto stop = instance->stop;
  auto started = spawn_named_thread("quelto-deep-links", [fd, stop, on_link] { serve(fd, stop, on_link); });
  // With no thread, the socket is closed and the SingleInstance is dropped, and dropping it
  // removes the socket file.
  if (!started) {
    ::close(fd);
    return fail("The deep-link listener could not start: " + started.error());
  }
  // true means this process is the instance, and it keeps the listener for as long as it holds the
  // returned object.
  return InstanceClaim{true, instance};
}
