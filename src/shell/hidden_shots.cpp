/*
 * Takes screenshots of HTTP and HTTPS pages in an off-screen window, and keeps leases that switch
 * a web view's HTTP cache off. shoot_page_in_hidden_window posts the window's creation to the main
 * thread and waits on two reply channels, one for the opening and one for the page load. It then
 * saves the picture and closes the window whether or not it succeeded. begin_cache_free_reload and
 * end_cache_free_reload share a process-wide map of leases keyed by random id. The cache goes off
 * with the first lease for a view label and back on when the last one ends.
 */
#include "shell/hidden_shots.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/guarded.h"
#include "core/ids.h"
#include "shell/page_services.h"
#include "shell/reply_channel.h"
#include "shell/shell.h"
#include "shell/shots.h"
#include "shell/webview_platform.h"

namespace {

struct Lease {
  WebViewRef view;
};

// Allocated once and never destroyed, so it remains usable for the whole life of the process.
Guarded<std::map<std::string, Lease>>& leases() {
  static auto* registry = new Guarded<std::map<std::string, Lease>>;
  return *registry;
}

// A lease's identity is its view label, or the window label when the view has none.
std::string label_of(const WebViewRef& view) { return view.view.empty() ? view.window : view.view; }

// The scheme of an address as the URL parser reads it (lower-cased), or the parser's error text.
Result<std::string> url_scheme(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return fail("The address could not be read.");
  // CURLU_NON_SUPPORT_SCHEME lets addresses whose schemes curl does not handle still parse, so
  // they are refused by the scheme check instead of failing in the parser.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  char* scheme = nullptr;
  code = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  std::string out = scheme;
  curl_free(scheme);
  return out;
}

}  // namespace

HiddenShotLimits& hidden_shot_limits() {
  static HiddenShotLimits limits;
  return limits;
}

std::pair<double, double> hidden_shot_size(std::optional<double> width, std::optional<double> height) {
  double w = width.value_or(1280);
  double h = height.value_or(900);
  return {std::clamp(w, 320.0, 2560.0), std::clamp(h, 320.0, 4000.0)};
}

Result<std::string> shoot_page_in_hidden_window(App& app, const std::string& address, std::optional<double> width,
                                                std::optional<double> height) {
  std::string scheme = TRY(url_scheme(address));
  if (scheme != "http" && scheme != "https") return fail("Use an HTTP or HTTPS page address");
  auto shell = shell_of(app);
  if (!shell) return fail("The window system is not running.");
  std::string label = "windows-shot-" + uuid_v4();
  auto [w, h] = hidden_shot_size(width, height);

  ReplyChannel<Status> opened;
  ReplyChannel<bool> loaded;
  auto opened_sender = opened.sender();
  auto loaded_sender = loaded.sender();
  std::weak_ptr<Shell> weak = shell;
  auto posted = post_to_main_thread(*shell, [weak, &app, label, address, w, h, opened_sender, loaded_sender] {
    auto s = weak.lock();
    if (!s) return;
    WindowDef def;
    def.label = label;
    def.url = address;
    def.title = label;
    def.width = w;
    def.height = h;
    def.x = -32000;
    def.y = -32000;
    def.focus = false;
    def.skip_taskbar = true;
    WebViewHooks hooks;
    hooks.muted = true;
    // Loads of about:blank are ignored, so only the requested page counts as loaded.
    hooks.on_page_load = [loaded_sender](const std::string& url) {
      if (url != "about:blank") loaded_sender.send(true);
    };
    if (auto built = build_window(*s, def, std::move(hooks)); !built) return (void)opened_sender.send(built);
    // Muting and the first navigation happen as the view attaches; "opened" answers then.
    auto muted = run_on_webview(WebViewRef{&app, label, label}, [opened_sender](PlatformWebView& pv) {
      webview_set_muted(pv, true);
      opened_sender.send(ok());
    });
    if (!muted) opened_sender.send(muted);
  });
  // The local senders are dropped, so only the posted closure and the hooks it installs hold
  // senders for the two channels.
  opened_sender = {};
  loaded_sender = {};
  if (!posted) return fail(posted.error());

  // The steps run in a lambda, so every early return still reaches the window close that follows
  // it.
  auto work = [&]() -> Result<std::string> {
    auto open = opened.wait(hidden_shot_limits().opened);
    if (!open) return fail("The hidden page did not open");
    if (!*open) return fail(open->error());
    if (!loaded.wait(hidden_shot_limits().loaded)) return fail("The page did not finish loading");
    if (!window_exists(*shell, label)) return fail("The hidden page closed");
    std::this_thread::sleep_for(hidden_shot_limits().settle);
    auto folder = shots_dir();
    if (!folder) return fail("Could not create screenshot directory");
    prune_day_old_files(*folder);
    auto path = (*folder / (label + ".png")).string();
    TRY(save_page_capture(WebViewRef{&app, label, label}, path));
    return path;
  };
  auto result = work();
  if (window_exists(*shell, label)) (void)close_window(*shell, label);
  return result;
}

Result<std::string> begin_cache_free_reload(const WebViewRef& view) {
  auto held = leases().lock("Reload lease lock poisoned");
  if (!held) return fail(held.error());
  auto& map = **held;
  std::string label = label_of(view);
  bool held_already = false;
  for (const auto& [id, lease] : map) held_already |= label_of(lease.view) == label;
  // Only the first lease for a label disables the cache; later ones just join the map, all while
  // the registry lock is held.
  if (!held_already) TRY(call_devtools_method(view, "Network.setCacheDisabled", R"({"cacheDisabled":true})"));
  std::string id = uuid_v4();
  map.emplace(id, Lease{view});
  return id;
}

Status end_cache_free_reload(App& app, const std::string& lease) {
  auto held = leases().lock("Reload lease lock poisoned");
  if (!held) return fail(held.error());
  auto& map = **held;
  auto it = map.find(lease);
  if (it == map.end()) return fail("Unknown preview reload lease");
  std::string label = label_of(it->second.view);
  // While another lease names the same label, ending this one leaves the cache off.
  for (const auto& [id, other] : map) {
    if (id != lease && label_of(other.view) == label) {
      map.erase(it);
      return ok();
    }
  }
  auto shell = shell_of(app);
  // The cache is switched back on only while the window still exists; the stored view gets the
  // caller's app pointer for that call.
  if (shell && window_exists(*shell, it->second.view.window)) {
    WebViewRef view = it->second.view;
    view.app = &app;
    TRY(call_devtools_method(view, "Network.setCacheDisabled", R"({"cacheDisabled":false})"));
  }
  map.erase(it);
  return ok();
}
