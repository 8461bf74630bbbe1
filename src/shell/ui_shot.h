// The workbench's picture of its own main interface, stored in the pictures folder.
#pragma once
#include <string>

#include "core/app.h"
#include "core/result.h"

// The work itself (on the calling thread, never the main thread): the picture file's path.
Result<std::string> ui_shot_work(App& app);
// The same on the blocking pool, waited for.
Result<std::string> take_ui_shot(App& app);
// Gives `quelto_ui_shot` its body.
Status register_ui_shot_command();
