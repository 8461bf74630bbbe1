// Window placement on the desktop shell: the main window's queries and moves.
#pragma once
#include <memory>

#include "app/window_placement.h"
#include "shell/shell.h"

// The placement host of the shell's main window. Queries wait for the main thread, so the saves run
// off it; moves and sizes are requests that return at once.
PlacementHost placement_host(const std::shared_ptr<Shell>& shell);
