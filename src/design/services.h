// What other subsystems use of the design tools.
#pragma once

struct App;

// The skill library is not part of this build: there is no catalogue to sync.
inline void start_skill_library_sync(App&) {}
// The design agent script server is not part of this build.
inline void start_design_script_server() {}
