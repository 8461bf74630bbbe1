// The start-up hook: runs once on the event-loop thread when the loop is ready. It starts the
// watchers, builds the main window and starts the background services.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/window_events.h"
#include "core/app.h"
#include "core/result.h"
#include "shell/shell.h"

struct GlobalShortcuts;

struct StartupContext {
  App* app = nullptr;
  std::shared_ptr<Shell> shell;
  const AppConfiguration* config = nullptr;
  std::vector<std::string> args;  // the process arguments, program name first
  std::function<void(int code)> end_application;
  // Kept alive for the process: the global shortcuts and their state.
  std::shared_ptr<GlobalShortcuts> shortcuts;
  std::vector<SpocShortcut> spoc_shortcuts;
};

// The script every frame of the main window runs before its own scripts. The preview aid comes
// with the front end; until then it is empty.
inline constexpr const char* kPreviewAidScript = "";

Status setup_hook(StartupContext& context);
