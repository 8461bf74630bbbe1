// The window-event handler, the run events and the handler of the two assistant shortcuts.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/window_placement.h"
#include "core/app.h"
#include "shell/shell.h"

// What the handlers need of the running application.
struct WindowEventHost {
  App* app = nullptr;
  std::function<void(int code)> end_application;
  std::function<void(std::string_view window)> hide_window;
  // Saves the main window's placement (from the handler's own thread).
  std::function<void()> save_placement;
};

void on_window_event(const WindowEventHost& host, const WindowEvent& event);

// The event loop's run events that matter.
void on_run_event_exit(App& app);

// One registered shortcut: its event and whether it is held.
struct SpocShortcut {
  std::string event;  // "spoc-toggle-request" or "spoc-call-request"
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
};

// A press or release of a shortcut (on the main thread). `show_main` shows and focuses the main
// window; false when there is none.
void on_spoc_shortcut(App& app, const SpocShortcut& shortcut, bool pressed, const std::function<bool()>& show_main);
