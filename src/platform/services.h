// What other subsystems use of processes and terminals: starting programs in owned groups, their
// signals, finding and preparing programs, inspecting processes, owner-only files and protected
// bytes, and the shared states of the activity monitor and background agents.
#pragma once
#include "platform/child_input.h"
#include "platform/neighbours.h"
#include "platform/private_files.h"
#include "platform/process_groups.h"
#include "platform/process_info.h"
#include "platform/programs.h"
#include "platform/protect.h"
#include "platform/spawn.h"

// The shared state of the activity monitor; filled when the activity monitor lands.
struct Resources {};

// The shared state of background agents that outlive their runs; filled when they land.
struct DetachedAgents {};
