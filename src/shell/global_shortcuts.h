// Global shortcuts on the X display: XGrabKey on the root window (also with Caps Lock and Num Lock
// held), detectable auto-repeat (a held key repeats presses, not press-release pairs). A grab that
// another program holds is a registration failure.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

struct GlobalShortcuts;

// `handler` gets the shortcut as registered and true for a press, false for a release; it runs on
// the shortcuts' own thread.
Result<std::shared_ptr<GlobalShortcuts>> open_global_shortcuts(
    const std::string& display, std::function<void(const std::string& shortcut, bool pressed)> handler);
// "ctrl+alt+space", "ctrl+shift+f5", ...
Status register_shortcut(GlobalShortcuts& shortcuts, const std::string& shortcut);
Status unregister_shortcut(GlobalShortcuts& shortcuts, const std::string& shortcut);
