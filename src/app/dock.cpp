/*
 * Turns badge and attention requests into calls on the host's functions, and also sends the
 * launcher badge itself over the session bus. Both command handlers capture their own copy of the
 * DockHost and go through set_dock_badge and set_dock_attention. Those two do nothing when no main
 * window exists or the needed function is unset. send_launcher_badge keeps one process-wide
 * connection behind a mutex and replaces it when it has closed or when the address differs from
 * the last one.
 */
#include "app/dock.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/dbus_bus.h"
#include "core/paths.h"
#include "ipc/command.h"

namespace {

constexpr const char* kLauncherPath = "/com/brenikwrenfold/quelto/LauncherEntry";

}  // namespace

std::string desktop_entry_name() { return fmt::format("{}.desktop", kAppIdentifier); }

void set_dock_badge(const DockHost& host, int64_t count) {
  if (!host.main_exists || !host.main_exists()) return;
  if (!host.set_badge) return;
  // A count of zero or below removes the badge: 0 or -3 passes nullopt, while 7 passes 7.
  host.set_badge(count > 0 ? std::optional(count) : std::nullopt, desktop_entry_name());
}

void set_dock_attention(const DockHost& host, bool on) {
  if (!host.main_exists || !host.main_exists()) return;
  if (host.request_attention) host.request_attention(on);
}

Status send_launcher_badge(std::optional<int64_t> count, const std::string& desktop_entry,
                           const std::optional<std::string>& address) {
  // One connection per bus address, kept; the commands run one at a time but guard it anyway.
  static std::mutex mutex;
  static std::optional<std::string> connected_to;
  static BusConnection bus;
  std::lock_guard lock(mutex);
  if (!bus || !sd_bus_is_open(bus.get()) || connected_to != address) {
    bus.reset();
    // On failure the old connection is already gone, so the next call tries to connect again.
    auto opened = TRY(open_bus(BusTarget{BusKind::Session, address}));
    bus = std::move(opened);
    connected_to = address;
  }
  std::string uri = "application://" + desktop_entry;
  // With no count this sends count 0 and count-visible false, which hides the badge; a count of 5
  // sends 5 and true.
  int r = sd_bus_emit_signal(bus.get(), kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update", "sa{sv}",
                             uri.c_str(), 2, "count", "x", count.value_or(0), "count-visible", "b",
                             count.has_value() ? 1 : 0);
  // Flushing sends the signal out before the function returns, so a write error shows up in r
  // here.
  if (r >= 0) r = sd_bus_flush(bus.get());
  if (r < 0) return fail(std::string("The badge could not be sent: ") + std::strerror(-r) + ".");
  return ok();
}

std::function<void(std::optional<int64_t>, const std::string&)> session_bus_badge() {
  // The status is dropped, so a missing session bus leaves the badge as it was and reports
  // nothing.
  return [](std::optional<int64_t> count, const std::string& entry) { (void)send_launcher_badge(count, entry); };
}

Status register_dock_commands(DockHost host) {
  TRY(register_command("set_dock_badge", [host](const CommandArgs& args) -> Result<Json> {
    set_dock_badge(host, args.integer("count"));
    return Json(nullptr);
  }));
  TRY(register_command("set_dock_attention", [host](const CommandArgs& args) -> Result<Json> {
    set_dock_attention(host, args.flag("on"));
    return Json(nullptr);
  }));
  return ok();
}
