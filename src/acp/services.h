// What other subsystems use of the agent protocol sessions.
#pragma once

// The shared state of protocol sessions keyed by session key; filled when the sessions land.
struct AcpSessions {};
