// The desktop shell's own commands: names "plugin:" + plugin + "|" + command, handled by the shell
// without the command table. The shell asks here whether a window's pages may call one; the same
// set is granted to the main window and the assistant window, and to no other window.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

// The event through which links that open the application later reach the page.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// True for a name of the form "plugin:<plugin>|<command>" (both parts non-empty).
bool is_plugin_command(std::string_view name);

// True when pages of `window` may call the plugin command `name`.
bool plugin_command_granted(std::string_view window, std::string_view name);

// Ok when granted, else "Command {name} not allowed by ACL".
Status check_plugin_command(std::string_view window, std::string_view name);

std::string plugin_not_allowed_sentence(std::string_view name);

// Every granted name, sorted.
std::span<const std::string_view> granted_plugin_commands();
