// What other subsystems use of the mobile devices.
#pragma once
#include <optional>
#include <string>

struct App;

// Mobile devices are not part of this build: there is no drive door, idle watch, drive session or
// preview process.
inline void start_sim_drive_door() {}
inline void spawn_emulator_idle_thread(App&) {}
inline void stop_sim_drive(std::optional<std::string> /*device*/) {}
inline void stop_mobile_previews() {}
