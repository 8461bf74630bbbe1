#include "app/stall_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/stall_reports.h"
#include "fake_main.h"
#include "platform/stack_sampling.h"
#include "testing/testing.h"

namespace fs = std::filesystem;
using testing_support::files_in;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Runs the watch on a simulated main thread until `end` ms; samples are "STACK{n}".
struct SimulatedWatch {
  TempDir dir;
  FakeMain main;
  int samples_taken = 0;
  fs::path folder() const { return dir / "stalls"; }

  void run(uint64_t end, fs::path folder_override = {}) {
    main.end = end;
    StallWatchSetup setup;
    setup.folder = folder_override.empty() ? folder() : folder_override;
    setup.label = "version 0.1.0";
    setup.post = main.poster();
    setup.sample = [this] { return fmt::format("  STACK{}", ++samples_taken); };
    setup.clock = main.clock();
    run_stall_watch(std::move(setup));
  }
};

// A main thread blocked for a while gives one report: samples every 10 s of silence (at most
// three), then the closing line with the silence of the last tick before the answer.
TEST(StallWatch, BlockedMainThreadGivesOneReport) {
  struct Case {
    uint64_t block_ms;
    std::vector<int> sample_silences;
    int closing_seconds;
  };
  const Case cases[] = {
      {25000, {10, 20}, 25},
      {60000, {10, 20, 30}, 60},
  };
  for (const Case& c : cases) {
    SimulatedWatch watch;
    watch.main.blocked = {{5000, 5000 + c.block_ms}};
    watch.run(5000 + c.block_ms + 20000);

    auto files = files_in(watch.folder());
    ASSERT_EQ(files.size(), 1u) << c.block_ms;
    // The last probe ran at 4 s; the report is written at the first tick with 10 s of silence.
    EXPECT_EQ(files[0].filename().string(), stall_report_stem(watch.main.wall_at(14000)) + ".txt");
    std::string expected = fmt::format("Quelto version 0.1.0: the main thread has not answered since {} (10 s).\n\n",
                                       stall_since_text(watch.main.wall_at(4000)));
    for (size_t i = 0; i < c.sample_silences.size(); ++i)
      expected += fmt::format("Sample {}, {} s silent:\n  STACK{}\n", i + 1, c.sample_silences[i], i + 1);
    expected += fmt::format("The main thread answered again after about {} s.\n", c.closing_seconds);
    EXPECT_EQ(read_file(files[0]), expected) << c.block_ms;
  }
}

// Time in which the machine slept is not silence; a short block is not a stall.
TEST(StallWatch, SuspensionAndShortBlocksGiveNoReport) {
  SimulatedWatch watch;
  watch.main.blocked = {{5000, 17000}, {30000, 39000}};
  watch.main.suspended = {{5000, 17000}};  // one 1-s sleep lasts 12 s
  watch.run(60000);
  EXPECT_TRUE(files_in(watch.folder()).empty());
  EXPECT_EQ(watch.samples_taken, 0);
}

// A folder that cannot be written gives no report and no error; the watch tries again at every
// tick while the silence lasts.
TEST(StallWatch, UnwritableFolderRetriesEveryTick) {
  SimulatedWatch watch;
  fs::path not_a_folder = watch.dir / "stalls";
  write_file(not_a_folder, "a file where the folder should be");
  watch.main.blocked = {{2000, 20000}};
  watch.run(30000, not_a_folder);
  // Silence reaches 10 s at 11 s and lasts until 20 s: one fresh sample per tick.
  EXPECT_EQ(watch.samples_taken, 9);
  EXPECT_EQ(read_file(not_a_folder), "a file where the folder should be");
}

// After every new report at most 20 "txt" files remain, the smallest names go first, and files
// with other extensions stay.
TEST(StallReports, PruneKeepsTwentyReports) {
  TempDir dir;
  fs::path folder = dir / "stalls";
  fs::create_directories(folder);
  for (int i = 0; i < 20; ++i) write_file(folder / fmt::format("2026-01-{:02}-000000.txt", i + 1), "old");
  write_file(folder / "0000-notes.md", "kept");
  write_file(folder / "0000-report.txt.bak", "kept");
  ASSERT_TRUE(write_stall_report(folder, folder / "2026-02-01-000000-interface.txt", "new"));
  auto files = files_in(folder);
  size_t txt = 0;
  for (const auto& f : files) txt += f.extension() == ".txt";
  EXPECT_EQ(txt, 20u);
  EXPECT_FALSE(fs::exists(folder / "2026-01-01-000000.txt"));
  EXPECT_TRUE(fs::exists(folder / "2026-01-02-000000.txt"));
  EXPECT_TRUE(fs::exists(folder / "0000-notes.md"));
  EXPECT_TRUE(fs::exists(folder / "0000-report.txt.bak"));
  EXPECT_EQ(read_file(folder / "2026-02-01-000000-interface.txt"), "new");

  // Appending never creates a report.
  append_stall_report(folder / "missing.txt", "text");
  EXPECT_FALSE(fs::exists(folder / "missing.txt"));
  append_stall_report(folder / "2026-02-01-000000-interface.txt", " more");
  EXPECT_EQ(read_file(folder / "2026-02-01-000000-interface.txt"), "new more");
}

TEST(StallReports, BuildLabel) {
  TempDir dir;
  EXPECT_EQ(stall_build_label(dir.path(), "0.1.0"), "version 0.1.0");
  write_file(dir / "build-number", "  1234\n");
  EXPECT_EQ(stall_build_label(dir.path(), "0.1.0"), "build 1234");
  write_file(dir / "build-number", "\xff\xfe");
  EXPECT_EQ(stall_build_label(dir.path(), "0.1.0"), "version 0.1.0");
  fs::remove(dir / "build-number");
  fs::create_directories(dir / "build-number");
  EXPECT_EQ(stall_build_label(dir.path(), "0.1.0"), "version 0.1.0");
}

// A small event loop on a real thread: closures run in order; closing it makes posting fail.
struct RealLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool closed = false;
  std::thread thread;
  WatchedThread watched;
  std::atomic<bool> ready{false};

  RealLoop() {
    thread = std::thread([this] {
      watched = watch_current_thread().value();
      ready = true;
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock lock(mutex);
          wake.wait(lock, [&] { return closed || !queue.empty(); });
          if (queue.empty()) return;
          next = std::move(queue.front());
          queue.pop_front();
        }
        next();
      }
    });
    while (!ready) std::this_thread::yield();
  }
  bool post(std::function<void()> f) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    queue.push_back(std::move(f));
    wake.notify_one();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_one();
    thread.join();
  }
};

// A really blocked loop thread: the report holds real stack samples of it, with the system
// library's sleep among the named frames, and the closing line once the loop runs again.
TEST(StallWatch, RealBlockedLoopGivesNamedFrames) {
  TempDir dir;
  fs::path folder = dir / "stalls";
  RealLoop loop;
  StallWatchSetup setup;
  setup.folder = folder;
  setup.label = "version 0.1.0";
  setup.post = [&loop](std::function<void()> f) { return loop.post(std::move(f)); };
  setup.sample = [thread = loop.watched] { return capture_thread_stack(thread); };
  setup.timing.period = std::chrono::milliseconds(20);
  setup.timing.threshold = std::chrono::milliseconds(200);
  setup.clock = real_watch_clock();
  std::thread watch([setup = std::move(setup)]() mutable { run_stall_watch(std::move(setup)); });

  auto report_text = [&]() -> std::string {
    auto files = files_in(folder);
    return files.empty() ? std::string() : read_file(files[0]);
  };
  // Block the loop until its second sample is in the report.
  loop.post([&] {
    while (report_text().find("Sample 2,") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (report_text().find("answered again") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  loop.close();
  watch.join();

  std::string text = report_text();
  EXPECT_TRUE(text.starts_with("Quelto version 0.1.0: the main thread has not answered since ")) << text;
  EXPECT_NE(text.find("\n\nSample 1, "), std::string::npos) << text;
  EXPECT_NE(text.find("  libc.so.6  clock_nanosleep + "), std::string::npos) << text;
  EXPECT_NE(text.find("  test_app  "), std::string::npos) << text;
  EXPECT_NE(text.find("\nThe main thread answered again after about "), std::string::npos) << text;
  EXPECT_EQ(files_in(folder).size(), 1u);
}

}  // namespace
