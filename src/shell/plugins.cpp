/*
 * Answers "plugin:" calls from a web view. The invoking window's grant is checked first; then the
 * text after the prefix, shaped "group|command", picks a branch. Quick answers resolve at once on
 * the calling thread. Window state queries, file opening and dialogs go through off_main to a
 * named thread of their own, which resolves or rejects. The target window is the "label" argument
 * when it is given and otherwise the caller's window; lambdas keep the Shell alive through a
 * shared pointer.
 */
#include "shell/plugins.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/threads.h"
#include "ipc/plugin_commands.h"
#include "shell/dialogs.h"
#include "shell/opener.h"
#include "shell/shell_core.h"
#include "shell/x11_layer.h"

namespace {

// Returns "" when the args are bytes or not an object, or when the key is missing or not a string,
// so callers cannot tell an empty text from a missing one.
std::string text_arg(const Invoke& invoke, const char* key) {
  const Json* args = std::get_if<Json>(&invoke.args);
  if (!args || !args->is_object()) return "";
  auto it = args->find(key);
  return it != args->end() && it->is_string() ? it->get<std::string>() : "";
}

// The static empty object lets callers use contains and value with no null checks.
const Json& json_args(const Invoke& invoke) {
  static const Json empty = Json::object();
  const Json* args = std::get_if<Json>(&invoke.args);
  return args && args->is_object() ? *args : empty;
}

// The scale factor is always reported as 1.0.
Json monitor_json(const MonitorInfo& m) {
  return Json{{"name", m.name},
              {"position", {{"x", m.x}, {"y", m.y}}},
              {"size", {{"width", m.width}, {"height", m.height}}},
              {"scaleFactor", 1.0}};
}

// Runs slow work away from the main thread and answers from there.
void off_main(Invoke invoke, std::function<Result<Json>()> work) {
  // The thread owns copies of the resolver and the work; if it cannot start, the work never runs
  // and the call is rejected with the reason.
  Resolver resolver = invoke.resolver;
  auto started = spawn_named_thread("quelto-shell-plugin", [resolver, work = std::move(work)] {
    auto answer = work();
    if (answer) resolver.resolve(std::move(*answer));
    else resolver.reject(answer.error());
  });
  if (!started) resolver.reject("The command could not start: " + started.error());
}

std::string display_of(const Shell& shell) { return shell.launch.display.value_or(""); }

}  // namespace

void handle_plugin_command(Shell& shell, Invoke invoke) {
  const std::string& name = invoke.name;
  // The grant is checked for the invoking view's window, not for the "label" argument.
  if (auto granted = check_plugin_command(invoke.view.window, name); !granted) {
    invoke.resolver.reject(granted.error());
    return;
  }
  std::string_view rest = std::string_view(name).substr(7);  // after "plugin:"
  const Json& args = json_args(invoke);
  // Captured by off-main lambdas so the Shell outlives their work.
  std::shared_ptr<Shell> self = shell.shared_from_this();
  std::string window = text_arg(invoke, "label");
  if (window.empty()) window = invoke.view.window;

  if (rest == "event|emit" || rest == "event|emit_to") {
    std::string event = text_arg(invoke, "event");
    if (event.empty()) return invoke.resolver.reject("Name the event to send.");
    Json payload = args.contains("payload") ? args["payload"] : Json();
    // Matching handlers are copied under the lock and run after it is released, so a handler may
    // take shell.mutex again.
    std::vector<std::function<void(const Json&)>> handlers;
    {
      std::lock_guard lock(shell.mutex);
      for (const auto& l : shell.listeners)
        if (l.event == event) handlers.push_back(l.handler);
      std::optional<std::string> target;
      if (rest == "event|emit_to") {
        // A target is a string label or an object with a string "label"; anything else sends the
        // event to every window, even for emit_to.
        const Json& t = args.contains("target") ? args["target"] : Json();
        if (t.is_string()) target = t.get<std::string>();
        else if (t.is_object() && t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
      }
      if (target) shell.emit_locked(std::string_view(*target), event, payload);
      else shell.emit_locked(std::nullopt, event, payload);
    }
    for (auto& h : handlers) h(payload);
    return invoke.resolver.resolve(Json());
  }
  if (rest == "event|listen") {
    // Ids count up from 1 and are shared by every Shell; this branch registers nothing, and
    // unlisten only answers null.
    static std::atomic<uint64_t> next{1};
    return invoke.resolver.resolve(next.fetch_add(1));
  }
  if (rest == "event|unlisten") return invoke.resolver.resolve(Json());
  if (rest == "app|version") return invoke.resolver.resolve("0.1.0");
  if (rest == "app|name") return invoke.resolver.resolve("Quelto");
  if (rest == "app|identifier") return invoke.resolver.resolve("com.brenikwrenfold.quelto");
  if (rest == "window|label") return invoke.resolver.resolve(window);
  if (rest == "window|get_all_windows" || rest == "webview|get_all_webviews") {
    Json labels = Json::array();
    for (auto& l : window_labels(shell)) labels.push_back(l);
    return invoke.resolver.resolve(labels);
  }
  if (rest == "deep-link|get_current") {
    Json current;
    {
      std::lock_guard lock(shell.mutex);
      // The deep link is answered as a one-element array, or null when there is none.
      if (shell.deep_link) current = Json::array({*shell.deep_link});
    }
    return invoke.resolver.resolve(current);  // answers take the shell's lock themselves
  }
  if (rest == "window|current_monitor" || rest == "window|primary_monitor" || rest == "window|available_monitors") {
    std::vector<MonitorInfo> monitors;
    // With no X11 layer the list is empty: available_monitors answers [] and the other two answer
    // null.
    if (shell.x11) monitors = x11_monitors(*shell.x11);
    if (rest == "window|available_monitors") {
      Json all = Json::array();
      for (auto& m : monitors) all.push_back(monitor_json(m));
      return invoke.resolver.resolve(all);
    }
    // current_monitor and primary_monitor both answer the primary monitor, falling back to the
    // first one listed.
    for (auto& m : monitors)
      if (m.primary) return invoke.resolver.resolve(monitor_json(m));
    return invoke.resolver.resolve(monitors.empty() ? Json() : monitor_json(monitors.front()));
  }
  if (rest == "window|theme") return invoke.resolver.resolve("dark");
  if (rest == "window|is_decorated" || rest == "window|is_resizable" || rest == "window|is_maximizable" ||
      rest == "window|is_minimizable" || rest == "window|is_closable" || rest == "window|is_always_on_top" ||
      rest == "window|is_enabled") {
    // The definition is copied under the lock; an empty label marks a window that was not found.
    WindowDef d;
    {
      std::lock_guard lock(shell.mutex);
      auto it = shell.windows.find(window);
      if (it != shell.windows.end()) d = it->second.def;
      else d.label.clear();
    }
    if (d.label.empty()) return invoke.resolver.reject("No window is labelled " + window + ".");
    // is_enabled always answers true for a known window.
    bool value = rest == "window|is_decorated"     ? d.decorated
                 : rest == "window|is_resizable"   ? d.resizable
                 : rest == "window|is_maximizable" ? d.maximizable
                 : rest == "window|is_minimizable" ? d.minimizable
                 : rest == "window|is_closable"    ? d.closable
                 : rest == "window|is_always_on_top" ? d.always_on_top
                                                   : true;
    return invoke.resolver.resolve(value);
  }
  if (rest == "window|toggle_maximize") {
    return off_main(std::move(invoke), [self, window]() -> Result<Json> {
      auto state = TRY(query_window(*self, window));
      TRY(set_window_state(*self, window, state.maximized ? "normal" : "maximized"));
      return Json();
    });
  }
  // Every other "window|" name is taken as a state query, with substr(7) removing "window|". The
  // window is queried before the name is checked, so a missing-window error wins over an unknown
  // query.
  if (rest.starts_with("window|")) {
    std::string query(rest.substr(7));
    return off_main(std::move(invoke), [self, window, query]() -> Result<Json> {
      auto state = TRY(query_window(*self, window));
      if (query == "title") return Json(state.title);
      if (query == "inner_size") return Json{{"width", state.inner_width}, {"height", state.inner_height}};
      if (query == "outer_size") return Json{{"width", state.width}, {"height", state.height}};
      if (query == "inner_position" || query == "outer_position") return Json{{"x", state.x}, {"y", state.y}};
      if (query == "is_visible") return Json(state.visible);
      if (query == "is_focused") return Json(state.focused);
      if (query == "is_maximized") return Json(state.maximized);
      if (query == "is_minimized") return Json(state.minimized);
      if (query == "is_fullscreen") return Json(state.fullscreen);
      if (query == "scale_factor") return Json(state.scale_factor);
      return fail("The window query " + query + " is not known.");
    });
  }
  if (rest == "opener|open_url") {
    std::string url = text_arg(invoke, "url");
    // Runs on the calling thread; a missing "url" is passed on as "".
    auto done = open_url_externally(url);
    return done ? invoke.resolver.resolve(Json()) : invoke.resolver.reject(done.error());
  }
  if (rest == "opener|open_path" || rest == "opener|reveal_item_in_dir") {
    std::string path = text_arg(invoke, "path");
    bool reveal = rest == "opener|reveal_item_in_dir";
    return off_main(std::move(invoke), [path, reveal]() -> Result<Json> {
      TRY(reveal ? reveal_in_file_manager(path) : open_path_externally(path));
      return Json();
    });
  }
  if (rest == "dialog|open") {
    // Options may be nested under "options" or given flat.
    const Json& o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    FileDialogOptions options;
    options.title = o.value("title", "");
    options.directory = o.value("directory", false);
    options.multiple = o.value("multiple", false);
    if (o.contains("defaultPath") && o["defaultPath"].is_string()) options.default_path = o["defaultPath"].get<std::string>();
    std::string display = display_of(shell);
    return off_main(std::move(invoke), [options, display]() -> Result<Json> {
      auto paths = TRY(pick_files(options, display));
      // No paths answers null; a single pick answers the first path, and multiple answers an
      // array.
      if (paths.empty()) return Json();
      if (!options.multiple) return Json(paths.front());
      Json all = Json::array();
      for (auto& p : paths) all.push_back(p);
      return all;
    });
  }
  if (rest == "dialog|message" || rest == "dialog|ask") {
    std::string title = text_arg(invoke, "title");
    std::string message = text_arg(invoke, "message");
    bool ask = rest == "dialog|ask";
    std::string display = display_of(shell);
    return off_main(std::move(invoke), [title, message, ask, display]() -> Result<Json> {
      return Json(TRY(show_message_dialog(title, message, ask, display)));
    });
  }
  // Any prefix not matched above ends here.
  invoke.resolver.reject("The command " + name + " is not available in this build.");
}
