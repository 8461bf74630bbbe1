// What other subsystems use of the built-in browser.
#pragma once

struct App;

// The built-in browser is not part of this build: there are no saved tabs to restore.
inline void restore_browser_state(App&) {}
