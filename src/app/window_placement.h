// The main window's size and place, kept in "window.json" in the application-data folder and put
// back at the next start in two steps: one right after the start-up hook built the window, one when
// the event loop is ready (which also maximizes it again). While a restore is pending no placement
// is written, so the moves the restore itself causes never overwrite the file.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/json.h"
#include "core/result.h"

inline constexpr const char* kWindowStateFile = "window.json";

struct Geometry {
  uint32_t width = 0;   // inner size, physical pixels
  uint32_t height = 0;
  int32_t x = 0;        // outer frame's top-left corner, physical desktop coordinates
  int32_t y = 0;
  std::optional<double> scale;
  std::optional<bool> maximized;
  std::optional<std::string> owner;
  std::optional<std::string> monitor;
  std::optional<int32_t> monitor_x;
  std::optional<int32_t> monitor_y;
  bool operator==(const Geometry&) const = default;
};

// Compact JSON, all ten keys in order, absent values as null.
std::string geometry_text(const Geometry& geometry);
// An object (width, height, x, y required) or an array of the ten values (four required); nothing
// when the text does not read as a Geometry.
std::optional<Geometry> parse_geometry(std::string_view text);

// A monitor as the desktop shell reports it.
struct PlacementMonitor {
  std::optional<std::string> name;
  int32_t x = 0, y = 0;  // physical position of the top-left corner
  uint32_t width = 0, height = 0;
  double scale = 1.0;
};

struct PhysicalSize {
  uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
  int32_t x = 0, y = 0;
};

// The requests this part makes of the desktop shell for one window. Any of them may fail.
struct PlacementWindow {
  std::function<Result<PhysicalSize>()> inner_size;
  std::function<Result<PhysicalPosition>()> outer_position;
  std::function<Result<std::optional<PlacementMonitor>>()> current_monitor;
  std::function<Result<double>()> scale_factor;
  std::function<Result<bool>()> is_maximized;
  std::function<Result<std::vector<PlacementMonitor>>()> available_monitors;
  std::function<Status(double x, double y)> set_position;  // logical units
  std::function<Status(double width, double height)> set_size;
  std::function<Status()> maximize;
};

// What placement needs of the application: the main window (none when it does not exist), the
// file's path (none when the application-data folder cannot be named or made), and how the short
// delayed step of the second restore runs.
struct PlacementHost {
  std::function<std::optional<PlacementWindow>()> main_window;
  std::function<std::optional<std::filesystem::path>()> state_path;
  std::function<void(std::chrono::milliseconds delay, std::function<void()> step)> later;
};

// The application-data folder (created with its parents) joined with "window.json".
std::optional<std::filesystem::path> window_state_path();

// A detached thread that sleeps, then runs the step.
void run_later_on_thread(std::chrono::milliseconds delay, std::function<void()> step);

// Saving: the window-event handler owns one record, the last one written (or skipped as unchanged).
using LastSavedGeometry = Guarded<std::optional<Geometry>>;

// True while a restore is in progress.
std::atomic<bool>& restore_pending();

// A scale that is not a positive finite number counts as 1.
double usable_scale(std::optional<double> scale);

// Writes the window's placement unless it is implausible or equal to the last one.
void save_window_geometry(const PlacementWindow& window, LastSavedGeometry& last_saved,
                          const std::optional<std::filesystem::path>& path);

// Whether a saved record may be restored.
bool restorable(const Geometry& geometry);

// Moves and sizes the window to the record, on the monitor it was saved on when that still exists.
void apply_window_geometry(const PlacementWindow& window, const Geometry& geometry);

// The two restore steps.
inline constexpr std::chrono::milliseconds kRestoreSettleDelay{250};
void arm_window_restore(const PlacementHost& host);
void finish_window_restore(const PlacementHost& host, std::chrono::milliseconds settle = kRestoreSettleDelay);

// The legacy maximize rule for records written before `maximized` existed.
bool should_maximize(const Geometry& geometry, const std::vector<PlacementMonitor>& monitors);

// What the window-event handler checks before it saves: placement is not switched off
// (`QUELTO_NO_WINDOW_STATE`) and no restore is pending.
bool placement_may_save();
