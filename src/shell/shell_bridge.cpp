// The invoke bridge and the asset protocol: binding calls from pages, and the requests that the
// browser pauses for us (the application's origin, and every document for the navigation checks).
#include <nlohmann/json.hpp>

#include "core/codec.h"
#include "core/diag.h"
#include "shell/plugins.h"
#include "shell/shell_core.h"

namespace {

// The error a refused invoke gets back, so that its promise still settles.
constexpr const char* kRefusedCaller =
    "This page may not call the workbench's commands; only the workbench's own windows can.";

}  // namespace

// Top-frame documents are checked with the view's on_navigation hook, child-frame documents with
// frame_check and reported to the frame watchers; other requests skip the checks. Allowed requests
// outside the app origin continue, and app-origin requests are answered from the assets.
void Shell::on_request_paused(const std::string& session, Json& params) {
  std::string request_id = params.value("requestId", "");
  const Json& request = params["request"];
  std::string url = request.value("url", "");
  std::string frame = params.value("frameId", "");
  bool document = params.value("resourceType", "") == "Document";

  std::function<bool(const std::string&)> check;
  std::vector<std::function<void(const std::string&, bool)>> watchers;
  bool top = false;
  {
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    if (it != sessions.end()) {
      if (auto* v = view_locked(it->second.view)) {
        // A frame counts as the top one only in a page session, when its frame id equals the
        // session's target id.
        top = it->second.kind == SessionKind::Page && frame == it->second.target_id;
        if (document) {
          if (top) {
            check = v->hooks.on_navigation;
          } else {
            check = v->frame_check;
            watchers = v->frame_watchers;
          }
        }
      }
    }
  }
  bool allowed = true;
  // The check and the watchers run outside the lock; without a check, or for a non-document
  // request, the request is allowed.
  if (document && check) allowed = check(url);
  for (auto& watch : watchers) watch(url, !allowed);

  std::lock_guard lock(mutex);
  // With no connection left, the paused request gets no answer at all.
  if (!cdp) return;
  if (!allowed) {
    // A refused child frame shows the browser's blocked page. A refused top-frame navigation is
    // aborted instead, which keeps the current page: a blocked page there would replace the whole
    // front end.
    const char* reason = top ? "Aborted" : "BlockedByClient";
    cdp->call("Fetch.failRequest", Json{{"requestId", request_id}, {"errorReason", reason}}, session);
    return;
  }
  if (!is_app_origin_url(url)) {
    cdp->call("Fetch.continueRequest", Json{{"requestId", request_id}}, session);
    return;
  }
  std::optional<ServedAsset> asset;
  // A missing assets callback, or one that returns nothing, gives the 404 reply.
  if (options.assets) asset = options.assets(app_url_path(url));
  Json answer = {{"requestId", request_id}};
  if (asset) {
    answer["responseCode"] = 200;
    answer["responseHeaders"] = Json::array({Json{{"name", "Content-Type"}, {"value", asset->content_type}},
                                             Json{{"name", "Cache-Control"}, {"value", "no-cache"}}});
    // Fetch.fulfillRequest takes its body as base64.
    answer["body"] = base64_encode(asset->bytes);
  } else {
    answer["responseCode"] = 404;
    answer["responseHeaders"] = Json::array({Json{{"name", "Content-Type"}, {"value", "text/plain"}}});
    answer["body"] = base64_encode("no such file in this build");
  }
  cdp->call("Fetch.fulfillRequest", answer, session);
}

// Calls on other binding names go to the isolated script whose binding and world match the calling
// context, and the last match wins. The bridge binding carries JSON whose k field chooses "e" for
// an event or "i" for an invoke.
void Shell::on_binding(const std::string& session, Json& params) {
  std::string name = params.value("name", "");
  int context = params.value("executionContextId", 0);
  std::string payload = params.value("payload", "");

  if (name != kBridgeBinding) {
    // A binding of an isolated-world script of ours.
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex);
      auto it = sessions.find(session);
      if (it == sessions.end()) return;
      auto* v = view_locked(it->second.view);
      if (!v) return;
      auto ctx = it->second.contexts.find(context);
      for (const auto& iso : v->isolated)
        if (iso.binding == name && ctx != it->second.contexts.end() && ctx->second.world == iso.world)
          handler = iso.on_binding;
    }
    if (handler) handler(payload);
    return;
  }

  // Parsing does not throw; a malformed payload or one that is not an object is dropped without a
  // reply.
  Json message = Json::parse(payload, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  std::string kind = message.value("k", "");

  std::string view_label;
  std::string window_label;
  std::string unique;
  bool allowed = false;
  {
    std::lock_guard lock(mutex);
    auto it = sessions.find(session);
    if (it == sessions.end()) return;
    // Only page sessions can pass the bridge check, so calls from frame sessions are never
    // allowed.
    auto* v = it->second.kind == SessionKind::Page ? view_locked(it->second.view) : nullptr;
    auto ctx = it->second.contexts.find(context);
    if (ctx != it->second.contexts.end()) unique = ctx->second.unique;
    if (v && ctx != it->second.contexts.end()) {
      view_label = v->label;
      window_label = v->window;
      // The caller is the top frame's own page: its context is the view's top context, and that
      // context was made for the top frame in the application's origin.
      const ContextInfo& info = ctx->second;
      allowed = bridge_allowed_locked(*v) && context == v->top_context && info.unique == v->top_unique &&
                info.is_default && info.frame == it->second.target_id && info.origin == kAppOrigin;
    }
    // Only invokes get the refusal reply; refused events and other kinds are dropped at the check
    // below.
    if (!allowed && kind == "i") {
      // Refused callers still get an answer, so their promise does not hang.
      Json answer = {{"k", "r"}, {"id", message.value("id", 0)}, {"err", kRefusedCaller}};
      if (cdp) {
        // The reply reaches the page through its deliver function, if it has one, as an array of
        // one message.
        Json call = {{"expression", "window.__queltoDeliver&&window.__queltoDeliver([" + json_text(answer) + "])"},
                     {"silent", true}};
        if (!unique.empty()) call["uniqueContextId"] = unique;
        else call["contextId"] = context;
        cdp->call("Runtime.evaluate", call, session);
      }
      return;
    }
  }
  if (!allowed) return;

  // Matching listeners are copied and the event is emitted to every window under the lock, and
  // then the listeners run outside it.
  if (kind == "e") {
    std::string event = message.value("event", "");
    if (event.empty()) return;
    Json event_payload = message.contains("payload") ? message["payload"] : Json();
    std::vector<std::function<void(const Json&)>> handlers;
    {
      std::lock_guard lock(mutex);
      for (const auto& l : listeners)
        if (l.event == event) handlers.push_back(l.handler);
      emit_locked(std::nullopt, event, event_payload);
    }
    for (auto& h : handlers) h(event_payload);
    return;
  }
  if (kind != "i") return;

  auto id_it = message.find("id");
  // An id that is missing or not an unsigned integer drops the call with no reply.
  if (id_it == message.end() || !id_it->is_number_unsigned()) return;
  uint64_t id = id_it->get<uint64_t>();
  std::string command = message.value("cmd", "");

  std::weak_ptr<Shell> weak = weak_from_this();
  // A reply is delivered only while the view still has the top context that asked, so an answer to
  // a page that has since navigated away is dropped.
  Resolver resolver([weak, view_label, unique, id](Result<Json> answer) {
    auto self = weak.lock();
    if (!self) return;
    Json reply = {{"k", "r"}, {"id", id}};
    if (answer) reply["ok"] = std::move(*answer);
    else reply["err"] = std::move(answer.error());
    std::lock_guard lock(self->mutex);
    auto* v = self->view_locked(view_label);
    if (!v || v->top_unique != unique) return;  // the page that asked has gone
    self->deliver_locked(*v, PageMessage{unique, json_text(reply)});
  });

  Invoke invoke;
  invoke.name = command;
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
    std::vector<uint8_t> raw;
    raw.reserve(bytes->size());
    // Elements that are not unsigned become 0, and larger values are cut to a byte: 300 becomes
    // 44.
    for (const auto& b : *bytes) raw.push_back(b.is_number_unsigned() ? static_cast<uint8_t>(b.get<unsigned>()) : 0);
    invoke.args = std::move(raw);
  } else {
    auto args = message.find("args");
    invoke.args = args == message.end() ? Json::object() : std::move(*args);
  }
  invoke.view = WebViewRef{app, window_label, view_label};
  invoke.resolver = resolver;

  // Commands starting with "plugin:" go to the plugin handler and never reach on_invoke.
  if (command.starts_with("plugin:")) {
    handle_plugin_command(*this, std::move(invoke));
    return;
  }
  // A command that on_invoke does not take, or any command when it is unset, is rejected as not
  // found unless it has already been answered.
  bool known = options.on_invoke && options.on_invoke(std::move(invoke));
  if (!known && !resolver.answered()) resolver.reject("Command " + command + " not found");
}
