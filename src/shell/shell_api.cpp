// The shell's public operations and the platform side of its web views.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/diag.h"
#include "core/ids.h"
#include "core/threads.h"
#include "ipc/plugin_commands.h"
#include "shell/shell_core.h"
#include "shell/webview_platform.h"
#include "shell/x11_layer.h"

namespace {

// Maps each App to its shell through a weak pointer, so the registry never keeps a shell alive;
// the mutex guards only the map, never a shell's own state.
struct Registry {
  std::mutex mutex;
  std::map<const App*, std::weak_ptr<Shell>> shells;
};
Registry& registry() {
  // Allocated once and never deleted, so lookups made while static objects are being destroyed
  // still find a live registry.
  static Registry* r = new Registry;
  return *r;
}

// Runs on the main thread: at once when already there, else posted.
Status on_main(Shell& shell, std::function<void()> work) {
  // On the loop thread the work runs inline, before on_main returns; elsewhere it runs later, and
  // the caller sees only whether posting succeeded.
  if (shell.loop.on_loop_thread()) {
    work();
    return ok();
  }
  return shell.loop.post(std::move(work));
}

}  // namespace

Result<std::shared_ptr<Shell>> start_shell(App& app, ShellOptions options) {
  auto shell = std::make_shared<Shell>();
  shell->app = &app;
  shell->options = std::move(options);
  // An explicit display option wins over the DISPLAY variable; with neither, the display string is
  // empty.
  std::string display = shell->options.display.value_or(::getenv("DISPLAY") ? ::getenv("DISPLAY") : "");
  // A display that cannot be reached forces headless mode even when the options did not ask for
  // it, and the launch settings below follow that choice.
  shell->headless = shell->options.headless || !x11_display_reachable(display);
  shell->launch.program = shell->options.browser;
  shell->launch.profile = shell->options.profile;
  shell->launch.headless = shell->headless;
  if (!shell->headless) shell->launch.display = display;
  shell->launch.extra_flags = shell->options.extra_flags;
  // This check comes before the X11 layer is opened and before the app's hooks are replaced, so a
  // failed start leaves the app as it was.
  if (shell->launch.profile.empty()) return fail("The shell needs a browser data folder.");
  // Every callback installed below captures this weak pointer rather than the shell, so none of
  // them keeps the shell alive; each one silently does nothing once it has expired.
  std::weak_ptr<Shell> weak = shell;
  if (!shell->headless) {
    // Each X11 event is reposted to the loop so that on_x11_event runs on the main thread; the
    // pointer is locked again inside because the shell may be gone by the time the posted work
    // runs.
    auto x = open_x11_layer(display, [weak](X11Event event) {
      if (auto s = weak.lock()) (void)s->loop.post([weak, event] {
          if (auto s2 = weak.lock()) s2->on_x11_event(event);
        });
    });
    // A layer that fails to open is only reported: the shell goes on with no X11 layer, and the
    // X11 paths below are then skipped or fail.
    if (x) shell->x11 = *x;
    else diag(x.error());
  }
  // The emit hooks take the shell mutex and then call the _locked variants, which expect that lock
  // to be held already.
  app.emit = [weak](std::string_view event, const Json& payload) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->emit_locked(std::nullopt, event, payload);
    }
  };
  app.emit_text = [weak](std::string_view event, std::string_view payload_json) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->emit_text_locked(event, payload_json);
    }
  };
  app.emit_to = [weak](std::string_view window, std::string_view event, const Json& payload) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->emit_locked(window, event, payload);
    }
  };
  // The post status is discarded, so work posted after the shell has gone, or whose post fails, is
  // dropped without notice.
  app.post_to_main = [weak](std::function<void()> closure) {
    if (auto s = weak.lock()) (void)s->loop.post(std::move(closure));
  };
  {
    std::lock_guard lock(registry().mutex);
    // Registration comes last and replaces any earlier shell for the same app.
    registry().shells[&app] = shell;
  }
  return shell;
}

// Returns null both for an app that was never registered and for one whose shell has already been
// destroyed.
std::shared_ptr<Shell> shell_of(const App& app) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().shells.find(&app);
  return it == registry().shells.end() ? nullptr : it->second.lock();
}

int run_event_loop(Shell& shell) { return shell.loop.run(); }

// The connection and child are copied under the lock, and the slow steps run after it is released,
// so other threads can still take the mutex while the browser closes; quitting is set first.
void quit_shell(Shell& shell, int code) {
  std::shared_ptr<CdpConnection> cdp;
  std::optional<SpawnedChild> child;
  {
    std::lock_guard lock(shell.mutex);
    shell.quitting = true;
    cdp = shell.cdp;
    child = shell.browser;
  }
  if (cdp && !cdp->closed()) {
    (void)cdp->call_wait("Browser.close", Json::object(), {}, std::chrono::milliseconds(3000), "");
    cdp->close();
  }
  if (child) {
    // The browser ends with its pipe; one that does not is ended.
    for (int i = 0; i < 100 && ::kill(child->pid, 0) == 0; ++i) {
      int status;
      // Reaping matters here: an exited child that has not been waited for still exists as a
      // zombie and still answers kill(pid, 0), so without this the loop would run its full two
      // seconds.
      if (::waitpid(child->pid, &status, WNOHANG) == child->pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child->pid, SIGKILL);
  }
  // The loop is told to quit only after the browser has been dealt with, and it returns code from
  // run_event_loop.
  shell.loop.quit(code);
}

bool on_main_thread(const Shell& shell) { return shell.loop.on_loop_thread(); }
bool shell_is_headless(const Shell& shell) { return shell.headless; }

Status post_to_main_thread(Shell& shell, std::function<void()> closure) { return shell.loop.post(std::move(closure)); }

// The window record and its view are both stored under the label, and the view names that same
// label as its window; an empty or duplicate label fails before anything is stored.
Status build_window(Shell& shell, WindowDef def, WebViewHooks hooks) {
  if (def.label.empty()) return fail("A window needs a label.");
  std::string label = def.label;
  {
    std::lock_guard lock(shell.mutex);
    if (shell.windows.count(label)) return fail("A window labelled " + label + " is already open.");
    WindowRecord w;
    w.label = label;
    w.visible = def.visible;
    w.nonce = uuid_v4();
    w.def = std::move(def);
    ViewRecord v;
    v.label = label;
    v.window = label;
    v.muted = hooks.muted;
    v.hooks = std::move(hooks);
    shell.windows.emplace(label, std::move(w));
    shell.views.emplace(label, std::move(v));
  }
  // weak_from_this needs the shell to be owned by a shared_ptr, as start_shell arranges.
  std::weak_ptr<Shell> weak = shell.weak_from_this();
  // The target is opened on the main thread; when build_window is already running there,
  // open_target runs before this call returns.
  auto posted = on_main(shell, [weak, label] {
    if (auto s = weak.lock()) s->open_target(label);
  });
  // If posting fails, both records are removed again so that the label can be used for a new
  // window.
  if (!posted) {
    std::lock_guard lock(shell.mutex);
    shell.windows.erase(label);
    shell.views.erase(label);
    return posted;
  }
  return ok();
}

bool window_exists(const Shell& shell, std::string_view label) {
  std::lock_guard lock(shell.mutex);
  return shell.windows.find(label) != shell.windows.end();
}

std::vector<std::string> window_labels(const Shell& shell) {
  std::lock_guard lock(shell.mutex);
  std::vector<std::string> out;
  for (const auto& [label, w] : shell.windows) out.push_back(label);
  return out;
}

// An attached view with a live connection is closed through the browser; otherwise the window is
// torn down locally on the main thread through window_destroyed.
Status close_window(Shell& shell, std::string_view label) {
  std::string target;
  {
    std::lock_guard lock(shell.mutex);
    if (shell.windows.find(label) == shell.windows.end()) return fail("No window is labelled " + std::string(label) + ".");
    auto* v = shell.view_locked(label);
    if (v && v->attached && shell.cdp) target = v->target_id;
  }
  std::weak_ptr<Shell> weak = shell.weak_from_this();
  std::string l(label);
  if (target.empty()) {
    return on_main(shell, [weak, l] {
      if (auto s = weak.lock()) s->window_destroyed(l);
    });
  }
  std::lock_guard lock(shell.mutex);
  shell.cdp->call("Target.closeTarget", Json{{"targetId", target}});
  return ok();
}

// Clearing loaded makes wait_window_loaded block until the new page loads instead of returning at
// once for the old page; a view that is not attached yet is refused.
Status navigate_window(Shell& shell, std::string_view label, std::string url) {
  std::lock_guard lock(shell.mutex);
  auto* v = shell.view_locked(label);
  if (!v) return fail("No window is labelled " + std::string(label) + ".");
  if (!v->attached) return fail("The window " + std::string(label) + " is still opening.");
  v->navigated = true;
  v->loaded = false;
  shell.call_locked(*v, "Page.navigate", Json{{"url", resolve_page_url(url)}});
  return ok();
}

namespace {

// The visible flag is recorded even when no X window is known yet, and x11_window_found applies it
// once the window appears.
Status set_visible(Shell& shell, std::string_view label, bool visible) {
  unsigned long xid = 0;
  {
    std::lock_guard lock(shell.mutex);
    auto it = shell.windows.find(label);
    if (it == shell.windows.end()) return fail("No window is labelled " + std::string(label) + ".");
    it->second.visible = visible;
    xid = it->second.xid;
  }
  if (shell.x11 && xid) return x11_set_visible(*shell.x11, xid, visible);
  return ok();
}

}  // namespace

Status show_window(Shell& shell, std::string_view label) { return set_visible(shell, label, true); }
Status hide_window(Shell& shell, std::string_view label) { return set_visible(shell, label, false); }

// With a display but no X window found yet, this succeeds without changing anything; only headless
// mode reports a failure.
Status focus_window(Shell& shell, std::string_view label) {
  unsigned long xid = 0;
  {
    std::lock_guard lock(shell.mutex);
    auto it = shell.windows.find(label);
    if (it == shell.windows.end()) return fail("No window is labelled " + std::string(label) + ".");
    xid = it->second.xid;
  }
  if (shell.x11 && xid) return x11_focus(*shell.x11, xid);
  if (shell.headless) return fail("There is no display, so no window can take the keyboard focus.");
  return ok();
}

Status set_window_attention(Shell& shell, std::string_view label, bool on) {
  unsigned long xid = 0;
  {
    std::lock_guard lock(shell.mutex);
    auto it = shell.windows.find(label);
    if (it == shell.windows.end()) return fail("No window is labelled " + std::string(label) + ".");
    xid = it->second.xid;
  }
  if (!shell.x11 || !xid) return fail("There is no display, so the window cannot ask for attention.");
  return x11_set_attention(*shell.x11, xid, on);
}

// Only the bounds that were supplied are sent: a call with just a width of 640 sends bounds
// {"width": 640}, and the rest is left as it is; the call is sent without waiting for a reply.
Status set_window_bounds(Shell& shell, std::string_view label, std::optional<int> x, std::optional<int> y,
                         std::optional<int> width, std::optional<int> height) {
  std::lock_guard lock(shell.mutex);
  auto it = shell.windows.find(label);
  if (it == shell.windows.end()) return fail("No window is labelled " + std::string(label) + ".");
  // browser_window stays 0 until the browser's window id is known, and until then the window
  // counts as still opening.
  if (!shell.cdp || it->second.browser_window == 0) return fail("The window " + std::string(label) + " is still opening.");
  Json bounds = Json::object();
  if (x) bounds["left"] = *x;
  if (y) bounds["top"] = *y;
  if (width) bounds["width"] = *width;
  if (height) bounds["height"] = *height;
  shell.cdp->call("Browser.setWindowBounds", Json{{"windowId", it->second.browser_window}, {"bounds", bounds}});
  return ok();
}

// The state string is passed to the browser unchanged; this code does not check it.
Status set_window_state(Shell& shell, std::string_view label, const std::string& state) {
  std::lock_guard lock(shell.mutex);
  auto it = shell.windows.find(label);
  if (it == shell.windows.end()) return fail("No window is labelled " + std::string(label) + ".");
  if (!shell.cdp || it->second.browser_window == 0) return fail("The window " + std::string(label) + " is still opening.");
  shell.cdp->call("Browser.setWindowBounds",
                  Json{{"windowId", it->second.browser_window}, {"bounds", Json{{"windowState", state}}}});
  return ok();
}

// Returns 0 both for an unknown label and for a window whose X window has not been found.
unsigned long window_handle(const Shell& shell, std::string_view label) {
  std::lock_guard lock(shell.mutex);
  auto it = shell.windows.find(label);
  return it == shell.windows.end() ? 0 : it->second.xid;
}

// Everything is read under the lock first; the two blocking calls then run without it, each
// waiting up to limit, so the whole query can take about twice limit.
Result<WindowState> query_window(Shell& shell, std::string_view label, std::chrono::milliseconds limit) {
  std::shared_ptr<CdpConnection> cdp;
  int window_id = 0;
  std::string session;
  WindowState state;
  unsigned long xid = 0;
  {
    std::lock_guard lock(shell.mutex);
    auto it = shell.windows.find(label);
    if (it == shell.windows.end()) return fail("No window is labelled " + std::string(label) + ".");
    auto* v = shell.view_locked(label);
    cdp = shell.cdp;
    window_id = it->second.browser_window;
    session = v ? v->session : "";
    state.visible = it->second.visible;
    state.focused = it->second.focused;
    xid = it->second.xid;
  }
  if (!cdp || session.empty()) return fail("The window " + std::string(label) + " is still opening.");
  // Without a browser window id the bounds query is skipped, and the position, size and window
  // state fields stay at their defaults.
  if (window_id != 0) {
    auto bounds = cdp->call_wait("Browser.getWindowBounds", Json{{"windowId", window_id}}, {}, limit,
                                 "The browser did not tell the window's bounds in time.");
    // A failed bounds query is tolerated, while a failed page query fails the whole call.
    if (bounds) {
      const Json& b = (*bounds)["bounds"];
      state.x = b.value("left", 0);
      state.y = b.value("top", 0);
      state.width = b.value("width", 0);
      state.height = b.value("height", 0);
      // A missing windowState counts as "normal", so maximized, minimized and fullscreen all stay
      // false.
      std::string ws = b.value("windowState", "normal");
      state.maximized = ws == "maximized";
      state.minimized = ws == "minimized";
      state.fullscreen = ws == "fullscreen";
    }
  }
  auto page = cdp->call_wait(
      "Runtime.evaluate",
      Json{{"expression", "[innerWidth, innerHeight, devicePixelRatio, document.title]"}, {"returnByValue", true}},
      session, limit, "The page did not tell its size in time.");
  if (!page) return fail(page.error());
  const Json& value = (*page)["result"]["value"];
  // The page values are used only when exactly four come back; any other shape leaves the size,
  // scale and title at their defaults.
  if (value.is_array() && value.size() == 4) {
    state.inner_width = value[0].get<int>();
    state.inner_height = value[1].get<int>();
    state.scale_factor = value[2].get<double>();
    state.title = value[3].get<std::string>();
  }
  // The X window's title and mapped state replace the document title and the recorded visible
  // flag.
  if (shell.x11 && xid) {
    state.title = x11_title(*shell.x11, xid);
    if (auto mapped = x11_is_visible(*shell.x11, xid)) state.visible = *mapped;
  }
  return state;
}

// Returns at once if the view has already loaded; otherwise it queues a sender on the view and
// blocks for up to limit with the shell mutex released.
Status wait_window_loaded(Shell& shell, std::string_view label, std::chrono::milliseconds limit) {
  ReplyChannel<bool> channel;
  {
    std::lock_guard lock(shell.mutex);
    auto* v = shell.view_locked(label);
    if (!v) return fail("No window is labelled " + std::string(label) + ".");
    if (v->loaded) return ok();
    v->load_waiters.push_back(channel.sender());
  }
  if (!channel.wait(limit)) return fail("The window " + std::string(label) + " did not finish loading.");
  return ok();
}

// Ids come from an increasing counter, so two live listeners never share an id, and
// unlisten_page_events removes exactly the one given.
uint64_t listen_page_events(Shell& shell, std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(shell.mutex);
  uint64_t id = shell.next_listener++;
  shell.listeners.push_back(PageListener{id, std::move(event), std::move(handler)});
  return id;
}

// An unknown id is ignored.
void unlisten_page_events(Shell& shell, uint64_t id) {
  std::lock_guard lock(shell.mutex);
  std::erase_if(shell.listeners, [id](const PageListener& l) { return l.id == id; });
}

// Only stores the link; unlike deliver_deep_link, it emits nothing.
void set_current_deep_link(Shell& shell, std::optional<std::string> link) {
  std::lock_guard lock(shell.mutex);
  shell.deep_link = std::move(link);
}

void deliver_deep_link(Shell& shell, const std::string& link) {
  std::lock_guard lock(shell.mutex);
  shell.deep_link = link;
  // The link goes to every window, since the target is nullopt, as a one-element array.
  shell.emit_locked(std::nullopt, kDeepLinkEvent, Json::array({link}));
}

// nullopt in headless mode, whatever display the options named.
std::optional<std::string> shell_display(const Shell& shell) {
  if (shell.headless) return std::nullopt;
  return shell.launch.display;
}

// 0 when no browser process is recorded.
pid_t browser_process_id(const Shell& shell) {
  std::lock_guard lock(shell.mutex);
  return shell.browser ? shell.browser->pid : 0;
}

// ---------------------------------------------------------------------------------------------
// The window layer's side

void Shell::x11_window_found(const std::string& label, unsigned long xid) {
  // The definition and visible flag are copied under the lock, and the X11 calls below run after
  // it is released.
  WindowDef def;
  bool visible = true;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    it->second.xid = xid;
    def = it->second.def;
    visible = it->second.visible;
  }
  // The xid is stored even when it is 0, but hints are applied only with a real window and an X11
  // layer.
  if (!xid || !x11) return;
  auto& x = *x11;
  // A limit of 0 stands for no limit in that direction.
  int min_w = def.min_width ? static_cast<int>(*def.min_width) : 0;
  int min_h = def.min_height ? static_cast<int>(*def.min_height) : 0;
  int max_w = def.max_width ? static_cast<int>(*def.max_width) : 0;
  int max_h = def.max_height ? static_cast<int>(*def.max_height) : 0;
  // A fixed-size window pins both limits to its size: a definition of 800 by 600 sets min and max
  // to 800 by 600, replacing any limits that were given.
  if (!def.resizable) {
    min_w = max_w = static_cast<int>(def.width);
    min_h = max_h = static_cast<int>(def.height);
  }
  // The size limits are sent only when at least one is nonzero.
  if (min_w || min_h || max_w || max_h) (void)x11_set_size_limits(x, xid, min_w, min_h, max_w, max_h);
  if (def.skip_taskbar) (void)x11_set_skip_taskbar(x, xid, true);
  if (def.always_on_top) (void)x11_set_above(x, xid, true);
  // A hidden window is not focused; focus is applied only to a window that is shown.
  if (!visible) (void)x11_set_visible(x, xid, false);
  else if (def.focus) (void)x11_focus(x, xid);
}

// The window is found by its xid. A configure event with a new position reports Moved and
// otherwise Resized, so one that both moves and resizes reports only Moved, though all four values
// are stored; for example, from (0,0) 800×600 to (10,0) 900×600 reports Moved to (10,0) and
// records the width 900.
void Shell::on_x11_event(const X11Event& event) {
  std::string label;
  WindowEvent out;
  {
    std::lock_guard lock(mutex);
    for (auto& [l, w] : windows) {
      if (w.xid != event.window) continue;
      label = l;
      out.window = l;
      switch (event.kind) {
        case X11Event::Configured:
          if (event.x != w.x || event.y != w.y) {
            out.kind = WindowEventKind::Moved;
            out.x = event.x;
            out.y = event.y;
          } else if (event.width != w.width || event.height != w.height) {
            out.kind = WindowEventKind::Resized;
            out.width = event.width;
            out.height = event.height;
          } else {
            // Unchanged geometry returns without an event and without touching the stored values.
            return;
          }
          w.x = event.x;
          w.y = event.y;
          w.width = event.width;
          w.height = event.height;
          break;
        case X11Event::Focused: w.focused = true; out.kind = WindowEventKind::Focused; break;
        case X11Event::Unfocused: w.focused = false; out.kind = WindowEventKind::Unfocused; break;
        // Shown and Hidden update only the flag and return, so they never fire a window event.
        case X11Event::Shown: w.visible = true; return;
        case X11Event::Hidden: w.visible = false; return;
      }
    }
  }
  // The event fires outside the lock; label stays empty when no window matched, and nothing is
  // fired.
  if (!label.empty()) fire_window_event(out);
}

// ---------------------------------------------------------------------------------------------
// The platform web view

Status run_on_webview(const WebViewRef& ref, std::function<void(PlatformWebView&)> work) {
  // The target is the view label if one is given, else the window label, and an empty window
  // defaults to that label: a ref with window "main" and no view gives label "main" and window
  // "main".
  if (!ref.app) return fail("The web view has no application.");
  auto shell = shell_of(*ref.app);
  if (!shell) return fail("The window system is not running.");
  std::string label = ref.view.empty() ? ref.window : ref.view;
  std::string window = ref.window.empty() ? label : ref.window;
  std::weak_ptr<Shell> weak = shell;
  // The work is held through one shared pointer, so the posted closure and the deferred closure
  // both use it without copying it.
  auto shared = std::make_shared<std::function<void(PlatformWebView&)>>(std::move(work));
  return shell->loop.post([weak, label, window, shared]() mutable {
    auto s = weak.lock();
    if (!s) return;
    // The lock can be released before the work runs; the webview_* functions the work calls take
    // the shell mutex themselves.
    std::unique_lock lock(s->mutex);
    auto* v = s->view_locked(label);
    if (!v) return;  // gone: the work is dropped, and with it its reply sender
    // A view that is still attaching keeps the work in its waiting list; the deferred closure
    // locks the shell again because the shell may have gone by then.
    if (!v->attached) {
      v->waiting.push_back([weak, label, window, shared] {
        auto s2 = weak.lock();
        if (!s2) return;
        PlatformWebView pv{s2, window, label};
        (*shared)(pv);
      });
      return;
    }
    lock.unlock();
    PlatformWebView pv{s, window, label};
    (*shared)(pv);
  });
}

// Fails with kBrowserClosed when the view or the connection is gone; otherwise done gets the
// browser's reply as JSON text, or its error.
void webview_devtools_call(PlatformWebView& pv, const std::string& method, const std::string& params_json,
                           std::function<void(Result<std::string>)> done) {
  std::lock_guard lock(pv.shell->mutex);
  auto* v = pv.shell->view_locked(pv.view);
  if (!v || !pv.shell->cdp) {
    done(fail(kBrowserClosed));
    return;
  }
  // Chromium applies the Network domain's switches (the cache among them) only once it is enabled.
  if (method.starts_with("Network.") && method != "Network.enable" && !v->network_enabled) {
    v->network_enabled = true;
    pv.shell->cdp->call("Network.enable", Json::object(), v->session);
  }
  pv.shell->cdp->call_raw(method, params_json, v->session, [done](Result<Json> answer) {
    if (!answer) done(fail(answer.error()));
    else done(json_text(*answer));
  });
}

// Every outcome reaches done as a string: an exception gives its description, its text or
// "Uncaught"; undefined gives "null"; a value gives its JSON text, so "1+1" gives "2"; then an
// unserializable value, then the description or the bare type.
void webview_evaluate(PlatformWebView& pv, const std::string& script, std::function<void(std::string)> done) {
  std::lock_guard lock(pv.shell->mutex);
  auto* v = pv.shell->view_locked(pv.view);
  if (!v || !pv.shell->cdp) return;  // dropping `done` ends the caller's wait
  Json params = {{"expression", script}, {"returnByValue", true}};
  // When the view's top context is known, evaluation is pinned to it rather than left to the
  // session's default context.
  if (!v->top_unique.empty()) params["uniqueContextId"] = v->top_unique;
  pv.shell->cdp->call("Runtime.evaluate", params, v->session, [done](Result<Json> answer) {
    // An error is passed as the result string, so the caller cannot tell it from a value.
    if (!answer) return done(answer.error());
    const Json& r = *answer;
    if (auto ex = r.find("exceptionDetails"); ex != r.end()) {
      const Json& e = *ex;
      if (e.contains("exception") && e["exception"].contains("description"))
        return done(e["exception"]["description"].get<std::string>());
      return done(e.value("text", "Uncaught"));
    }
    const Json& result = r.contains("result") ? r["result"] : Json::object();
    std::string type = result.value("type", "");
    if (type == "undefined") return done("null");
    if (result.contains("value")) return done(json_text(result["value"]));
    if (result.contains("unserializableValue")) return done(result["unserializableValue"].get<std::string>());
    done(result.value("description", type));
  });
}

bool webview_is_visible(PlatformWebView& pv) {
  std::lock_guard lock(pv.shell->mutex);
  auto* v = pv.shell->view_locked(pv.view);
  // The view's own flag, kept apart from the window's visibility.
  return v && v->visible;
}

Status webview_set_visible(PlatformWebView& pv, bool visible) {
  std::lock_guard lock(pv.shell->mutex);
  auto* v = pv.shell->view_locked(pv.view);
  if (!v) return fail("The web view is gone.");
  v->visible = visible;
  return ok();
}

// Prefers the X window's mapped state and falls back to the recorded flag when there is no X
// window.
Result<bool> webview_window_visible(PlatformWebView& pv) {
  unsigned long xid = 0;
  bool visible = false;
  {
    std::lock_guard lock(pv.shell->mutex);
    auto it = pv.shell->windows.find(pv.window);
    if (it == pv.shell->windows.end()) return fail("The web view's window is gone.");
    xid = it->second.xid;
    visible = it->second.visible;
  }
  if (pv.shell->x11 && xid) return x11_is_visible(*pv.shell->x11, xid);
  return visible;
}

unsigned long foreground_window_handle(PlatformWebView& pv) {
  // 0 when there is no X11 layer.
  if (!pv.shell->x11) return 0;
  return x11_active_window(*pv.shell->x11);
}

void webview_set_frame_check(PlatformWebView& pv, std::function<bool(const std::string&)> check) {
  std::lock_guard lock(pv.shell->mutex);
  // A new check replaces the old one, while watchers added below accumulate.
  if (auto* v = pv.shell->view_locked(pv.view)) v->frame_check = std::move(check);
}

void webview_add_frame_watcher(PlatformWebView& pv, std::function<void(const std::string&, bool)> watcher) {
  std::lock_guard lock(pv.shell->mutex);
  if (auto* v = pv.shell->view_locked(pv.view)) v->frame_watchers.push_back(std::move(watcher));
}

void webview_set_muted(PlatformWebView& pv, bool muted) {
  std::lock_guard lock(pv.shell->mutex);
  // The view starts with the muted value from its hooks, and only this flag changes here.
  if (auto* v = pv.shell->view_locked(pv.view)) v->muted = muted;
}

bool webview_is_muted(PlatformWebView& pv) {
  std::lock_guard lock(pv.shell->mutex);
  auto* v = pv.shell->view_locked(pv.view);
  return v && v->muted;
}

// The script is always recorded on the view; it is sent to the browser only when a connection and
// a session exist.
void webview_add_isolated_script(PlatformWebView& pv, const std::string& world, const std::string& source,
                                 const std::string& binding, std::function<void(const std::string&)> on_binding) {
  std::lock_guard lock(pv.shell->mutex);
  auto* v = pv.shell->view_locked(pv.view);
  if (!v) return;
  v->isolated.push_back(IsolatedScript{world, source, binding, on_binding});
  if (!pv.shell->cdp || v->session.empty()) return;
  auto& c = *pv.shell->cdp;
  // The binding is added before the script, so the script can call it as soon as it runs.
  if (!binding.empty()) c.call("Runtime.addBinding", Json{{"name", binding}, {"executionContextName", world}}, v->session);
  c.call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", source}, {"worldName", world}, {"runImmediately", true}},
         v->session);
  // Frames already attached get it too.
  for (auto& [session, record] : pv.shell->sessions) {
    // Only frame sessions belonging to this view are updated.
    if (record.kind != SessionKind::Frame || record.view != pv.view) continue;
    if (!binding.empty()) c.call("Runtime.addBinding", Json{{"name", binding}, {"executionContextName", world}}, session);
    c.call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", source}, {"worldName", world}, {"runImmediately", true}},
           session);
  }
}

// Live shells are copied out under the registry lock, and each shell's own lock is taken only
// after that lock has been released, so the two are never held together.
void for_each_shell_world(const std::string& world, const std::string& script) {
  std::vector<std::shared_ptr<Shell>> shells;
  {
    std::lock_guard lock(registry().mutex);
    for (auto& [app, weak] : registry().shells)
      if (auto s = weak.lock()) shells.push_back(s);
  }
  for (auto& s : shells) {
    std::lock_guard lock(s->mutex);
    if (!s->cdp) continue;
    for (auto& [session, record] : s->sessions)
      for (auto& [id, ctx] : record.contexts)
        if (ctx.world == world)
          s->cdp->call("Runtime.evaluate", Json{{"expression", script}, {"contextId", id}, {"silent", true}}, session);
  }
}

// The layer pointer is copied under the lock and queried outside it; headless shells return an
// empty list.
std::vector<ShellMonitor> shell_monitors(Shell& shell) {
  std::shared_ptr<X11Layer> x11;
  {
    std::lock_guard lock(shell.mutex);
    x11 = shell.x11;
  }
  std::vector<ShellMonitor> out;
  if (!x11) return out;
  for (const MonitorInfo& m : x11_monitors(*x11)) out.push_back({m.name, m.x, m.y, m.width, m.height, m.primary});
  return out;
}
