/*
 * Runs DevTools calls, script evaluation and visibility changes on a web view, and turns
 * screenshots into PNG bytes. Each request is posted with run_on_webview and answered through a
 * ReplyChannel that the caller waits on with a limit from page_service_limits. The local sender is
 * released after posting, so the web-view callback holds the only one. Captures are serialised by
 * a process-wide lock. A view shown for a capture is hidden again by restore_hidden, whichever of
 * the callback or the timeout path gets there first.
 */
#include "shell/page_services.h"

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/codec.h"
#include "core/diag.h"
#include "core/guarded.h"
#include "shell/picture.h"
#include "shell/shell.h"
#include "shell/webview_platform.h"

namespace {

// One page picture at a time in the whole process.
Guarded<bool>& page_capture_lock() {
  static Guarded<bool>* lock = new Guarded<bool>;
  return *lock;
}

constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Hides the web view again when the picture made it visible; exactly once across all parties.
Status restore_hidden(PlatformWebView& pv, const std::shared_ptr<std::atomic<bool>>& restore) {
  // exchange(false) lets only the first caller through; the view is hidden only while its window
  // is not visible, and otherwise stays shown.
  if (!restore->exchange(false)) return ok();
  auto window_visible = webview_window_visible(pv);
  if (!window_visible) return fail(window_visible.error());
  if (!*window_visible) return webview_set_visible(pv, false);
  return ok();
}

}  // namespace

PageServiceLimits& page_service_limits() {
  static PageServiceLimits limits;
  return limits;
}

Result<std::string> call_devtools_method(const WebViewRef& view, const std::string& method, const std::string& params_json) {
  ReplyChannel<Result<std::string>> channel;
  auto sender = channel.sender();
  TRY(run_on_webview(view, [method, params_json, sender](PlatformWebView& pv) {
    webview_devtools_call(pv, method, params_json, [sender](Result<std::string> answer) { sender.send(std::move(answer)); });
  }));
  sender = {};
  // An empty reply means the time limit passed without an answer.
  auto reply = channel.wait(page_service_limits().devtools);
  if (!reply) return fail("WebView2 did not acknowledge the operation");
  return std::move(*reply);
}

Result<std::vector<uint8_t>> capture_page_png(const WebViewRef& view) {
  auto held = page_capture_lock().lock("The page capture lock was poisoned");
  if (!held) return fail(held.error());
  auto restore = std::make_shared<std::atomic<bool>>(false);
  ReplyChannel<Result<std::string>> channel;
  auto sender = channel.sender();
  TRY(run_on_webview(view, [sender, restore](PlatformWebView& pv) {
    // A hidden view in a visible window is refused; a hidden view in a hidden window is shown for
    // the capture and marked to be hidden again.
    if (!webview_is_visible(pv)) {
      auto window_visible = webview_window_visible(pv);
      if (!window_visible) return (void)sender.send(fail(window_visible.error()));
      if (*window_visible) return (void)sender.send(fail(kHiddenViewAccessDenied));
      if (auto shown = webview_set_visible(pv, true); !shown) return (void)sender.send(fail(shown.error()));
      restore->store(true);
    }
    // The DevTools callback can run after this lambda returns, so it keeps its own copy of the
    // web-view handle.
    auto keep = std::make_shared<PlatformWebView>(pv);
    std::pair<std::string, std::string> call = {"Page.captureScreenshot",
                                                R"({"format":"png","fromSurface":true,"captureBeyondViewport":false})"};
    // A capture_call set in the limits replaces the DevTools method and its parameters.
    if (page_service_limits().capture_call) call = page_service_limits().capture_call();
    webview_devtools_call(pv, call.first, call.second,
                          [sender, restore, keep](Result<std::string> answer) {
                            // The hide step runs on the main thread, like every web view change.
                            auto s = keep->shell;
                            (void)post_to_main_thread(*s, [sender, restore, keep, answer = std::move(answer)]() mutable {
                              auto hidden = restore_hidden(*keep, restore);
                              // The hide step runs before the answer is sent, and a capture error
                              // is reported ahead of a hide error.
                              if (!answer) return (void)sender.send(std::move(answer));
                              if (!hidden) return (void)sender.send(fail(hidden.error()));
                              sender.send(std::move(answer));
                            });
                          });
  }));
  sender = {};
  auto reply = channel.wait(page_service_limits().capture);
  // On timeout the restore is also tried on the web view; because the flag is exchanged, it does
  // nothing if the callback already restored.
  if (!reply) {
    (void)run_on_webview(view, [restore](PlatformWebView& pv) {
      if (auto hidden = restore_hidden(pv, restore); !hidden)
        diag_line("Could not restore hidden capture controller: " + hidden.error());
    });
    return fail("The page capture timed out");
  }
  if (!*reply) return fail(reply->error());
  const std::string& text = **reply;
  // The length is checked before parsing, so an oversized answer is never parsed.
  if (text.size() > kMaxCaptureAnswer) return fail("The page capture was too large");
  Json answer;
  try {
    answer = Json::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_string()) return fail("WebView2 returned no image");
  auto decoded = TRY(base64_decode(data->get_ref<const std::string&>()));
  // Only decoded data at least eight bytes long that begins with kPngSignature is returned.
  if (decoded.size() < 8 || std::memcmp(decoded.data(), kPngSignature, 8) != 0) return fail("WebView2 returned no PNG image");
  return std::vector<uint8_t>(decoded.begin(), decoded.end());
}

Status save_page_capture(const WebViewRef& view, const std::string& path) {
  auto bytes = TRY(capture_page_png(view));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("The picture file " + path + " could not be created: " + std::strerror(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is checked again after close, so failures while flushing are also reported.
  if (!out) return fail("The picture file " + path + " could not be written: " + std::strerror(errno));
  return ok();
}

// Reads cssLayoutViewport.clientWidth: {"cssLayoutViewport":{"clientWidth":1280}} gives 1280,
// while a missing field, a non-number or a width of 0.5 fails.
Result<double> page_css_width(const std::string& metrics_text) {
  Json metrics = Json::parse(metrics_text, nullptr, false);
  if (metrics.is_discarded()) return fail("The page layout answer is not JSON.");
  double width = 0;
  bool named = false;
  if (auto v = metrics.find("cssLayoutViewport"); v != metrics.end() && v->is_object()) {
    if (auto w = v->find("clientWidth"); w != v->end() && w->is_number()) {
      width = w->get<double>();
      named = true;
    }
  }
  if (!named || !(width >= 1)) return fail("WebView2 named no page width");
  return width;
}

Result<std::vector<uint8_t>> capture_page_at_css_width(const WebViewRef& view, CssRect rect, uint32_t max_width) {
  // The layout width is read before the capture and passed with the CSS rectangle to
  // cut_and_scale_picture.
  auto metrics_text = TRY(call_devtools_method(view, "Page.getLayoutMetrics", "{}"));
  double width = TRY(page_css_width(metrics_text));
  auto png = TRY(capture_page_png(view));
  return cut_and_scale_picture(png, rect, width, max_width);
}

Result<Json> evaluate_page_script(const WebViewRef& view, const std::string& script, std::chrono::milliseconds wait) {
  ReplyChannel<std::string> channel;
  auto sender = channel.sender();
  TRY(run_on_webview(view, [script, sender](PlatformWebView& pv) {
    webview_evaluate(pv, script, [sender](std::string text) { sender.send(std::move(text)); });
  }));
  sender = {};
  auto text = channel.wait(wait);
  if (!text) return fail("The page did not answer in time");
  // Parsing does not throw; text that is not JSON becomes an error.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return fail("The page returned no inspection result");
  return value;
}

Status read_webview_visibility(const WebViewRef& view, ReplySender<VisibilityReply> reply) {
  // The reply is sent from the web view's side; a failure to read the window's visibility is sent
  // in place of a result.
  return run_on_webview(view, [reply](PlatformWebView& pv) {
    WebViewVisibility out;
    out.webview_visible = webview_is_visible(pv);
    auto window = webview_window_visible(pv);
    if (!window) return (void)reply.send(fail(window.error()));
    out.window_visible = *window;
    out.foreground = foreground_window_handle(pv);
    reply.send(out);
  });
}

Status watch_frame_navigations(const WebViewRef& view, ReplySender<Status> reply, std::shared_ptr<FrameNavigationLog> log) {
  return run_on_webview(view, [reply, log](PlatformWebView& pv) {
    // Each navigation the watcher reports is appended under the log's mutex; the reply only
    // confirms that the watcher was installed.
    webview_add_frame_watcher(pv, [log](const std::string& uri, bool cancelled) {
      std::lock_guard lock(log->mutex);
      log->entries.push_back(FrameNavigation{uri, cancelled});
    });
    reply.send(ok());
  });
}

Status show_webview(const WebViewRef& view, ReplySender<Status> reply) {
  return run_on_webview(view, [reply](PlatformWebView& pv) { reply.send(webview_set_visible(pv, true)); });
}

Status set_webview_muted(const WebViewRef& view, bool muted) {
  // No reply is requested, so the returned status comes from run_on_webview alone.
  return run_on_webview(view, [muted](PlatformWebView& pv) { webview_set_muted(pv, muted); });
}
