/*
 * Decides which of the shell's own plugin commands a window's pages may call. A grant takes two
 * checks in order: the window label must be one of two fixed labels, then the full command name
 * must appear in a sorted list, found by binary search. check_plugin_command wraps the answer in a
 * Status whose failure carries the sentence from plugin_not_allowed_sentence. is_plugin_command
 * only tests the shape of a name and grants nothing.
 */
#include "ipc/plugin_commands.h"

#include <algorithm>
#include <array>

namespace {

// Sorted, so a grant is a binary search. The global-shortcut plugin is absent on purpose: the
// native side registers its shortcuts itself.
constexpr std::string_view kGranted[] = {
    // application information
    "plugin:app|app_hide",
    "plugin:app|app_show",
    "plugin:app|default_window_icon",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    // the link the application was opened with
    "plugin:deep-link|get_current",
    // native file and folder picker
    "plugin:dialog|open",
    // events between pages and the native side
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // images
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menus
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // opening links and files in other applications
    "plugin:opener|open_path",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    // paths
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // the tray
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // read-only web view queries
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // read-only window queries, dragging and the maximize toggle
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// Runs at compile time over the whole list: each name must compare strictly greater than the one
// before it, which rules out both disorder and repeats; binary_search would silently miss names
// otherwise, so the static_assert stops the build instead.
consteval bool sorted_and_unique() {
  for (size_t i = 1; i < std::size(kGranted); ++i)
    if (!(kGranted[i - 1] < kGranted[i])) return false;
  return true;
}
static_assert(sorted_and_unique(), "keep the grant list sorted and without repeats");

// Only these two exact labels pass; any other window, an empty label included, is refused every
// plugin command.
bool granted_window(std::string_view window) { return window == "main" || window == "spoc"; }

}  // namespace

bool is_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return false;
  // For "plugin:menu|new" the rest is "menu|new": the bar at 4 is above 0 and 5 is below 8, so it
  // passes; "plugin:|x" fails on bar 0, and "plugin:menu|" fails because nothing follows the bar.
  std::string_view rest = name.substr(kPrefix.size());
  size_t bar = rest.find('|');
  return bar != std::string_view::npos && bar > 0 && bar + 1 < rest.size();
}

bool plugin_command_granted(std::string_view window, std::string_view name) {
  if (!granted_window(window)) return false;
  // Matching is exact and case-sensitive over the whole name, so "plugin:window|Title" or a name
  // with a trailing space is refused.
  return std::binary_search(std::begin(kGranted), std::end(kGranted), name);
}

std::string plugin_not_allowed_sentence(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

Status check_plugin_command(std::string_view window, std::string_view name) {
  if (plugin_command_granted(window, name)) return ok();
  // The sentence names the command as given, for example "Command plugin:fs|read not allowed by
  // ACL".
  return fail(plugin_not_allowed_sentence(name));
}

// The span views the static array itself, so it stays valid for the program's whole life and keeps
// the sorted order the static_assert enforces.
std::span<const std::string_view> granted_plugin_commands() { return kGranted; }
