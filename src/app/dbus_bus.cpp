/*
 * Opens an sd-bus connection to the system or session bus, either the default one or a given
 * address, and returns it in a handle whose deleter flushes, closes and unreferences it.
 */
#include "app/dbus_bus.h"

#include <systemd/sd-bus.h>

#include <cstring>

void BusDeleter::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

Result<BusConnection> open_bus(const BusTarget& target) {
  sd_bus* bus = nullptr;
  const char* which = target.kind == BusKind::System ? "system" : "session";
  int r = 0;
  if (target.address) {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, target.address->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  } else {
    r = target.kind == BusKind::System ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  }
  // sd-bus reports errors as negative errno values, hence -r for strerror; a bus created before a
  // later step failed is unreferenced first.
  if (r < 0) {
    if (bus) sd_bus_unref(bus);
    return fail(std::string("The ") + which + " bus could not be reached: " + std::strerror(-r) + ".");
  }
  return BusConnection(bus);
}
