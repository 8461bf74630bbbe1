// The shell's own "plugin:" commands (events, window queries, opener, dialog, deep link), answered
// by the shell itself; a name that the windows are not granted is refused as not allowed.
#pragma once
#include <string_view>

#include "ipc/invoke.h"

class Shell;

// Answers one "plugin:" call (on the main thread; slow work moves to a thread of its own).
void handle_plugin_command(Shell& shell, Invoke invoke);
