// The main window's web view set-up: the preview frame check, and the handling of context menus
// and browser keys. Chromium offers no call to edit its context menu entry by entry or to switch
// its accelerator keys off, so an isolated-world listener in every frame keeps or suppresses the
// whole menu by the decision below and stops the browser's own keys (preventDefault) while the
// page's listeners still see them. Ctrl+W cannot be stopped that way and closes the window.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"

struct MenuEntry {
  std::string name;
  bool separator = false;
};

// Which top-level entries survive, in menu order.
std::vector<bool> choose_shell_menu_items(const std::vector<MenuEntry>& entries, bool editable);

// The top-level entries the browser's menu offers for a target.
std::vector<MenuEntry> browser_menu_for(bool editable, bool selection, bool link, bool image);

// The records gathered since the last take (empty when the log was off); the log stays on with an
// empty list (true) or goes off (false).
Json take_webview_input_log(bool keep_recording);

Status install_preview_frame_check(const WebViewRef& view, std::optional<std::string> origin);
Status install_menu_and_key_handling(const WebViewRef& view);
