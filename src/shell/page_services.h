// Page services: work against one web view from any thread but the main thread, with the answer
// back as a value or an error sentence. Each posts its work to the main thread and waits on a
// single-use reply channel with a time-out.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/reply_channel.h"

// The waits; parameters so that tests need not wait them out.
struct PageServiceLimits {
  std::chrono::milliseconds devtools{5000};
  std::chrono::milliseconds capture{20000};
  // The DevTools call that takes a page picture: method and parameters. Empty: the screenshot
  // call. Tests put in a call that fails or never answers.
  std::function<std::pair<std::string, std::string>()> capture_call;
};
PageServiceLimits& page_service_limits();

inline constexpr size_t kMaxCaptureAnswer = 100663296;  // 96 MiB

// Access-denied text for a web view hidden inside a visible window.
inline constexpr const char* kHiddenViewAccessDenied =
    "Access is denied: the web view is hidden inside a visible window and is not shown for a picture.";

struct CssRect {
  double x = 0, y = 0, width = 0, height = 0;
};

Result<std::string> call_devtools_method(const WebViewRef& view, const std::string& method, const std::string& params_json);
Result<std::vector<uint8_t>> capture_page_png(const WebViewRef& view);
Status save_page_capture(const WebViewRef& view, const std::string& path);
Result<std::vector<uint8_t>> capture_page_at_css_width(const WebViewRef& view, CssRect rect, uint32_t max_width);
// The page's CSS layout width from a Page.getLayoutMetrics answer.
Result<double> page_css_width(const std::string& metrics_json);
Result<Json> evaluate_page_script(const WebViewRef& view, const std::string& script, std::chrono::milliseconds wait);

struct WebViewVisibility {
  bool webview_visible = false;
  bool window_visible = false;
  unsigned long foreground = 0;
};
using VisibilityReply = Result<WebViewVisibility>;
Status read_webview_visibility(const WebViewRef& view, ReplySender<VisibilityReply> reply);

struct FrameNavigation {
  std::string uri;
  bool cancel = false;
};
struct FrameNavigationLog {
  std::mutex mutex;
  std::vector<FrameNavigation> entries;
};
Status watch_frame_navigations(const WebViewRef& view, ReplySender<Status> reply, std::shared_ptr<FrameNavigationLog> log);
Status show_webview(const WebViewRef& view, ReplySender<Status> reply);
Status set_webview_muted(const WebViewRef& view, bool muted);
