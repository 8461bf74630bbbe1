/*
 * Watches the main thread from a thread of its own. Each tick sleeps one period, posts a probe
 * closure unless one is still queued, and measures silence as the time since a probe last ran. The
 * probe state and the clock sit behind shared pointers, so a probe that runs after the loop has
 * returned still touches live memory. Once silence reaches the threshold, a report is written with
 * a first stack sample. Further samples are appended at sample intervals, and a closing line ends
 * the report when the main thread answers again.
 */
#include "app/stall_watch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/app_info.h"
#include "app/stall_reports.h"
#include "core/paths.h"
#include "core/threads.h"
#include "platform/stack_sampling.h"

namespace fs = std::filesystem;

namespace {

// Shared between the watch thread and the probes it posts (which may run after the watch ended).
struct ProbeState {
  // Measured from the watch's origin, so the starting 0 means silence counts from the start of the
  // watch.
  std::atomic<uint64_t> answered_ms{0};  // since the watch started
  // Set while a probe is queued, which keeps at most one probe waiting on a stuck main thread.
  std::atomic<bool> pending{false};
};

// Rounds to whole seconds, so 12400 ms gives "12".
std::string whole_seconds(uint64_t ms) { return fmt::format("{:.0f}", static_cast<double>(ms) / 1000.0); }

}  // namespace

void run_stall_watch(StallWatchSetup setup) {
  const StallWatchTiming& timing = setup.timing;
  // Moved into a shared pointer because probes capture `since_start`, and that keeps the clock
  // alive after the loop returns.
  const auto clock = std::make_shared<WatchClock>(setup.clock);
  const uint64_t origin = clock->now_ms();
  auto since_start = [clock, origin] {
    uint64_t now = clock->now_ms();
    // Clamps to 0 instead of wrapping when the clock reads earlier than the origin.
    return now > origin ? now - origin : 0;
  };
  auto probe = std::make_shared<ProbeState>();
  const auto period_ms = static_cast<uint64_t>(timing.period.count());
  const auto threshold_ms = static_cast<uint64_t>(timing.threshold.count());
  const auto interval_ms = static_cast<uint64_t>(timing.sample_interval().count());

  std::optional<fs::path> report;
  int samples = 0;
  uint64_t next_sample_ms = 0;
  uint64_t previous_silence = 0;

  for (;;) {
    uint64_t before = clock->now_ms();
    clock->sleep(timing.period);
    uint64_t slept = clock->now_ms() - before;
    // With the defaults of 1000 ms and 4 periods, a sleep longer than 4000 ms counts as a
    // suspension; the tick posts nothing and measures nothing.
    if (slept > period_ms * static_cast<uint64_t>(timing.suspend_periods)) {
      // The machine or the process stood still: that time is not silence of the main thread.
      if (!report) probe->answered_ms = since_start();
      continue;
    }

    // `exchange` sets the flag and returns its old value, so a new probe is posted only when the
    // last one has already run.
    if (!probe->pending.exchange(true)) {
      bool posted = setup.post([probe, since_start] {
        probe->answered_ms = since_start();
        probe->pending = false;
      });
      // A refused post, for example once the shell is gone, ends the watch.
      if (!posted) return;
    }

    uint64_t now = since_start();
    uint64_t answered = probe->answered_ms.load();
    // Clamped because the probe may have stored a time later than `now` between the two reads.
    uint64_t silence = now > answered ? now - answered : 0;

    if (report) {
      if (silence < threshold_ms) {
        append_stall_report(*report, fmt::format("The main thread answered again after about {} s.\n",
                                                 whole_seconds(std::max(previous_silence, silence))));
        report.reset();
      } else if (samples < timing.max_samples && silence >= next_sample_ms) {
        next_sample_ms = silence + interval_ms;
        ++samples;
        std::string stack = setup.sample();
        append_stall_report(*report, fmt::format("Sample {}, {} s silent:\n{}\n", samples, whole_seconds(silence), stack));
      }
    }
    // When writing fails, no report is open and the next silent tick tries again.
    if (!report && silence >= threshold_ms) {
      SystemTime wall = clock->wall_now();
      fs::path path = setup.folder / (stall_report_stem(wall) + ".txt");
      // Subtracting the silence from the wall time gives the moment the main thread last answered.
      std::string since = stall_since_text(wall - std::chrono::milliseconds(silence));
      std::string stack = setup.sample();
      std::string text = fmt::format(
          "Quelto {}: the main thread has not answered since {} ({} s).\n\nSample 1, {} s silent:\n{}\n", setup.label,
          since, whole_seconds(silence), whole_seconds(silence), stack);
      if (write_stall_report(setup.folder, path, text)) {
        report = path;
        samples = 1;
        next_sample_ms = silence + interval_ms;
      }
    }
    previous_silence = silence;
  }
}

// Must run on the main thread, because `watch_current_thread` captures the calling thread as the
// one to sample. Each failed step returns without starting the watch.
void start_main_thread_stall_watch(App&, MainPoster post) {
  auto app_data = app_data_dir();
  if (!app_data) return;
  std::string label = stall_build_label(*app_data, kAppVersion);
  auto main_thread = watch_current_thread();
  if (!main_thread) return;
  StallWatchSetup setup;
  setup.folder = *app_data / kStallFolderName;
  setup.label = std::move(label);
  setup.post = std::move(post);
  setup.sample = [thread = *main_thread] { return capture_thread_stack(thread); };
  setup.clock = real_watch_clock();
  (void)spawn_named_thread("quelto-stall-watch", [setup = std::move(setup)]() mutable { run_stall_watch(std::move(setup)); });
}
