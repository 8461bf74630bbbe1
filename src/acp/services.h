// What other subsystems use of the agent protocol sessions.
#pragma once

// The shared state of protocol sessions keyed by session key; filled when the sessions land.
struct AcpSessions {};

struct App;
// Ends every protocol session. No session exists in this build, so there is nothing to end yet.
inline void stop_all_acp_sessions(App&) {}
