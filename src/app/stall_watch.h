// The main-thread stall watch: a thread that posts a small probe to the main thread every second
// and, when the probe has not run for 10 s, writes a stall report with stack samples of the main
// thread (up to three, 10 s apart) and a closing line once the main thread answers again.
#pragma once
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/watch_clock.h"
#include "core/app.h"

struct StallWatchTiming {
  std::chrono::milliseconds period{1000};
  std::chrono::milliseconds threshold{10000};
  int max_samples = 3;
  // A tick whose sleep took more than this many periods was a suspension of the machine or the
  // process, not silence of the main thread.
  int suspend_periods = 4;
  // The spacing of samples: the smaller of the threshold and 10 s.
  std::chrono::milliseconds sample_interval() const { return std::min(threshold, std::chrono::milliseconds(10000)); }
};

struct StallWatchSetup {
  std::filesystem::path folder;  // the stall-report folder
  std::string label;             // "build ..." or "version ..."
  MainPoster post;               // posts the probe; false ends the watch
  std::function<std::string()> sample;  // a stack sample of the main thread
  StallWatchTiming timing;
  WatchClock clock;
};

// The watch loop; returns when a probe can no longer be posted.
void run_stall_watch(StallWatchSetup setup);

// Called on the main thread: resolves the application-data folder, builds the label, captures the
// main thread for sampling and starts the detached thread "quelto-stall-watch". Every failure is
// silent (the watch then does not run).
void start_main_thread_stall_watch(App& app, MainPoster post);
