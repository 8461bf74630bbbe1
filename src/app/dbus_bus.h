// Connections to D-Bus for the few native signals and calls of the shell (keep-awake, the launcher
// badge). The sd-bus types stay inside the .cpp files.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

struct sd_bus;

enum class BusKind { System, Session };

// Where to connect: the system or the session bus, or an explicit address (a private bus in tests).
struct BusTarget {
  BusKind kind = BusKind::Session;
  std::optional<std::string> address;
};

struct BusDeleter {
  void operator()(sd_bus* bus) const;
};
using BusConnection = std::unique_ptr<sd_bus, BusDeleter>;

// Connects; the failure names the bus and the system's reason.
Result<BusConnection> open_bus(const BusTarget& target);
