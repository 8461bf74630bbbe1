// What other subsystems use of the agent door.
#pragma once

struct App;

// The agent door is not part of this build: nothing is bound.
inline void start_spoc_door(App&) {}
