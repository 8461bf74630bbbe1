// What other subsystems use of processes and terminals.
#pragma once

// The shared state of the activity monitor; filled when the activity monitor lands.
struct Resources {};

// The shared state of background agents that outlive their runs; filled when they land.
struct DetachedAgents {};
