// The six shared states, created empty and registered once at start-up.
#pragma once
#include "core/app.h"

// Registers Runs, RendererOwner, AcpSessions, Servers, Resources and DetachedAgents, in that order.
// A state that is already registered is kept. Call before the command handler is installed.
void register_shared_states(App& app);
