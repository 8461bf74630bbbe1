/*
 * Saves and restores the main window's placement as JSON. Saving reads size, position, monitor and
 * scale from the window, drops implausible sizes and unchanged records, and writes through the
 * store. Restoring reads the file, checks that it is restorable, and places the window in two
 * steps. restore_pending stays set from the first step until the delayed end of the second, which
 * holds saves off. The file keeps physical pixels plus an offset on a named monitor, which are
 * turned into logical units against the saved scale when applied.
 */
#include "app/window_placement.h"

#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "core/json_read.h"
#include "core/json_store.h"
#include "core/paths.h"

namespace fs = std::filesystem;
namespace jr = json_read;

namespace {

constexpr const char* kNoWindowState = "QUELTO_NO_WINDOW_STATE";

// Built once and reused. Width, height, x and y must be present; the other six take their defaults
// when absent.
jr::Schema<Geometry> geometry_schema() {
  static const auto schema = jr::record<Geometry>("Geometry", {
                                                                  jr::required<&Geometry::width>("width"),
                                                                  jr::required<&Geometry::height>("height"),
                                                                  jr::required<&Geometry::x>("x"),
                                                                  jr::required<&Geometry::y>("y"),
                                                                  jr::defaulted<&Geometry::scale>("scale"),
                                                                  jr::defaulted<&Geometry::maximized>("maximized"),
                                                                  jr::defaulted<&Geometry::owner>("owner"),
                                                                  jr::defaulted<&Geometry::monitor>("monitor"),
                                                                  jr::defaulted<&Geometry::monitor_x>("monitor_x"),
                                                                  jr::defaulted<&Geometry::monitor_y>("monitor_y"),
                                                              });
  return schema;
}

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Each failure (no path, unreadable file, no parse, or a record that is not restorable) yields
// nothing, so both restore steps treat them alike.
std::optional<Geometry> read_saved(const PlacementHost& host) {
  auto path = host.state_path ? host.state_path() : std::nullopt;
  if (!path) return std::nullopt;
  auto text = read_json_file(*path);
  if (!text) return std::nullopt;
  auto geometry = parse_geometry(*text);
  if (!geometry || !restorable(*geometry)) return std::nullopt;
  return geometry;
}

}  // namespace

std::string geometry_text(const Geometry& g) {
  Json out = Json::object();
  out["width"] = g.width;
  out["height"] = g.height;
  out["x"] = g.x;
  out["y"] = g.y;
  out["scale"] = or_null(g.scale);
  out["maximized"] = or_null(g.maximized);
  out["owner"] = or_null(g.owner);
  out["monitor"] = or_null(g.monitor);
  out["monitor_x"] = or_null(g.monitor_x);
  out["monitor_y"] = or_null(g.monitor_y);
  return json_text(out);
}

std::optional<Geometry> parse_geometry(std::string_view text) {
  auto read = jr::read_text(text, geometry_schema());
  if (!read) return std::nullopt;
  return *read;
}

std::optional<fs::path> window_state_path() {
  auto folder = app_data_dir();
  if (!folder) return std::nullopt;
  // The folder is created here so that a later write has somewhere to go. If that fails, no path
  // is given and nothing is saved.
  if (!create_folder_all(*folder)) return std::nullopt;
  return *folder / kWindowStateFile;
}

void run_later_on_thread(std::chrono::milliseconds delay, std::function<void()> step) {
  try {
    // The thread is detached, so the step may run after the caller returns, and it owns its
    // captures by value.
    std::thread([delay, step = std::move(step)] {
      std::this_thread::sleep_for(delay);
      step();
    }).detach();
  } catch (...) {
    // No thread: run the step at once, so the restore does not stay pending for good.
    step();
  }
}

std::atomic<bool>& restore_pending() {
  static std::atomic<bool> pending{false};
  return pending;
}

bool placement_may_save() { return !env_flag(kNoWindowState) && !restore_pending().load(); }

double usable_scale(std::optional<double> scale) {
  if (!scale || !std::isfinite(*scale) || *scale <= 0) return 1.0;
  return *scale;
}

void save_window_geometry(const PlacementWindow& window, LastSavedGeometry& last_saved,
                          const std::optional<fs::path>& path) {
  auto size = window.inner_size();
  auto position = window.outer_position();
  // Without size or position there is nothing to save. A failed monitor, scale or maximized query
  // only leaves that field empty or false.
  if (!size || !position) return;
  std::optional<PlacementMonitor> monitor;
  if (auto current = window.current_monitor(); current) monitor = *current;
  std::optional<double> scale;
  if (auto factor = window.scale_factor(); factor) scale = *factor;
  bool maximized = false;
  if (auto max = window.is_maximized(); max) maximized = *max;

  Geometry g;
  g.width = size->width;
  g.height = size->height;
  g.x = position->x;
  g.y = position->y;
  g.scale = scale;
  g.maximized = maximized;
  g.owner = "main";
  if (monitor) {
    g.monitor = monitor->name;
    // Widened to 64 bits before subtracting so the offset cannot overflow there. Example: a window
    // at x 1930 on a monitor at 1920 gives monitor_x 10.
    g.monitor_x = static_cast<int32_t>(static_cast<int64_t>(g.x) - monitor->x);
    g.monitor_y = static_cast<int32_t>(static_cast<int64_t>(g.y) - monitor->y);
  }
  // The same bounds restorable applies, so nothing is written that a restore would refuse.
  if (g.width < 400 || g.width > 19999 || g.height < 300 || g.height > 19999) return;
  {
    // The lock covers only the comparison and update, not the file write. A failed lock skips the
    // save.
    auto held = last_saved.lock();
    if (!held) return;
    // Equal records are skipped, so repeated move events with no change write nothing.
    if (**held == g) return;
    **held = g;
  }
  if (!path) return;
  // Whole through the store (temporary file and rename): a cut write never loses the placement.
  (void)write_json_file(*path, geometry_text(g));
}

bool restorable(const Geometry& g) {
  // Ownerless records of exactly these two sizes are refused. Records from save_window_geometry
  // always carry owner "main", so this rule does not apply to them.
  if (!g.owner && ((g.width == 420 && g.height == 680) || (g.width == 840 && g.height == 1360))) return false;
  if (g.width < 400 || g.height < 300) return false;
  if (g.width >= 20000 || g.height >= 20000) return false;
  return true;
}

void apply_window_geometry(const PlacementWindow& window, const Geometry& g) {
  std::vector<PlacementMonitor> monitors;
  if (auto all = window.available_monitors(); all) monitors = std::move(*all);

  double b = 1.0, lx = 0, ly = 0;
  const PlacementMonitor* chosen = nullptr;
  // Monitors are matched by name. If several share it, the one whose logical corner is nearest the
  // saved monitor origin wins, measured as the sum of the x and y distances.
  if (g.monitor) {
    double best = 0;
    double origin_x = static_cast<double>(g.x) - g.monitor_x.value_or(0);
    double origin_y = static_cast<double>(g.y) - g.monitor_y.value_or(0);
    for (const PlacementMonitor& m : monitors) {
      if (m.name != g.monitor) continue;
      double ms = usable_scale(m.scale);
      // Without a saved scale, the monitor's own scale is used on both sides.
      double s = g.scale ? usable_scale(g.scale) : ms;
      double distance = std::abs(m.x / ms - origin_x / s) + std::abs(m.y / ms - origin_y / s);
      if (!chosen || distance < best) {
        chosen = &m;
        best = distance;
      }
    }
  }
  if (chosen) {
    double cs = usable_scale(chosen->scale);
    b = g.scale ? usable_scale(g.scale) : cs;
    // Example: offset 200 saved at scale 2, on a monitor at x 2560 with scale 1, gives 100 + 2560
    // = 2660.
    lx = g.monitor_x.value_or(0) / b + chosen->x / cs;
    ly = g.monitor_y.value_or(0) / b + chosen->y / cs;
  } else {
    // Without a matching monitor, the absolute physical position is divided by the saved scale, or
    // by 1 when none was saved.
    b = g.scale ? usable_scale(g.scale) : 1.0;
    lx = g.x / b;
    ly = g.y / b;
  }
  (void)window.set_position(lx, ly);
  (void)window.set_size(g.width / b, g.height / b);
}

void arm_window_restore(const PlacementHost& host) {
  if (env_flag(kNoWindowState)) return;
  auto saved = read_saved(host);
  if (!saved) return;
  auto window = host.main_window();
  if (!window) return;
  // Set before moving the window so the move and resize events that the move causes are not saved
  // over the file.
  restore_pending() = true;
  apply_window_geometry(*window, *saved);
}

bool should_maximize(const Geometry& g, const std::vector<PlacementMonitor>& monitors) {
  if (g.maximized) return *g.maximized;
  const PlacementMonitor* found = nullptr;
  for (const PlacementMonitor& m : monitors)
    if (m.name == g.monitor) {
      found = &m;
      break;
    }
  // Without an explicit flag, only a record owned by "main" on a monitor still present, within 8
  // pixels of its left edge horizontally, counts as maximized.
  if (!found || g.owner != "main" || !g.monitor) return false;
  if (g.monitor_x && (*g.monitor_x < -8 || *g.monitor_x > 8)) return false;
  // Widened to 64 bits so the percentage products cannot overflow. Example: 1824 by 920 on 1920 by
  // 1080 gives 182400 >= 182400 and 92000 >= 91800, so the window maximizes.
  return uint64_t{g.width} * 100 >= uint64_t{found->width} * 95 && uint64_t{g.height} * 100 >= uint64_t{found->height} * 85;
}

void finish_window_restore(const PlacementHost& host, std::chrono::milliseconds settle) {
  // Acts only after arm_window_restore has set the flag. Each early exit clears it so saves
  // resume.
  if (!restore_pending().load()) return;
  auto saved = read_saved(host);
  if (!saved) {
    restore_pending() = false;
    return;
  }
  auto window = host.main_window();
  if (!window) {
    restore_pending() = false;
    return;
  }
  // Applied a second time now that the event loop is ready, then maximized at once and again after
  // the settle delay. restore_pending is cleared only in that delayed step.
  apply_window_geometry(*window, *saved);
  std::vector<PlacementMonitor> monitors;
  if (auto all = window->available_monitors(); all) monitors = std::move(*all);
  bool maximize = should_maximize(*saved, monitors);
  if (maximize) (void)window->maximize();
  auto step = [window = *window, maximize] {
    if (maximize) (void)window.maximize();
    restore_pending() = false;
  };
  // host.later can replace the detached thread; without it, run_later_on_thread runs the step.
  if (host.later) host.later(settle, std::move(step));
  else run_later_on_thread(settle, std::move(step));
}
