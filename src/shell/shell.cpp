// The desktop shell over Chromium: windows by label, page targets with flat sessions, init scripts,
// the asset protocol, navigation checks, the invoke bridge and events.
#include "shell/shell.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/codec.h"
#include "core/diag.h"
#include "core/ids.h"
#include "core/threads.h"
#include "shell/plugins.h"
#include "shell/shell_core.h"
#include "shell/x11_layer.h"

namespace {

// The windows whose top page of the application's origin may call commands.
bool bridge_window(std::string_view label) { return label == "main" || label == "spoc"; }

// Title prefix of every placeholder page. page_ready searches for the X window by this prefix plus
// the window's nonce, and match_page recognises a new target by the full placeholder address.
const char* kPlaceholderPrefix = "quelto-window-";

// The placeholder holds only a title. For example, nonce "ab12" gives
// "data:text/html,<title>quelto-window-ab12</title>". The same nonce always gives the same text,
// so an attached page's address can be compared against it.
std::string placeholder_url(const std::string& nonce) {
  return "data:text/html,<title>" + std::string(kPlaceholderPrefix) + nonce + "</title>";
}

// Two kinds of request are paused at the request stage, before anything is sent, so
// on_request_paused sees them: every request under the application origin, and every Document
// request at any address.
Json fetch_patterns() {
  return Json{{"patterns",
               Json::array({Json{{"urlPattern", std::string(kAppOrigin) + "/*"}, {"requestStage", "Request"}},
                            Json{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}};
}

// Each new child target is attached and held paused until Runtime.runIfWaitingForDebugger is sent
// on its flat session id. Every path that attaches a target must therefore send that command at
// some point, or the target stays frozen.
Json auto_attach() { return Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}; }

// Runs `then` once, after `delay`, on a thread of its own, so callers post back to the loop from
// inside it. If the thread cannot start, `then` never runs and only a diagnostic is written.
void after(std::chrono::milliseconds delay, std::function<void()> then) {
  auto started = spawn_named_thread("quelto-shell-timer", [delay, then = std::move(then)] {
    std::this_thread::sleep_for(delay);
    then();
  });
  if (!started) diag("a shell timer could not start: " + started.error());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string resolve_page_url(std::string_view url) {
  // An address with one of these schemes passes unchanged; anything else is taken as a path of the
  // front end.
  for (std::string_view scheme : {"http:", "https:", "data:", "about:", "file:", "blob:", "chrome:"}) {
    if (url.starts_with(scheme)) return std::string(url);
  }
  while (url.starts_with('/')) url.remove_prefix(1);
  // Leading slashes are stripped first, so "index.html", "/spoc.html" and "//a.html" each end up
  // with exactly one slash after kAppOrigin.
  return std::string(kAppOrigin) + "/" + std::string(url);
}

bool is_app_origin_url(std::string_view url) {
  // A prefix test alone would also accept kAppOrigin followed by more host text, such as
  // ".example"; the next lines require the origin to end at that point.
  if (!url.starts_with(kAppOrigin)) return false;
  std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string app_url_path(std::string_view url) {
  // Expects an address that already passed is_app_origin_url, because the origin's length is cut
  // off without checking.
  std::string_view rest = url.substr(kAppOrigin.size());
  // For example, kAppOrigin + "/a/b.html?x#y" gives "/a/b.html", and both the bare origin and
  // kAppOrigin + "?q" give "/".
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.empty()) return "/";
  return std::string(rest);
}

// ---------------------------------------------------------------------------------------------
// Locked helpers

ViewRecord* Shell::view_locked(std::string_view label) {
  // The returned pointer stays usable only while the mutex is held and the view is not erased.
  auto it = views.find(label);
  return it == views.end() ? nullptr : &it->second;
}

void Shell::call_locked(const ViewRecord& view, std::string_view method, const Json& params, CdpConnection::Answer done) {
  if (!cdp || view.session.empty()) return;  // `done` is dropped unrun: the caller holds our lock
  cdp->call(method, params, view.session, std::move(done));
}

bool Shell::bridge_allowed_locked(const ViewRecord& view) const {
  // The bridge is open only to the top view of a "main" or "spoc" window, while a default top
  // context exists whose origin is exactly kAppOrigin. A page that navigated elsewhere, or a view
  // that is not the window's own, gets no events.
  return bridge_window(view.window) && view.label == view.window && view.top_context != 0 &&
         view.top_origin == kAppOrigin;
}

void Shell::deliver_locked(ViewRecord& view, PageMessage message) {
  // Messages queue in order, and at most one Runtime.evaluate per view is in flight at a time.
  view.outbox.push_back(std::move(message));
  // A delivery whose answer never came (its renderer went away mid-way) does not hold up the rest.
  if (view.delivering && std::chrono::steady_clock::now() - view.delivering_since > std::chrono::seconds(2)) {
    view.delivering = false;
    ++view.delivery;
  }
  flush_locked(view);
}

void Shell::flush_locked(ViewRecord& view) {
  // Nothing is sent while a batch is in flight, when the queue is empty, or before the view has a
  // session; queued messages wait for the next delivery or for the answer callback.
  if (view.delivering || view.outbox.empty() || !cdp || view.session.empty()) return;
  std::string context = view.outbox.front().context;
  // The `&&` guard turns the call into a no-op on a page where the shim has not defined the
  // delivery function.
  std::string batch = "window.__queltoDeliver&&window.__queltoDeliver([";
  bool first = true;
  // One evaluate targets one uniqueContextId, so a batch takes only the leading run of one
  // context. For example, queued contexts A, A, B send [A1, A2] now and B after A's answer.
  while (!view.outbox.empty() && view.outbox.front().context == context) {
    if (!first) batch.push_back(',');
    first = false;
    batch += view.outbox.front().json;
    view.outbox.pop_front();
  }
  batch += "])";
  view.delivering = true;
  view.delivering_since = std::chrono::steady_clock::now();
  // This number identifies the batch; the answer callback ignores it once the number has moved on.
  uint64_t delivery = ++view.delivery;
  // uniqueContextId aims the script at that exact document's context, never at a later one that
  // reuses the numeric id. `silent` keeps exceptions from being reported.
  Json params = {{"expression", std::move(batch)}, {"uniqueContextId", context}, {"silent", true}};
  std::weak_ptr<Shell> weak = weak_from_this();
  std::string label = view.label;
  // The answer's content is ignored: success and failure alike clear the flag and send the next
  // batch.
  cdp->call("Runtime.evaluate", params, view.session, [weak, label, delivery](Result<Json>) {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex);
    // The view is looked up again by label, since it may have been destroyed meanwhile.
    if (auto* v = self->view_locked(label); v && v->delivery == delivery) {
      v->delivering = false;
      self->flush_locked(*v);
    }
  });
}

void Shell::emit_locked(std::optional<std::string_view> window, std::string_view event, const Json& payload) {
  Json message = {{"k", "e"}, {"event", std::string(event)}, {"payload", payload}};
  // The message is serialised once and shared by every receiving view.
  std::string text = json_text(message);
  for (auto& [label, view] : views) {
    // With a window given, only that window's views receive the event; without one, every bridged
    // view does.
    if (window && view.window != *window) continue;
    if (!bridge_allowed_locked(view)) continue;
    // Addressed to the current top context, so it is dropped if that document is replaced before
    // delivery.
    deliver_locked(view, PageMessage{view.top_unique, text});
  }
}

void Shell::emit_text_locked(std::string_view event, std::string_view payload_json) {
  // The same message as emit_locked writes, with the payload's text placed as it is.
  std::string text = "{\"k\":\"e\",\"event\":" + json_text(Json(std::string(event))) + ",\"payload\":";
  text.append(payload_json);
  text.push_back('}');
  // Unlike emit_locked there is no window filter: every bridged view receives the event.
  for (auto& [label, view] : views) {
    if (!bridge_allowed_locked(view)) continue;
    deliver_locked(view, PageMessage{view.top_unique, text});
  }
}

// ---------------------------------------------------------------------------------------------
// The browser

Status Shell::ensure_browser(const std::optional<std::string>& first_app_url) {
  // A live connection means the browser already runs; a closed one leads to a fresh start.
  if (cdp && !cdp->closed()) return ok();
  auto running = TRY(start_browser(launch, first_app_url));
  std::weak_ptr<Shell> weak = weak_from_this();
  // Each browser event is posted to the event loop, so on_event runs there; the shell may be gone
  // by then, which the weak pointer covers.
  auto on_event = [weak](std::string method, std::string session, Json params) {
    auto self = weak.lock();
    if (!self) return;
    auto shared = std::make_shared<Json>(std::move(params));
    (void)self->loop.post([weak, method = std::move(method), session = std::move(session), shared] {
      if (auto s = weak.lock()) s->on_event(method, session, *shared);
    });
  };
  auto on_closed = [weak] {
    // A closed pipe likewise reaches on_browser_closed through the loop.
    if (auto self = weak.lock()) (void)self->loop.post([weak] {
        if (auto s = weak.lock()) s->on_browser_closed();
      });
  };
  auto connection = CdpConnection::open(running.command_fd, running.answer_fd, on_event, on_closed);
  // When the connection cannot open, both pipe ends are closed and the child is killed, so no
  // half-started browser remains.
  if (!connection) {
    ::close(running.command_fd);
    ::close(running.answer_fd);
    ::kill(running.child.pid, SIGKILL);
    return fail(connection.error());
  }
  {
    // cdp and browser change only under the lock, as every reader takes it.
    std::lock_guard lock(mutex);
    cdp = *connection;
    browser = running.child;
  }
  // Browser-level discovery and auto-attach make each new page target arrive paused as
  // Target.attachedToTarget, which on_event matches to a window or runs.
  cdp->call("Target.setDiscoverTargets", Json{{"discover", true}});
  cdp->call("Target.setAutoAttach", auto_attach());
  return ok();
}

void Shell::on_browser_closed() {
  // Labels are collected under the lock, and the windows are destroyed after it is released,
  // because window_destroyed takes the lock itself.
  std::vector<std::string> labels;
  std::optional<SpawnedChild> child;
  {
    std::lock_guard lock(mutex);
    for (auto& [label, w] : windows) labels.push_back(label);
    cdp.reset();
    child = browser;
    browser.reset();
    // Every session belonged to the closed connection.
    sessions.clear();
  }
  if (child) {
    // The child is waited for on its own thread so the loop never blocks on its exit; its pidfd is
    // closed after the wait.
    auto reaper = spawn_named_thread("quelto-browser-reap", [c = *child]() mutable {
      (void)wait_child(c);
      if (c.pidfd >= 0) ::close(c.pidfd);
    });
    (void)reaper;
  }
  // A closed pipe ends every window.
  for (const auto& label : labels) window_destroyed(label);
}

void Shell::open_target(const std::string& label) {
  std::string url;
  bool first = false;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    // The placeholder address is what a displayed window's target opens first, and match_page
    // recognises it later.
    url = placeholder_url(it->second.nonce);
    // Without a live connection, this window starts the browser.
    first = !cdp || cdp->closed();
  }
  if (first) {
    // With a display, the browser opens straight onto the placeholder; headless, it starts without
    // one and the target is created below.
    auto started = ensure_browser(headless ? std::nullopt : std::optional<std::string>(url));
    if (!started) {
      diag("the window " + label + " could not open: " + started.error());
      // A window that cannot open is removed as if destroyed, so listeners get its Destroyed
      // event.
      window_destroyed(label);
      return;
    }
  }
  if (headless) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    // The new target waits for us before it loads its page, so it can be asked for its own.
    Json params = {{"url", it == windows.end() ? url : resolve_page_url(it->second.def.url)}, {"newWindow", true}};
    if (it != windows.end()) {
      params["width"] = static_cast<int>(it->second.def.width);
      params["height"] = static_cast<int>(it->second.def.height);
    }
    std::weak_ptr<Shell> weak = weak_from_this();
    // On the loop, the answer's target id goes into expected_targets. If that target already
    // attached and waits in unmatched_pages, it is matched at once, so either order of answer and
    // attachment ends in match_page.
    cdp->call("Target.createTarget", params, {}, [weak, label](Result<Json> answer) {
      auto self = weak.lock();
      if (!self || !answer) return;
      std::string target = answer->value("targetId", "");
      (void)self->loop.post([weak, label, target] {
        auto s = weak.lock();
        if (!s) return;
        std::string session;
        {
          std::lock_guard lock(s->mutex);
          auto* v = s->view_locked(label);
          if (!v || v->attached) return;
          s->expected_targets[target] = label;
          auto it = s->unmatched_pages.find(target);
          if (it == s->unmatched_pages.end()) return;  // its attachment comes later and finds it
          session = it->second;
        }
        (void)s->match_page(target, session, "");
      });
    });
  } else if (!first) {
    // With the browser already running, a further window is handed to it on the placeholder
    // address.
    auto handed = hand_app_window_to_browser(launch, url);
    if (!handed) {
      diag("the window " + label + " could not open: " + handed.error());
      window_destroyed(label);
      return;
    }
  }
  std::weak_ptr<Shell> weak = weak_from_this();
  // Watchdog: after options.window_open_limit (20 s by default), a view that has still not
  // attached destroys its window; an attached view is left alone.
  after(options.window_open_limit, [weak, label] {
    auto self = weak.lock();
    if (!self) return;
    (void)self->loop.post([weak, label] {
      auto s = weak.lock();
      if (!s) return;
      bool late;
      {
        std::lock_guard lock(s->mutex);
        auto* v = s->view_locked(label);
        late = v && !v->attached;
      }
      if (late) {
        diag("the window " + label + " did not appear; it is given up");
        s->window_destroyed(label);
      }
    });
  });
}

void Shell::window_destroyed(const std::string& label) {
  std::vector<ReplySender<bool>> waiters;
  {
    std::lock_guard lock(mutex);
    auto w = windows.find(label);
    // An unknown label does nothing, so a second destroy, from a crash followed by the watchdog,
    // fires no second event.
    if (w == windows.end()) return;
    if (auto* v = view_locked(label)) {
      if (!v->session.empty()) sessions.erase(v->session);
      waiters = std::move(v->load_waiters);
      views.erase(label);
    }
    // Frame sessions of the view go too.
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (it->second.view == label) it = sessions.erase(it);
      else ++it;
    }
    windows.erase(w);
  }
  // Load waiters are released outside the lock without being sent an answer.
  waiters.clear();
  WindowEvent event;
  event.window = label;
  event.kind = WindowEventKind::Destroyed;
  // The event hook runs with the lock released.
  fire_window_event(event);
}

void Shell::fire_window_event(WindowEvent event) {
  // With no hook set, window events are dropped.
  if (options.on_window_event) options.on_window_event(event);
}

// ---------------------------------------------------------------------------------------------
// Targets and sessions

void Shell::setup_page(const std::string& view_label, const std::string& session, const std::string& target_id) {
  // Work queued on the view before it had a session runs once set-up is issued.
  std::vector<std::function<void()>> waiting;
  std::weak_ptr<Shell> weak = weak_from_this();
  // The page is sent to its address only once the browser has taken every set-up command: a
  // navigation that swaps the renderer process could otherwise run before the scripts arrive.
  auto pending = std::make_shared<std::atomic<int>>(1);
  auto then_navigate = [weak, view_label, pending](Result<Json>) {
    if (pending->fetch_sub(1) != 1) return;
    if (auto self = weak.lock()) (void)self->loop.post([weak, view_label] {
        if (auto s = weak.lock()) s->page_ready(view_label);
      });
  };
  {
    std::lock_guard lock(mutex);
    auto* view = view_locked(view_label);
    // With no view (destroyed) or no connection, nothing is set up and the page stays paused.
    if (!view || !cdp) return;
    view->target_id = target_id;
    view->session = session;
    view->attached = true;
    // The session maps back to this view for the events that arrive on it.
    sessions[session] = SessionRecord{SessionKind::Page, target_id, view_label, {}};
    auto& c = *cdp;
    auto counted = [&](std::string_view method, const Json& params) {
      pending->fetch_add(1);
      c.call(method, params, session, then_navigate);
    };
    counted("Page.enable", Json::object());
    counted("Page.setLifecycleEventsEnabled", Json{{"enabled", true}});
    counted("Runtime.enable", Json::object());
    // The binding's calls come back as Runtime.bindingCalled, which on_binding handles.
    counted("Runtime.addBinding", Json{{"name", kBridgeBinding}});
    counted("Page.addScriptToEvaluateOnNewDocument", Json{{"source", kBridgeShim}});
    // Builder scripts are registered after the shim, so they run after it in each new document.
    for (const auto& script : view->hooks.init_scripts) counted("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}});
    for (const auto& iso : view->isolated) {
      // Each isolated world gets its binding scoped to its world name, and its script evaluated in
      // that world.
      if (!iso.binding.empty()) counted("Runtime.addBinding", Json{{"name", iso.binding}, {"executionContextName", iso.world}});
      counted("Page.addScriptToEvaluateOnNewDocument", Json{{"source", iso.source}, {"worldName", iso.world}});
    }
    counted("Fetch.enable", fetch_patterns());
    // Frames of this page attach paused as well and receive setup_frame.
    counted("Target.setAutoAttach", auto_attach());
    // Headless targets start paused on their own page and run once the set-up is in place; on a
    // display the placeholder runs now, so that its title names the window.
    if (!headless) c.call("Runtime.runIfWaitingForDebugger", Json::object(), session);
    auto w = windows.find(view->window);
    if (w != windows.end()) {
      std::string label = w->first;
      // The target's browser window id is fetched to set its size and, with a display, its
      // position.
      c.call("Browser.getWindowForTarget", Json{{"targetId", target_id}}, {}, [weak, label](Result<Json> answer) {
        auto self = weak.lock();
        if (!self || !answer) return;
        std::lock_guard lock(self->mutex);
        auto it = self->windows.find(label);
        if (it == self->windows.end()) return;
        // A value of 0 means unknown; fit_inner_size_locked does nothing until the id is non-zero.
        it->second.browser_window = answer->value("windowId", 0);
        if (self->cdp && it->second.browser_window != 0) {
          // These are the inner sizes of the definition; fit_inner_size_locked later adds the
          // frame.
          Json bounds = {{"width", static_cast<int>(it->second.def.width)},
                         {"height", static_cast<int>(it->second.def.height)}};
          // Headless windows have no place on a screen; a position there only hides them from painting.
          if (!self->headless && it->second.def.x) bounds["left"] = static_cast<int>(*it->second.def.x);
          if (!self->headless && it->second.def.y) bounds["top"] = static_cast<int>(*it->second.def.y);
          self->cdp->call("Browser.setWindowBounds",
                          Json{{"windowId", it->second.browser_window}, {"bounds", bounds}});
        }
      });
    }
    waiting = std::move(view->waiting);
  }
  then_navigate(Json());  // the count's own start
  // Queued work runs with the lock released, after the count's start has been removed.
  for (auto& work : waiting) work();
}

void Shell::page_ready(const std::string& view_label) {
  std::string url;
  std::string nonce;
  pid_t pid = 0;
  {
    std::lock_guard lock(mutex);
    auto w = windows.find(view_label);
    if (w == windows.end()) return;
    url = resolve_page_url(w->second.def.url);
    nonce = w->second.nonce;
    // The browser's pid narrows the X window search.
    if (browser) pid = browser->pid;
  }
  // Headless targets already sit on their real address, so they are only released; navigated lets
  // the coming load count, and loaded stays false until it fires.
  if (headless) {
    std::lock_guard lock(mutex);
    auto* v = view_locked(view_label);
    if (!v || !cdp) return;
    v->navigated = true;
    v->loaded = false;
    cdp->call("Runtime.runIfWaitingForDebugger", Json::object(), v->session);
    return;
  }
  // Without an X connection, the window is navigated at once.
  if (!x11) {
    (void)navigate_window(*this, view_label, url);
    return;
  }
  // The window manager's window is found by the placeholder's title before the page replaces it.
  std::weak_ptr<Shell> weak = weak_from_this();
  // Once the placeholder's window is found, the result is posted to the loop and recorded there,
  // and only then is the page navigated, since the new page replaces the title.
  x11_find_window(*x11, pid, std::string(kPlaceholderPrefix) + nonce, [weak, view_label, url](unsigned long xid) {
    auto self = weak.lock();
    if (!self) return;
    (void)self->loop.post([weak, view_label, url, xid] {
      auto s = weak.lock();
      if (!s) return;
      s->x11_window_found(view_label, xid);
      (void)navigate_window(*s, view_label, url);
    });
  });
}

void Shell::fit_inner_size_locked(ViewRecord& view) {
  // A window's size is given as its page area; the window adds its own frame (headless ones too), which
  // the first loaded page tells by the difference of its outer and inner size.
  auto w = windows.find(view.window);
  // Runs once per window, and only after its browser window id is known. sized is set before the
  // answer comes, so a failed query is not repeated on later loads.
  if (!cdp || w == windows.end() || w->second.sized || w->second.browser_window == 0) return;
  w->second.sized = true;
  std::weak_ptr<Shell> weak = weak_from_this();
  std::string label = w->first;
  // For example, outer 820×680 and inner 800×600 give [20, 80].
  Json params = {{"expression", "[outerWidth - innerWidth, outerHeight - innerHeight]"}, {"returnByValue", true}};
  cdp->call("Runtime.evaluate", params, view.session, [weak, label](Result<Json> answer) {
    auto self = weak.lock();
    if (!self || !answer) return;
    const Json& value = (*answer)["result"]["value"];
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) return;
    std::lock_guard lock(self->mutex);
    auto it = self->windows.find(label);
    if (it == self->windows.end() || !self->cdp) return;
    // Negative differences count as 0; when both are 0, the defined size already fits.
    int dw = std::max(0, value[0].get<int>()), dh = std::max(0, value[1].get<int>());
    if (dw == 0 && dh == 0) return;
    // For example, a definition of 800×600 with [20, 80] sets bounds of 820×680.
    Json bounds = {{"width", static_cast<int>(it->second.def.width) + dw},
                   {"height", static_cast<int>(it->second.def.height) + dh}};
    self->cdp->call("Browser.setWindowBounds", Json{{"windowId", it->second.browser_window}, {"bounds", bounds}});
  });
}

bool Shell::match_page(const std::string& target, const std::string& session, const std::string& url) {
  std::string matched;
  {
    std::lock_guard lock(mutex);
    // A target id named by a createTarget answer wins; otherwise the page's address is compared
    // with each window's placeholder.
    auto expected = expected_targets.find(target);
    if (expected != expected_targets.end()) {
      matched = expected->second;
      expected_targets.erase(expected);
    }
    for (auto& [label, w] : windows) {
      if (!matched.empty()) break;
      // From the createTarget path the address is empty, so only expected_targets can match there.
      if (url == placeholder_url(w.nonce)) matched = label;
    }
    auto* v = matched.empty() ? nullptr : view_locked(matched);
    // Unmatched pages and views that are already attached are refused, and the caller handles the
    // page otherwise.
    if (!v || v->attached) return false;
    unmatched_pages.erase(target);
  }
  // setup_page takes the lock itself, so it runs after the lock is released.
  setup_page(matched, session, target);
  return true;
}

void Shell::setup_frame(const std::string& session) {
  std::lock_guard lock(mutex);
  if (!cdp) return;
  auto& c = *cdp;
  auto it = sessions.find(session);
  // The frame's record names its owning view, set when it attached; without a view, only the shim
  // and the fetch and attach settings go in.
  const ViewRecord* view = it == sessions.end() ? nullptr : view_locked(it->second.view);
  c.call("Page.enable", Json::object(), session);
  c.call("Runtime.enable", Json::object(), session);
  c.call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", kBridgeShim}}, session);
  if (view) {
    for (const auto& script : view->hooks.init_scripts)
      c.call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}}, session);
    for (const auto& iso : view->isolated) {
      if (!iso.binding.empty())
        c.call("Runtime.addBinding", Json{{"name", iso.binding}, {"executionContextName", iso.world}}, session);
      c.call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", iso.source}, {"worldName", iso.world}}, session);
    }
  }
  // Frames are not counted like pages: they are set up and released at once.
  c.call("Fetch.enable", fetch_patterns(), session);
  c.call("Target.setAutoAttach", auto_attach(), session);
  c.call("Runtime.runIfWaitingForDebugger", Json::object(), session);
}

void Shell::on_event(const std::string& method, const std::string& session, Json& params) {
  // Binding calls and paused requests go to their own handlers; everything else is handled below.
  if (method == "Runtime.bindingCalled") return on_binding(session, params);
  if (method == "Fetch.requestPaused") return on_request_paused(session, params);
  if (method == "Runtime.executionContextCreated") {
    const Json& ctx = params["context"];
    // Numeric ids repeat across renderers, and uniqueId tells contexts apart.
    int id = ctx.value("id", 0);
    ContextInfo info;
    info.unique = ctx.value("uniqueId", "");
    info.origin = ctx.value("origin", "");
    info.world = ctx.value("name", "");
    if (auto aux = ctx.find("auxData"); aux != ctx.end() && aux->is_object()) {
      info.frame = aux->value("frameId", "");
      info.is_default = aux->value("isDefault", false);
    }
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    if (it == sessions.end()) return;
    // Only the default context of the page's main frame, whose frame id equals the target id,
    // becomes the view's top context.
    if (it->second.kind == SessionKind::Page && info.is_default && info.frame == it->second.target_id) {
      if (auto* v = view_locked(it->second.view)) {
        v->top_context = id;
        v->top_unique = info.unique;
        v->top_origin = info.origin;
        // A new document: what waited for the old one can no longer reach it.
        std::erase_if(v->outbox, [&](const PageMessage& m) { return m.context != info.unique; });
        // An in-flight batch belonged to the old document. Clearing the flag and bumping the
        // number makes its answer ignored, and the queue flushes into the new context.
        v->delivering = false;
        ++v->delivery;
        flush_locked(*v);
      }
    }
    // Every context, top or not, is stored by numeric id in its session.
    it->second.contexts[id] = std::move(info);
    return;
  }
  if (method == "Runtime.executionContextDestroyed" || method == "Runtime.executionContextsCleared") {
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    if (it == sessions.end()) return;
    auto* v = it->second.kind == SessionKind::Page ? view_locked(it->second.view) : nullptr;
    if (method == "Runtime.executionContextsCleared") {
      // All contexts go at once; with no top context, bridge_allowed_locked stays false until a
      // new default context arrives.
      it->second.contexts.clear();
      if (v) {
        v->top_context = 0;
        v->top_unique.clear();
        v->top_origin.clear();
      }
    } else {
      int id = params.value("executionContextId", 0);
      std::string unique = params.value("executionContextUniqueId", "");
      auto known = it->second.contexts.find(id);
      // Ids are counted per renderer: only the context that was created under this one goes.
      if (known != it->second.contexts.end() && (unique.empty() || known->second.unique == unique))
        it->second.contexts.erase(known);
      // The view loses its top context only when the id matches and the unique id matches or is
      // absent.
      if (v && v->top_context == id && (unique.empty() || v->top_unique == unique)) {
        v->top_context = 0;
        v->top_unique.clear();
        v->top_origin.clear();
      }
    }
    return;
  }
  if (method == "Target.attachedToTarget") {
    std::string child = params.value("sessionId", "");
    const Json& info = params["targetInfo"];
    std::string type = info.value("type", "");
    std::string target = info.value("targetId", "");
    std::string url = info.value("url", "");
    // An empty parent session means the page was attached at browser level.
    if (type == "page" && session.empty()) {
      if (match_page(target, child, url)) return;
      // Not known yet: while a window of ours is still waiting for its target, the answer that
      // names it, or its real address, may still come. Such a page waits paused for a moment and
      // then runs as a page that is not ours; any other runs at once.
      {
        std::lock_guard lock(mutex);
        // Recorded with no view, so its session is known until matched.
        sessions[child] = SessionRecord{SessionKind::Other, target, "", {}};
        bool awaited = false;
        // If every view has attached, no window can claim this page, so it runs now.
        for (const auto& [label, v] : views) awaited |= !v.attached;
        if (!awaited) {
          if (cdp) cdp->call("Runtime.runIfWaitingForDebugger", Json::object(), child);
          return;
        }
        // It waits for a createTarget answer or a targetInfoChanged that names it.
        unmatched_pages[target] = child;
      }
      std::weak_ptr<Shell> weak = weak_from_this();
      // After 3 s, a page that is still unmatched is released as a page that is not ours.
      after(std::chrono::milliseconds(3000), [weak, target] {
        auto self = weak.lock();
        if (!self) return;
        (void)self->loop.post([weak, target] {
          auto s = weak.lock();
          if (!s) return;
          std::lock_guard lock(s->mutex);
          auto it = s->unmatched_pages.find(target);
          if (it == s->unmatched_pages.end()) return;
          if (s->cdp) s->cdp->call("Runtime.runIfWaitingForDebugger", Json::object(), it->second);
          s->unmatched_pages.erase(it);
        });
      });
      return;
    } else if (type == "iframe") {
      bool ours = false;
      {
        std::lock_guard lock(mutex);
        auto parent = sessions.find(session);
        // The parent session's view owns the frame; frames under pages with no view get an empty
        // owner and are simply released.
        std::string owner = parent == sessions.end() ? "" : parent->second.view;
        sessions[child] = SessionRecord{SessionKind::Frame, target, owner, {}};
        ours = !owner.empty();
      }
      if (ours) return setup_frame(child);
    }
    // Other target types and frames without an owner are released at once.
    std::lock_guard lock(mutex);
    if (cdp) cdp->call("Runtime.runIfWaitingForDebugger", Json::object(), child);
    return;
  }
  if (method == "Target.targetInfoChanged") {
    const Json& info = params["targetInfo"];
    std::string target = info.value("targetId", "");
    std::string child;
    {
      std::lock_guard lock(mutex);
      auto it = unmatched_pages.find(target);
      // Only pages that are still waiting matter; their new address may be a window's placeholder.
      if (it == unmatched_pages.end()) return;
      child = it->second;
    }
    (void)match_page(target, child, info.value("url", ""));
    return;
  }
  if (method == "Target.detachedFromTarget") {
    std::lock_guard lock(mutex);
    sessions.erase(params.value("sessionId", ""));
    return;
  }
  if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
    // Only a view whose label equals its window ends that window.
    std::string target = params.value("targetId", "");
    std::string label;
    {
      std::lock_guard lock(mutex);
      for (auto& [l, v] : views)
        if (v.target_id == target && v.label == v.window) label = l;
    }
    if (!label.empty()) window_destroyed(label);
    return;
  }
  if (method == "Page.frameNavigated") {
    const Json& frame = params["frame"];
    // Child frames carry a parentId; only the main frame's address is kept, with its fragment
    // appended.
    if (frame.contains("parentId")) return;
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    if (it == sessions.end() || it->second.kind != SessionKind::Page) return;
    if (auto* v = view_locked(it->second.view)) v->url = frame.value("url", "") + frame.value("urlFragment", "");
    return;
  }
  if (method == "Page.frameStartedLoading") {
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    if (it == sessions.end() || it->second.kind != SessionKind::Page) return;
    // Only the main frame starting a load clears loaded.
    if (params.value("frameId", "") != it->second.target_id) return;
    if (auto* v = view_locked(it->second.view)) v->loaded = false;
    return;
  }
  if (method == "Page.loadEventFired") {
    std::function<void(const std::string&)> hook;
    std::string url;
    std::vector<ReplySender<bool>> waiters;
    {
      std::lock_guard lock(mutex);
      auto it = sessions.find(session);
      if (it == sessions.end() || it->second.kind != SessionKind::Page) return;
      auto* v = view_locked(it->second.view);
      // Loads are ignored until the view is marked navigated.
      if (!v || !v->navigated) return;
      url = v->url;
      // The placeholder's own load is not a page load.
      if (url.starts_with("data:text/html,<title>quelto-window-")) return;
      v->loaded = true;
      waiters = std::move(v->load_waiters);
      hook = v->hooks.on_page_load;
      // The first real load also fits the window to its inner size.
      fit_inner_size_locked(*v);
    }
    // Waiters are answered true and the hook runs, both outside the lock; loads of about:blank do
    // not reach the hook.
    for (auto& w : waiters) w.send(true);
    if (hook && url != "about:blank") hook(url);
    return;
  }
}
