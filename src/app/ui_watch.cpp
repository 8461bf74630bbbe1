/*
 * Runs the interface stall watchdog on its own thread. Each tick it sleeps, checks whether the
 * last posted ping ran on the main thread, measures how long it has been since the page last
 * called ui_pong, and then posts a new ping. A stall opens a report file with the event trail and
 * a first sample; later ticks append more samples spaced by the sample gap, and a closing line
 * follows once the silence drops below the threshold. UiWatchState links the three parties: the
 * watchdog reads answered_ms and clears ping_ran, each ping sets ping_ran, and ui_pong stamps
 * answered_ms. Samples read processes, CPU and memory through SampleSources, so they can be driven
 * without the real system.
 */
#include "app/ui_watch.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/stall_reports.h"
#include "core/ascii.h"
#include "core/paths.h"
#include "core/recent_events.h"
#include "core/threads.h"
#include "ipc/command.h"

namespace fs = std::filesystem;

namespace {

// Rounds to the nearest whole second rather than truncating: 29600 ms gives "30".
std::string whole_seconds(uint64_t ms) { return fmt::format("{:.0f}", static_cast<double>(ms) / 1000.0); }

// Nanoseconds since the steady clock's own epoch. Only the difference between two readings means
// anything, as in a sample's CPU interval.
uint64_t steady_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void run_ui_stall_watch(UiWatchSetup setup) {
  const UiWatchTiming& timing = setup.timing;
  UiWatchState& state = *setup.state;
  const auto clock = std::make_shared<WatchClock>(setup.clock);

  // This is the open report's state: whether one is open, its path, how many samples it holds, the
  // silence at which the next sample is due, and the last silence seen while stalled.
  bool stalled = false;
  fs::path report;
  int samples = 0;
  uint64_t next_sample_ms = 0;
  uint64_t previous_silence = 0;

  for (;;) {
    uint64_t before = clock->now_ms();
    clock->sleep(timing.tick);
    uint64_t now = clock->now_ms();
    // This is the real elapsed time. A value far beyond the tick means the machine was suspended
    // during the sleep.
    uint64_t slept = now - before;
    // Reads and clears the flag in one step, so it reports only a ping that ran since the last
    // check. Its initial true lets the first tick count.
    bool ping_ran = state.ping_ran.exchange(false);

    // Either case moves answered_ms to now unless a report is open, so the silence restarts from
    // here and does not include the pause. While stalled, the stamp is left alone and the open
    // stall keeps its silence.
    if (slept > static_cast<uint64_t>(timing.suspended.count()) || !ping_ran) {
      // The machine or the main thread stood still: not the page's fault.
      if (!stalled) state.answered_ms = now;
    } else {
      uint64_t answered = state.answered_ms.load();
      // Clamped at zero because ui_pong may stamp answered_ms on the main thread after now was
      // read.
      uint64_t silence = now > answered ? now - answered : 0;
      // A silence under the threshold means the page answered. Example: stalled with silence at
      // 95000, then a pong leaves 2000, so the line reports max(95000, 2000) / 1000 = 95 s.
      if (stalled && silence < timing.threshold_ms) {
        append_stall_report(report, fmt::format("The interface answered again after about {} s.\n",
                                                std::max(previous_silence, silence) / 1000));
        stalled = false;
      } else if (stalled) {
        // With the defaults, samples are taken at about 30 s (when the report opens), 90 s and 150
        // s of silence. After the third, no more are added.
        if (samples < timing.max_samples && silence >= next_sample_ms) {
          ++samples;
          append_stall_report(report, setup.sample(samples, silence));
          next_sample_ms = silence + timing.sample_gap_ms;
        }
      } else if (silence >= timing.threshold_ms) {
        SystemTime wall = clock->wall_now();
        fs::path path = setup.folder / (stall_report_stem(wall) + "-interface.txt");
        std::string since = stall_since_text(wall - std::chrono::milliseconds(silence));
        std::string text = fmt::format(
            "Quelto: the interface has not answered since {} ({} s); the main thread still runs.\n\n"
            "Last requests from the interface:\n{}\n\n{}",
            since, whole_seconds(silence), setup.trail(), setup.sample(1, silence));
        // The report counts as open only when its file was written. A failed write leaves the
        // state closed, so the next tick tries again.
        if (write_stall_report(setup.folder, path, text)) {
          stalled = true;
          report = path;
          samples = 1;
          next_sample_ms = silence + timing.sample_gap_ms;
        }
      }
      // Kept for the closing line, because the closing tick's own silence is already short.
      if (stalled) previous_silence = silence;
    }

    // A ping at every tick, whether or not the last one has run.
    UiWatchState* shared = setup.state;
    // The closure captures the state pointer and a copy of ping_page, not setup, because it runs
    // later on the main thread.
    bool posted = setup.post([shared, ping_page = setup.ping_page] {
      shared->ping_ran = true;
      if (ping_page) ping_page();
    });
    // A failed post means the event loop has ended, and that ends the thread.
    if (!posted) return;
  }
}

UiWatchState& ui_watch_state() {
  static UiWatchState* state = new UiWatchState;  // never destroyed: pings may run at exit
  return *state;
}

// Milliseconds since the first call anywhere in the process, so the watch clock and ui_pong's
// stamps share one origin.
uint64_t ui_watch_millis() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void ui_pong() { ui_watch_state().answered_ms = ui_watch_millis(); }

void start_ui_stall_watch(App&, MainPoster post, std::function<void()> ping_page) {
  auto app_data = app_data_dir();
  // Without an application-data folder there is nowhere to write reports, so no watch starts.
  if (!app_data) return;
  UiWatchSetup setup;
  setup.folder = *app_data / kStallFolderName;
  setup.post = std::move(post);
  setup.ping_page = std::move(ping_page);
  setup.sample = [](int n, uint64_t silence) { return ui_stall_sample(n, silence); };
  setup.trail = recent_events_text;
  setup.clock = real_watch_clock();
  // Replaces the steady-epoch reading of real_watch_clock so that now and answered_ms are measured
  // from the same origin.
  setup.clock.now_ms = ui_watch_millis;
  setup.state = &ui_watch_state();
  // Stamped before the thread starts so the first ticks count silence from now, not from zero.
  setup.state->answered_ms = ui_watch_millis();
  (void)spawn_named_thread("quelto-ui-watch", [setup = std::move(setup)]() mutable { run_ui_stall_watch(std::move(setup)); });
}

// ---- Samples ----

std::string format_duration_dhms(uint64_t seconds) {
  // Example: 90061 s is 1 day with 3661 left, giving 1-01:01:01; 3599 s gives 59:59.
  uint64_t days = seconds / 86400;
  uint64_t rest = seconds % 86400;
  uint64_t h = rest / 3600, m = rest % 3600 / 60, s = rest % 60;
  if (seconds >= 86400) return fmt::format("{}-{:02}:{:02}:{:02}", days, h, m, s);
  if (rest >= 3600) return fmt::format("{:02}:{:02}:{:02}", h, m, s);
  return fmt::format("{:02}:{:02}", m, s);
}

std::string process_label_with_role(std::string_view name, const std::vector<std::string>& arguments) {
  if (!ascii_iequal(name, kBrowserProcessName)) return std::string(name);
  for (const std::string& arg : arguments)
    if (arg.starts_with("--type=")) return fmt::format("{} {}", name, arg.substr(7));
  return fmt::format("{} browser", name);
}

SampleSources real_sample_sources() {
  SampleSources sources;
  // Only own_pid, sleep and now_ns are set here. The table, cpu, memory and now readers keep their
  // defaults from SampleSources.
  sources.own_pid = static_cast<uint32_t>(::getpid());
  sources.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  sources.now_ns = steady_ns;
  return sources;
}

std::string ui_stall_sample(int n, uint64_t silence_ms) { return ui_stall_sample(n, silence_ms, real_sample_sources()); }

std::string ui_stall_sample(int n, uint64_t silence_ms, const SampleSources& sources) {
  std::vector<ProcessInfo> table;
  // A failed table read leaves it empty, so no process lines are printed and only the memory line
  // carries data.
  if (auto read = sources.table()) table = std::move(*read);

  // The workbench's processes: its own and every descendant.
  std::set<uint32_t> ours{sources.own_pid};
  // Repeats passes until none adds a pid, since a child row may come before its parent's row.
  // Example: child 7 (parent 5) then 5 (parent own): pass one adds 5, pass two adds 7, pass three
  // adds nothing.
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessInfo& row : table)
      if (!ours.contains(row.pid) && ours.contains(row.parent_pid)) grew = ours.insert(row.pid).second || grew;
  }
  std::vector<const ProcessInfo*> listed;
  // The own process comes first, followed only by descendants with the browser's name. Other
  // descendants serve to link generations but are not listed.
  for (const ProcessInfo& row : table)
    if (row.pid == sources.own_pid) listed.push_back(&row);
  for (const ProcessInfo& row : table)
    if (row.pid != sources.own_pid && ours.contains(row.pid) && ascii_iequal(row.name, kBrowserProcessName))
      listed.push_back(&row);

  // (created, cpu_ns): a changed creation time means the pid now names another process.
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> first;
  // CPU time is read before and after sleeping cpu_interval. The difference over the measured
  // interval gives the share.
  for (const ProcessInfo* row : listed) first.push_back(sources.cpu(row->pid));
  uint64_t started = sources.now_ns();
  sources.sleep(sources.cpu_interval);
  // Clamped to 1 ns so the division below never divides by zero.
  uint64_t interval = std::max<uint64_t>(sources.now_ns() - started, 1);
  const uint64_t now = sources.now();

  std::string lines;
  for (size_t i = 0; i < listed.size(); ++i) {
    const ProcessInfo& row = *listed[i];
    // Whole mebibytes, truncated.
    std::string memory = row.memory_bytes ? std::to_string(*row.memory_bytes / 1048576) : "?";
    std::string cpu = "?";
    auto second = sources.cpu(row.pid);
    // A failed read or a changed creation time leaves "?". Example: 250 ms of CPU over a 500 ms
    // interval prints 50.0; a process busy on several cores can exceed 100.
    if (first[i] && second && first[i]->first == second->first) {
      uint64_t used = second->second > first[i]->second ? second->second - first[i]->second : 0;
      cpu = fmt::format("{:.1f}", static_cast<double>(used) / static_cast<double>(interval) * 100.0);
    }
    std::string age = "?";
    // Needs a creation time not later than now; dividing by kCreatedPerSecond turns those units
    // into seconds.
    if (row.created && *row.created <= now) age = format_duration_dhms((now - *row.created) / kCreatedPerSecond);
    if (i) lines += '\n';
    lines += fmt::format("  {:>6}  {:>6} MB  {:>5}% CPU  up {:>11}  {}", row.pid, memory, cpu, age,
                         process_label_with_role(row.name, row.argv));
  }

  std::string memory;
  if (auto m = sources.memory()) {
    constexpr double kGiB = 1073741824.0;
    // Clamped so that a used figure above the total reports 0 available instead of wrapping.
    const uint64_t available = m->memory_total > m->memory_used ? m->memory_total - m->memory_used : 0;
    memory = fmt::format("{}% in use, {:.1f} of {:.1f} GB available. Commit: {:.1f} of {:.1f} GB", m->memory_load,
                         static_cast<double>(available) / kGiB, static_cast<double>(m->memory_total) / kGiB,
                         static_cast<double>(m->commit_used) / kGiB, static_cast<double>(m->commit_limit) / kGiB);
  } else {
    // A failed memory read puts its error text in place of the figures.
    memory = m.error();
  }
  return fmt::format("Sample {}, {} s silent:\nProcesses:\n{}\nMemory: {}\n\n", n, whole_seconds(silence_ms), lines,
                     memory);
}

Status register_ui_watch_commands() {
  // Ignores its arguments and returns JSON null; its only effect is the answer stamp.
  return register_command("ui_pong", [](const CommandArgs&) -> Result<Json> {
    ui_pong();
    return Json(nullptr);
  });
}
