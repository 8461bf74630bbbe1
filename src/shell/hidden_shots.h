// Pictures of any web page in a window of its own that the person never sees, and the leases that
// keep a web view's HTTP cache off while any of them is held.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/app.h"
#include "core/result.h"

struct HiddenShotLimits {
  std::chrono::milliseconds opened{20000};
  std::chrono::milliseconds loaded{15000};
  std::chrono::milliseconds settle{700};
};
HiddenShotLimits& hidden_shot_limits();

// The window's inner size: 1280 x 900 when not given, the width held in 320..2560 and the height
// in 320..4000.
std::pair<double, double> hidden_shot_size(std::optional<double> width, std::optional<double> height);

// Takes the picture and returns the PNG file's path in the pictures folder.
Result<std::string> shoot_page_in_hidden_window(App& app, const std::string& address, std::optional<double> width,
                                                std::optional<double> height);

Result<std::string> begin_cache_free_reload(const WebViewRef& view);
Status end_cache_free_reload(App& app, const std::string& lease);
