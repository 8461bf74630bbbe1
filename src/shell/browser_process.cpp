/*
 * Builds the command line and environment for Chromium and starts it as a job child. One start is
 * the main browser, driven through two pipes that become its fds 3 and 4. The other is a short
 * second start that passes an app window to the running browser, and a thread of its own reaps
 * that process. Both starts share the same flags and environment filtering, so they land on one
 * profile and one display.
 */
#include "shell/browser_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/diag.h"
#include "core/threads.h"

extern char** environ;

namespace {

std::vector<std::string> browser_env(const BrowserLaunch& launch) {
  std::vector<std::string> env;
  // The child gets this process's environment without any Wayland display, and without DISPLAY
  // when the launch names its own; a headless start that names a display is then given no DISPLAY
  // at all.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") && launch.display) continue;
    // A browser that finds a Wayland socket would not open X11 windows that our layer can reach.
    if (entry.starts_with("WAYLAND_DISPLAY=")) continue;
    env.emplace_back(entry);
  }
  if (launch.display && !launch.headless) env.push_back("DISPLAY=" + *launch.display);
  return env;
}

}  // namespace

std::vector<std::string> browser_flags(const BrowserLaunch& launch) {
  std::vector<std::string> flags = {
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--password-store=basic",
      // Pictures and readiness checks of windows the person does not look at must not stall.
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
      "--user-data-dir=" + launch.profile.string(),
  };
  if (launch.headless) {
    flags.push_back("--headless=new");
  } else {
    flags.push_back("--ozone-platform=x11");
  }
  // Chromium will not start as root with its sandbox on, so this flag is added only for an
  // effective user id of 0.
  if (::geteuid() == 0) flags.push_back("--no-sandbox");
  for (const auto& f : launch.extra_flags) flags.push_back(f);
  return flags;
}

Result<RunningBrowser> start_browser(const BrowserLaunch& launch, const std::optional<std::string>& app_url) {
  std::error_code ec;
  std::filesystem::create_directories(launch.profile, ec);
  if (ec) return fail("The browser profile folder " + launch.profile.string() + " could not be made: " + ec.message());
  // Index 0 of each pipe is its read end and index 1 its write end. The browser reads commands
  // from commands[0] and writes answers into answers[1], while this side keeps commands[1] and
  // answers[0].
  int commands[2];
  int answers[2];
  // O_CLOEXEC keeps these ends out of other children; the two browser ends are listed in
  // command.fds to appear as its fds 3 and 4.
  if (::pipe2(commands, O_CLOEXEC) != 0) return fail(std::string("The browser pipe could not be made: ") + std::strerror(errno));
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    int saved = errno;
    ::close(commands[0]);
    ::close(commands[1]);
    return fail(std::string("The browser pipe could not be made: ") + std::strerror(saved));
  }
  ProcessCommand command;
  command.program = launch.program;
  command.args.push_back("--remote-debugging-pipe");
  for (auto& f : browser_flags(launch)) command.args.push_back(std::move(f));
  if (app_url && !launch.headless) command.args.push_back("--app=" + *app_url);
  // Headless, the browser opens one tab of its own; a blank one costs nothing next to its new-tab page.
  if (launch.headless) command.args.push_back("about:blank");
  command.env = browser_env(launch);
  command.fds = {{commands[0], 3}, {answers[1], 4}};
  // Whether or not the spawn worked, the browser's ends are closed here, so our read end sees
  // end-of-file once the browser exits.
  auto child = spawn_in_job(command);
  ::close(commands[0]);
  ::close(answers[1]);
  if (!child) {
    ::close(commands[1]);
    ::close(answers[0]);
    return fail("The browser " + launch.program + " could not start: " + child.error() +
                " Install Chromium or name the browser in the settings.");
  }
  // From here the caller owns the two kept descriptors and the child's handle.
  return RunningBrowser{*child, commands[1], answers[0]};
}

Status hand_app_window_to_browser(const BrowserLaunch& launch, const std::string& url) {
  ProcessCommand command;
  command.program = launch.program;
  command.args = browser_flags(launch);
  command.args.push_back("--app=" + url);
  command.env = browser_env(launch);
  auto child = spawn_in_job(command);
  if (!child) return fail("The browser could not open another window: " + child.error());
  // The thread gets its own copy of the child handle; it waits for the short start to end, closes
  // the pidfd, and logs a non-zero exit code.
  auto started = spawn_named_thread("quelto-app-window", [c = *child]() mutable {
    auto code = wait_child(c);
    if (c.pidfd >= 0) ::close(c.pidfd);
    if (code && *code != 0) diag("the browser's window hand-over ended with code " + std::to_string(*code));
  });
  if (!started) return fail("The browser could not open another window: " + started.error());
  return ok();
}
