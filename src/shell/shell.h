// The desktop shell: Chromium windows with one top web view each, driven over the DevTools
// protocol; the event loop with its run-on-main-thread facility; the invoke bridge and events; the
// asset protocol at https://quelto.localhost. Windows are named by their labels.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "ipc/invoke.h"

// The application's own origin: every page of the embedded front end is served under it.
inline constexpr std::string_view kAppOrigin = "https://quelto.localhost";

// One file of the embedded front end, as the asset table gives it.
struct ServedAsset {
  std::string bytes;
  std::string content_type;
};
// Looks a path ("/index.html") up; the table answers the main page for a path that is no key.
using AssetSource = std::function<std::optional<ServedAsset>(std::string_view path)>;

// A window from its definition: its page, title, size and limits, and flags.
struct WindowDef {
  std::string label;
  std::string url = "index.html";  // a page of the front end ("index.html", "/spoc.html") or a full address
  std::string title;
  double width = 800;   // inner size in logical pixels
  double height = 600;
  std::optional<double> x, y;  // outer position; none lets the window manager place it
  std::optional<double> min_width, min_height, max_width, max_height;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// What the builder adds to a window's web view.
struct WebViewHooks {
  // Run in every frame of every page, before the page's own scripts.
  std::vector<std::string> init_scripts;
  // The top frame's navigations: true lets the navigation go on. None allows all.
  std::function<bool(const std::string& url)> on_navigation;
  // A page load finished (any address but about:blank).
  std::function<void(const std::string& url)> on_page_load;
  bool muted = false;
};

enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  std::string window;
  WindowEventKind kind = WindowEventKind::Moved;
  int x = 0, y = 0;           // Moved: the new outer position
  int width = 0, height = 0;  // Resized: the new inner size
};

struct ShellOptions {
  std::string browser = "chromium";
  std::filesystem::path profile;        // the browser data folder of this shell
  std::optional<std::string> display;   // the X display; none: $DISPLAY
  bool headless = false;                // run headless even with a display
  std::vector<std::string> extra_flags;
  AssetSource assets;
  // Every call from a page that may reach commands (handle_invoke); false: an unknown name.
  std::function<bool(Invoke)> on_invoke;
  std::function<void(const WindowEvent&)> on_window_event;
  // How long a window may take to appear before it is given up.
  std::chrono::milliseconds window_open_limit{20000};
};

class Shell;

// Starts the shell on `app` (filling its emit, emit_to and post_to_main). The browser starts with
// the first window. Fails when the browser cannot start.
Result<std::shared_ptr<Shell>> start_shell(App& app, ShellOptions options);
// The shell that serves an application handle, or null.
std::shared_ptr<Shell> shell_of(const App& app);

// Runs the event loop on the calling thread until quit_shell; returns the exit code.
int run_event_loop(Shell& shell);
// Ends the event loop and the browser.
void quit_shell(Shell& shell, int code);
bool on_main_thread(const Shell& shell);
bool shell_is_headless(const Shell& shell);

// Builds a window from its definition (on the main thread, or posted there). The window exists by
// its label from this call on; its page loads once the browser has handed its target over.
Status build_window(Shell& shell, WindowDef def, WebViewHooks hooks = {});
bool window_exists(const Shell& shell, std::string_view label);
std::vector<std::string> window_labels(const Shell& shell);
Status close_window(Shell& shell, std::string_view label);
Status show_window(Shell& shell, std::string_view label);
Status hide_window(Shell& shell, std::string_view label);
Status focus_window(Shell& shell, std::string_view label);
Status navigate_window(Shell& shell, std::string_view label, std::string url);
Status set_window_attention(Shell& shell, std::string_view label, bool on);
// Moves and sizes the window (outer bounds, logical pixels); none keeps a value.
Status set_window_bounds(Shell& shell, std::string_view label, std::optional<int> x, std::optional<int> y,
                         std::optional<int> width, std::optional<int> height);
// "normal", "maximized", "minimized" or "fullscreen".
Status set_window_state(Shell& shell, std::string_view label, const std::string& state);
// The window system's id of the window (0 while unknown or headless).
unsigned long window_handle(const Shell& shell, std::string_view label);

struct WindowState {
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;  // outer bounds
  int inner_width = 0, inner_height = 0;
  bool visible = false, focused = false, maximized = false, minimized = false, fullscreen = false;
  double scale_factor = 1.0;
};
// Waits (off the main thread) for the window's bounds and flags.
Result<WindowState> query_window(Shell& shell, std::string_view label, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Waits (off the main thread) until the window's page has finished loading its current address.
Status wait_window_loaded(Shell& shell, std::string_view label, std::chrono::milliseconds limit);

// Posts a closure to the main thread; the shell's error text when the event loop has ended.
Status post_to_main_thread(Shell& shell, std::function<void()> closure);

// Native listeners of the events that pages emit; the handler runs on the main thread.
uint64_t listen_page_events(Shell& shell, std::string event, std::function<void(const Json& payload)> handler);
void unlisten_page_events(Shell& shell, uint64_t id);

// The deep link this process was started with (answered by "plugin:deep-link|get_current").
void set_current_deep_link(Shell& shell, std::optional<std::string> link);
// A link that a later start passed on: it becomes the current one and reaches every window as the
// event "deep-link://new-url" (a list holding the link).
void deliver_deep_link(Shell& shell, const std::string& link);

// A monitor of the display, in physical pixels.
struct ShellMonitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};
// The display's monitors (XRandR); none when headless.
std::vector<ShellMonitor> shell_monitors(Shell& shell);

// The X display the windows are on (none when headless), for the global shortcuts.
std::optional<std::string> shell_display(const Shell& shell);
// The browser's process id (0 before it started or after it ended).
pid_t browser_process_id(const Shell& shell);

// The embedded front end's asset table as the shell's asset source.
AssetSource embedded_asset_source();
