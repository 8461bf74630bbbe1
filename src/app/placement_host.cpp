/*
 * Adapts the shell's main window to the PlacementHost and PlacementWindow function tables. Every
 * function holds only a weak pointer, so it does not keep the shell alive, and it fails with "the
 * window is gone" once the shell is destroyed. Queries read the window state again on each call
 * and scale its logical figures to physical pixels. Moves and sizes are passed on to the shell as
 * requests.
 */
#include "app/placement_host.h"

#include <cmath>

namespace {

Result<WindowState> main_state(const std::weak_ptr<Shell>& weak) {
  auto shell = weak.lock();
  if (!shell) return fail("the window is gone");
  return query_window(*shell, "main");
}

std::vector<PlacementMonitor> monitors_of(const std::weak_ptr<Shell>& weak) {
  std::vector<PlacementMonitor> out;
  auto shell = weak.lock();
  if (!shell) return out;
  for (const ShellMonitor& m : shell_monitors(*shell))
    out.push_back({m.name, m.x, m.y, static_cast<uint32_t>(m.width), static_cast<uint32_t>(m.height), 1.0});
  return out;
}

PlacementWindow main_window_of(const std::weak_ptr<Shell>& weak) {
  PlacementWindow w;
  w.inner_size = [weak]() -> Result<PhysicalSize> {
    auto s = TRY(main_state(weak));
    // Physical size is logical size times scale, rounded: 800 at 1.25 gives 1000.
    return PhysicalSize{static_cast<uint32_t>(std::lround(s.inner_width * s.scale_factor)),
                        static_cast<uint32_t>(std::lround(s.inner_height * s.scale_factor))};
  };
  w.outer_position = [weak]() -> Result<PhysicalPosition> {
    auto s = TRY(main_state(weak));
    return PhysicalPosition{static_cast<int32_t>(std::lround(s.x * s.scale_factor)),
                            static_cast<int32_t>(std::lround(s.y * s.scale_factor))};
  };
  w.available_monitors = [weak]() -> Result<std::vector<PlacementMonitor>> { return monitors_of(weak); };
  // The monitor that holds the window's centre (the window system keeps no "current" monitor).
  w.current_monitor = [weak]() -> Result<std::optional<PlacementMonitor>> {
    auto s = TRY(main_state(weak));
    // For example, x 100 and width 800 at scale 1 give cx 500, which a monitor at x 0 with width
    // 1920 holds. The ranges are half-open, so a centre exactly on a shared edge belongs to the
    // monitor to the right or below. If no monitor holds the centre, the result is an empty
    // optional.
    double cx = (s.x + s.width / 2.0) * s.scale_factor, cy = (s.y + s.height / 2.0) * s.scale_factor;
    for (const PlacementMonitor& m : monitors_of(weak))
      if (cx >= m.x && cx < m.x + static_cast<double>(m.width) && cy >= m.y && cy < m.y + static_cast<double>(m.height))
        return std::optional<PlacementMonitor>(m);
    return std::optional<PlacementMonitor>{};
  };
  w.scale_factor = [weak]() -> Result<double> { return TRY(main_state(weak)).scale_factor; };
  w.is_maximized = [weak]() -> Result<bool> { return TRY(main_state(weak)).maximized; };
  w.set_position = [weak](double x, double y) -> Status {
    auto shell = weak.lock();
    if (!shell) return fail("the window is gone");
    // Coordinates are rounded to whole pixels, so 10.6 becomes 11; the empty width and height
    // leave the size unchanged.
    return set_window_bounds(*shell, "main", static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                             std::nullopt, std::nullopt);
  };
  w.set_size = [weak](double width, double height) -> Status {
    auto shell = weak.lock();
    if (!shell) return fail("the window is gone");
    return set_window_bounds(*shell, "main", std::nullopt, std::nullopt, static_cast<int>(std::lround(width)),
                             static_cast<int>(std::lround(height)));
  };
  w.maximize = [weak]() -> Status {
    auto shell = weak.lock();
    if (!shell) return fail("the window is gone");
    return set_window_state(*shell, "main", "maximized");
  };
  return w;
}

}  // namespace

PlacementHost placement_host(const std::shared_ptr<Shell>& shell) {
  std::weak_ptr<Shell> weak = shell;
  PlacementHost host;
  host.main_window = [weak]() -> std::optional<PlacementWindow> {
    auto alive = weak.lock();
    // The window's presence is checked only here; each returned function looks the shell up again
    // when it is called.
    if (!alive || !window_exists(*alive, "main")) return std::nullopt;
    return main_window_of(weak);
  };
  host.state_path = [] { return window_state_path(); };
  return host;
}
