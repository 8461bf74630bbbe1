// The platform side of one web view, for the page services: reached only on the main thread,
// through run_on_webview, like a web view controller of the window system.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/result.h"

class Shell;

struct PlatformWebView {
  std::shared_ptr<Shell> shell;
  std::string window;  // the window's label
  std::string view;    // the web view's label
};

// Posts `work` to the main thread. It runs once the web view is attached; when the view is gone
// (or goes before it attaches) the closure is dropped unrun, which releases whatever it holds.
// Fails with the shell's error text when there is no shell or its event loop has ended.
Status run_on_webview(const WebViewRef& ref, std::function<void(PlatformWebView&)> work);

// Main thread only. A DevTools call on the web view's session; the answer's JSON text or the
// browser's error text. `done` runs on another thread.
void webview_devtools_call(PlatformWebView& view, const std::string& method, const std::string& params_json,
                           std::function<void(Result<std::string>)> done);
// Evaluates a script in the top frame; `done` gets the JSON text of its completion value (or the
// description of a value or exception that has no JSON form).
void webview_evaluate(PlatformWebView& view, const std::string& script, std::function<void(std::string)> done);

// The web view's own visibility (like a controller's IsVisible) and its window's.
bool webview_is_visible(PlatformWebView& view);
Status webview_set_visible(PlatformWebView& view, bool visible);
Result<bool> webview_window_visible(PlatformWebView& view);
// The window system's handle of the focused window (0 when none or headless).
unsigned long foreground_window_handle(PlatformWebView& view);

// Child-frame navigations: the check decides (true allows); watchers see every navigation after
// the check with its cancel state. A check replaces the one before; watchers stay.
void webview_set_frame_check(PlatformWebView& view, std::function<bool(const std::string& url)> check);
void webview_add_frame_watcher(PlatformWebView& view, std::function<void(const std::string& url, bool cancelled)> watcher);

// Sound: recorded per web view (the browser offers no per-page mute).
void webview_set_muted(PlatformWebView& view, bool muted);
bool webview_is_muted(PlatformWebView& view);

// Adds a script to every new document of the web view's frames, in an isolated world of its own
// when `world` is not empty; `binding` names a binding the script may call in that world.
void webview_add_isolated_script(PlatformWebView& view, const std::string& world, const std::string& source,
                                 const std::string& binding,
                                 std::function<void(const std::string& payload)> on_binding);

// Evaluates `script` in every live context of the isolated world `world`, in every shell.
void for_each_shell_world(const std::string& world, const std::string& script);
