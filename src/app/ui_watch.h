// The interface stall watchdog: a thread that pings the main page every 5 s through the main
// thread; the page answers with `ui_pong`. When the page has not answered for 30 s while the main
// thread still runs the pings, it writes a report to the stall-report folder: the recent-events
// trail and samples of the workbench's processes and the machine's memory (up to three, 60 s
// apart), and a closing line when the page answers again. Stalls of the main thread itself are the
// main-thread watch's business: while the pings do not run, this watchdog stays silent.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/watch_clock.h"
#include "core/app.h"
#include "platform/process_info.h"

// What a ping evaluates in the main window's page.
inline constexpr const char* kUiPongScript = "window.__queltoPong && window.__queltoPong()";

// The browser's own process name: its processes are listed in samples with their role.
inline constexpr const char* kBrowserProcessName = "chromium";

struct UiWatchTiming {
  std::chrono::milliseconds tick{5000};
  std::chrono::milliseconds suspended{20000};  // a longer sleep was a suspension
  uint64_t threshold_ms = 30000;
  uint64_t sample_gap_ms = 60000;
  int max_samples = 3;
};

// Shared by the watchdog, its pings and `ui_pong`.
struct UiWatchState {
  std::atomic<uint64_t> answered_ms{0};  // when the page last answered, on the watch clock
  std::atomic<bool> ping_ran{true};
};

struct UiWatchSetup {
  std::filesystem::path folder;  // the stall-report folder
  MainPoster post;               // posts a ping; false ends the watchdog
  // On the main thread: evaluates kUiPongScript in the main window's page when the window exists,
  // without waiting for a result.
  std::function<void()> ping_page;
  std::function<std::string(int n, uint64_t silence_ms)> sample;  // ui_stall_sample
  std::function<std::string()> trail;                              // recent_events_text
  UiWatchTiming timing;
  WatchClock clock;
  UiWatchState* state = nullptr;
};

// The watchdog loop; returns when a ping can no longer be posted.
void run_ui_stall_watch(UiWatchSetup setup);

// The process-wide state and clock: milliseconds since the start instant (taken on first use).
UiWatchState& ui_watch_state();
uint64_t ui_watch_millis();

// `ui_pong`: the page answered now.
void ui_pong();

// Resolves the application-data folder, sets the answer stamp to now and starts the detached thread
// "quelto-ui-watch". Failures are silent.
void start_ui_stall_watch(App& app, MainPoster post, std::function<void()> ping_page);

// ---- Samples ----

// "59 s" -> "00:59", 3600 -> "01:00:00", 90061 -> "1-01:01:01".
std::string format_duration_dhms(uint64_t seconds);

// The browser's processes get their role: "chromium renderer", or "chromium browser" for the one
// without a "--type=" argument; any other name stays as it is.
std::string process_label_with_role(std::string_view name, const std::vector<std::string>& arguments);

// Where a sample reads from (the real ones read /proc). Times are in the units of
// ProcessInfo::created.
struct SampleSources {
  std::function<Result<std::vector<ProcessInfo>>()> table = process_table;
  // (created, cpu_ns) of a running process.
  std::function<std::optional<std::pair<uint64_t, uint64_t>>(uint32_t)> cpu = process_start_time;
  std::function<Result<MachineLoad>()> memory = machine_load;
  std::function<uint64_t()> now = created_now;
  uint32_t own_pid = 0;
  std::chrono::milliseconds cpu_interval{500};
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<uint64_t()> now_ns;  // a monotonic clock for the CPU interval
};
SampleSources real_sample_sources();

// One sample: "Sample {n}, {S} s silent:\nProcesses:\n{lines}\nMemory: {memory}\n\n".
std::string ui_stall_sample(int n, uint64_t silence_ms, const SampleSources& sources);
std::string ui_stall_sample(int n, uint64_t silence_ms);

// Registers the body of `ui_pong`.
Status register_ui_watch_commands();
