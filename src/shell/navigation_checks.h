// Which addresses the main window's top frame and its child frames may load. The application's
// own origin is allowed; dev-server previews are not claimable yet, so every other address is
// refused.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// The ASCII serialisation of an address's origin ("https://host[:port]"), or nothing when the
// address does not parse or has no host.
std::optional<std::string> url_origin(std::string_view url);

// The top frame of the main window is about to load `url`.
bool check_main_window_navigation(std::string_view url, std::optional<std::string_view> expected_origin);

// A child frame may load `url` when its origin is `origin`, or when the preview claims accept it.
bool may_load_preview_frame(std::string_view url, std::optional<std::string_view> origin);
