// The inside of the desktop shell, shared by its own files (not for other folders).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/browser_process.h"
#include "shell/cdp.h"
#include "shell/main_loop.h"
#include "shell/reply_channel.h"
#include "shell/shell.h"

struct X11Layer;

// A message waiting for a page: its JSON text and the execution context it is meant for.
struct PageMessage {
  std::string context;  // the context's unique id: a context of another renderer never matches it
  std::string json;
};

struct ContextInfo {
  std::string unique;
  std::string origin;
  std::string frame;
  bool is_default = false;
  std::string world;  // the isolated world's name, "" for the main world
};

struct IsolatedScript {
  std::string world;
  std::string source;
  std::string binding;
  std::function<void(const std::string&)> on_binding;
};

struct ViewRecord {
  std::string label;
  std::string window;
  WebViewHooks hooks;
  std::string target_id;  // empty until the browser handed the target over
  std::string session;
  bool attached = false;
  bool visible = true;
  bool muted = false;
  int top_context = 0;
  std::string top_unique;
  std::string top_origin;
  std::string url;
  bool loaded = false;
  bool navigated = false;  // sent to its own page (after the placeholder)
  bool network_enabled = false;
  std::vector<std::function<void()>> waiting;  // work for when it attaches
  std::vector<ReplySender<bool>> load_waiters;
  std::deque<PageMessage> outbox;
  bool delivering = false;
  uint64_t delivery = 0;  // counts deliveries, so that a late answer of an abandoned one is ignored
  std::chrono::steady_clock::time_point delivering_since;
  std::function<bool(const std::string&)> frame_check;
  std::vector<std::function<void(const std::string&, bool)>> frame_watchers;
  std::vector<IsolatedScript> isolated;
};

struct WindowRecord {
  std::string label;
  WindowDef def;
  std::string nonce;
  bool visible = true;
  int browser_window = 0;
  unsigned long xid = 0;
  bool sized = false;
  bool focused = false;
  int x = 0, y = 0, width = 0, height = 0;  // last bounds seen (outer)
};

enum class SessionKind { Page, Frame, Other };

struct SessionRecord {
  SessionKind kind = SessionKind::Other;
  std::string target_id;
  std::string view;  // the owning web view's label, "" for targets that are not ours
  std::unordered_map<int, ContextInfo> contexts;
};

struct PageListener {
  uint64_t id;
  std::string event;
  std::function<void(const Json&)> handler;
};

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  App* app = nullptr;
  ShellOptions options;
  MainLoop loop;
  BrowserLaunch launch;
  bool headless = false;
  std::shared_ptr<X11Layer> x11;

  mutable std::mutex mutex;  // guards everything below
  std::shared_ptr<CdpConnection> cdp;
  std::optional<SpawnedChild> browser;
  std::map<std::string, WindowRecord, std::less<>> windows;
  std::map<std::string, ViewRecord, std::less<>> views;
  std::unordered_map<std::string, SessionRecord> sessions;
  std::vector<PageListener> listeners;
  uint64_t next_listener = 1;
  std::optional<std::string> deep_link;
  // Page targets the browser handed over before we knew whose they are: target id -> session.
  std::map<std::string, std::string> unmatched_pages;
  // Targets we asked the browser for: target id -> window label.
  std::map<std::string, std::string> expected_targets;
  bool quitting = false;

  // Main thread.
  void on_event(const std::string& method, const std::string& session, Json& params);
  void on_browser_closed();
  Status ensure_browser(const std::optional<std::string>& first_app_url);
  void open_target(const std::string& label);
  void setup_page(const std::string& view_label, const std::string& session, const std::string& target_id);
  void setup_frame(const std::string& session);
  // The page's set-up is in place: find its window on the display, then load its page.
  void page_ready(const std::string& view_label);
  // Gives an unmatched page target to the window it belongs to, if any; true when it matched.
  bool match_page(const std::string& target, const std::string& session, const std::string& url);
  void on_request_paused(const std::string& session, Json& params);
  void on_binding(const std::string& session, Json& params);
  void window_destroyed(const std::string& label);
  void x11_window_found(const std::string& label, unsigned long xid);
  void on_x11_event(const struct X11Event& event);
  void fire_window_event(WindowEvent event);

  // Any thread; the caller holds `mutex`.
  ViewRecord* view_locked(std::string_view label);
  void deliver_locked(ViewRecord& view, PageMessage message);
  void flush_locked(ViewRecord& view);
  void fit_inner_size_locked(ViewRecord& view);
  bool bridge_allowed_locked(const ViewRecord& view) const;
  void emit_text_locked(std::string_view event, std::string_view payload_json);
  void emit_locked(std::optional<std::string_view> window, std::string_view event, const Json& payload);
  void call_locked(const ViewRecord& view, std::string_view method, const Json& params, CdpConnection::Answer done = {});
};

// The page address of a window definition: a front-end page under the application's origin, or
// the address as written when it names a scheme.
std::string resolve_page_url(std::string_view url);
// True when the address lies under the application's own origin.
bool is_app_origin_url(std::string_view url);
// The path of an address under the application's origin ("/index.html"), without query or fragment.
std::string app_url_path(std::string_view url);


// The page shim (window.__QUELTO__), and the name of the binding it talks through.
extern const char* const kBridgeShim;
inline constexpr const char* kBridgeBinding = "__queltoBridge";
