/*
 * Starts helper processes for the shell tests and drives a running shell from the test thread.
 * Child processes run with their output sent to /dev/null. They are stopped with SIGTERM, then
 * SIGKILL if they are still alive after about two seconds. XServer lets Xvfb pick a display and
 * report it through a pipe. ShellRun starts the shell with a temporary profile and runs its event
 * loop on a thread of its own. Answers from the main thread or a web view come back through a
 * ReplyChannel that is waited on with a time limit.
 */
#include "shell_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/webview_platform.h"
#include "shell/reply_channel.h"

extern char** environ;

namespace shell_testing {

namespace {

// Takes the arguments by value because argv points into these strings, which must outlive the
// spawn. The child's environment is this process's environment followed by extra_env. Returns 0
// when the spawn fails.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> extra_env = {}, int keep_fd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (auto& e : extra_env) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int null = ::open("/dev/null", O_RDWR);
  posix_spawn_file_actions_adddup2(&actions, null, 1);
  posix_spawn_file_actions_adddup2(&actions, null, 2);
  // Dup'ing keep_fd onto itself keeps that descriptor open in the child, so Xvfb can write its
  // display number to it.
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(null);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  // 100 polls of 20 ms give the process about two seconds to exit before it is killed. Either way
  // it is reaped.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace

XServer::XServer(bool window_manager) {
  // Servers started at the same moment by parallel tests can race for a display number; the loser
  // ends at once and is started again.
  std::string number;
  for (int attempt = 0; attempt < 5 && number.empty(); ++attempt) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"},
                    {}, fds[1]);
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
      stop(server_);
      server_ = 0;
    }
  }
  // After five empty attempts, or a failed pipe, display_ stays empty and ok() reports false.
  if (number.empty()) return;
  display_ = ":" + number;
  if (window_manager) {
    manager_ = spawn({"openbox"}, {"DISPLAY=" + display_});
    // openbox takes the screen asynchronously; the shell copes with either state.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

XServer::~XServer() {
  stop(manager_);
  stop(server_);
}

AssetSource pages_source(Pages pages) {
  auto shared = std::make_shared<Pages>(std::move(pages));
  // The map is shared, so every copy of the returned function uses one table. An unknown path such
  // as "/settings" falls back to "/index.html", and nullopt comes back only when that entry is
  // missing too.
  return [shared](std::string_view path) -> std::optional<ServedAsset> {
    auto it = shared->find(std::string(path));
    if (it == shared->end()) it = shared->find("/index.html");
    if (it == shared->end()) return std::nullopt;
    return ServedAsset{it->second.first, it->second.second};
  };
}

Status ShellRun::start(std::string display, AssetSource assets) {
  ShellOptions options;
  options.profile = profile.path() / "browser";
  if (display.empty()) options.headless = true;
  else options.display = display;
  options.assets = std::move(assets);
  // With no handler set, the invoke is reported as not handled.
  options.on_invoke = [this](Invoke invoke) { return invoke_handler ? invoke_handler(std::move(invoke)) : false; };
  options.on_window_event = [this](const WindowEvent& e) {
    if (window_events) window_events(e);
  };
  shell = TRY(start_shell(app, std::move(options)));
  // The thread holds its own copy of the shared pointer, so the shell stays alive while the loop
  // runs.
  loop = std::thread([s = shell] { run_event_loop(*s); });
  return {};
}

ShellRun::~ShellRun() {
  // The shell is told to quit before the join, because the thread only ends when run_event_loop
  // returns.
  if (shell) quit_shell(*shell, 0);
  if (loop.joinable()) loop.join();
}

void ShellRun::on_main(std::function<void()> work) {
  ReplyChannel<bool> done;
  auto sender = done.sender();
  (void)post_to_main_thread(*shell, [work, sender] {
    work();
    sender.send(true);
  });
  // Dropping the local sender leaves the posted closure as its only holder. The wait gives up
  // after 30 s, and its outcome is not checked.
  sender = {};
  done.wait(std::chrono::seconds(30));
}

Result<Json> ShellRun::eval(const std::string& window, const std::string& script, std::chrono::milliseconds limit) {
  ReplyChannel<std::string> channel;
  auto sender = channel.sender();
  TRY(run_on_webview(WebViewRef{&app, window, window}, [script, sender](PlatformWebView& pv) {
    webview_evaluate(pv, script, [sender](std::string text) { sender.send(std::move(text)); });
  }));
  sender = {};
  auto text = channel.wait(limit);
  if (!text) return std::unexpected(std::string("no answer"));
  // Parsing without exceptions marks bad text as discarded, which is reported as a "not JSON"
  // error.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::unexpected("not JSON: " + *text);
  return value;
}

bool ShellRun::wait_page(const std::string& window, const std::string& condition, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        // "!!(...)" turns any page value into a boolean. Each try may wait 2 s, and a failed eval
        // or a non-boolean answer counts as false.
        auto v = eval(window, "!!(" + condition + ")", std::chrono::seconds(2));
        return v && v->is_boolean() && v->get<bool>();
      },
      limit);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // One last check runs after the deadline, so even a zero limit tests the condition once.
  return condition();
}

}  // namespace shell_testing
