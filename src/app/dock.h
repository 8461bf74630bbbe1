// The main window's marks in the task switcher: a badge count on the launcher entry and a request
// for the person's attention. Both commands always succeed: a missing main window or a failed
// request changes nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

// The desktop entry the badge belongs to: the application identifier and ".desktop".
std::string desktop_entry_name();

struct DockHost {
  std::function<bool()> main_exists;
  // Sets the badge (a count) or removes it (none) for the desktop entry.
  std::function<void(std::optional<int64_t> count, const std::string& desktop_entry)> set_badge;
  // Asks for the person's attention for the main window (the window manager's urgency hint), or
  // withdraws the request.
  std::function<void(bool on)> request_attention;
};

void set_dock_badge(const DockHost& host, int64_t count);
void set_dock_attention(const DockHost& host, bool on);

// The launcher entry's "Update" signal on the session bus (or the bus at `address`): count and
// count-visible for "application://{desktop entry}".
Status send_launcher_badge(std::optional<int64_t> count, const std::string& desktop_entry,
                           const std::optional<std::string>& address = std::nullopt);

// A badge setter that sends the launcher entry's signal on the session bus; failures are ignored.
std::function<void(std::optional<int64_t>, const std::string&)> session_bus_badge();

// Registers `set_dock_badge` and `set_dock_attention` with the host's functions.
Status register_dock_commands(DockHost host);
