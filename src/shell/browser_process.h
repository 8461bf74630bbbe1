// Starting Chromium for the desktop shell: the browser with its debugging pipe on fds 3 and 4, and
// the second start that hands a new app window to the running browser of the same profile.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/spawn.h"

struct BrowserLaunch {
  std::string program = "chromium";      // the browser binary (a name on PATH or a path)
  std::filesystem::path profile;         // --user-data-dir
  bool headless = false;                 // --headless=new
  std::optional<std::string> display;    // DISPLAY given to the browser; none: the environment's
  std::vector<std::string> extra_flags;  // appended after ours
};

// The flags every start of the browser gets (without the pipe and the app address).
std::vector<std::string> browser_flags(const BrowserLaunch& launch);

struct RunningBrowser {
  SpawnedChild child;
  int command_fd = -1;  // we write commands here (the browser's fd 3)
  int answer_fd = -1;   // we read answers here (the browser's fd 4)
};

// Starts the browser with --remote-debugging-pipe; `app_url` opens its first app window.
Result<RunningBrowser> start_browser(const BrowserLaunch& launch, const std::optional<std::string>& app_url);

// Starts the browser again on the same profile with --app=<url>: the running browser takes the
// window over and the second process ends. Reaps that process on a thread of its own.
Status hand_app_window_to_browser(const BrowserLaunch& launch, const std::string& url);
