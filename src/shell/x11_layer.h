// Our own X11 layer under Chromium's windows: what DevTools does not offer (hide, show, focus,
// size limits, taskbar, attention), the window's moves and resizes, and the monitors (XRandR).
// X11 headers stay in the .cpp.
#pragma once
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

struct X11Layer;

struct X11Event {
  enum Kind { Configured, Focused, Unfocused, Shown, Hidden } kind = Configured;
  unsigned long window = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

// Makes Xlib ready for several threads and installs the shell's error handler (once).
void x11_prepare();
// How many key grabs the X server has refused so far (another program holds the key).
int x11_grab_refusals();

// True when an X server answers on `display`.
bool x11_display_reachable(const std::string& display);

// Opens two connections (one for requests, one for events read on a thread of its own).
Result<std::shared_ptr<X11Layer>> open_x11_layer(const std::string& display, std::function<void(X11Event)> on_event);

// Looks for the top-level window of process `pid` titled `title`, on a thread of its own, for up to
// `limit_ms`; `found` gets its id, or 0 when none appeared. A found window is watched from then on.
void x11_find_window(X11Layer& x, pid_t pid, std::string title, std::function<void(unsigned long)> found,
                     int limit_ms = 5000);

Status x11_set_visible(X11Layer& x, unsigned long window, bool visible);
Result<bool> x11_is_visible(X11Layer& x, unsigned long window);
Status x11_focus(X11Layer& x, unsigned long window);
Status x11_set_attention(X11Layer& x, unsigned long window, bool on);
Status x11_set_skip_taskbar(X11Layer& x, unsigned long window, bool skip);
Status x11_set_above(X11Layer& x, unsigned long window, bool above);
// Size limits of the window's client area; 0 leaves a limit unset.
Status x11_set_size_limits(X11Layer& x, unsigned long window, int min_w, int min_h, int max_w, int max_h);
std::string x11_title(X11Layer& x, unsigned long window);
unsigned long x11_active_window(X11Layer& x);
std::vector<MonitorInfo> x11_monitors(X11Layer& x);
