#include "app/ui_watch.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/stall_reports.h"
#include "command_call.h"
#include "fake_main.h"
#include "testing/testing.h"

namespace fs = std::filesystem;
using testing_support::files_in;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// The watchdog on a simulated main thread and page. The page answers a ping 700 ms after it runs,
// except while it hangs.
struct SimulatedUiWatch {
  TempDir dir;
  FakeMain main;
  UiWatchState state;
  std::vector<FakeMain::Span> page_hung;
  std::string trail = "12:03:04  save_history p1 0.4 MB";
  fs::path folder() const { return dir / "stalls"; }

  void run(uint64_t end) {
    main.end = end;
    state.answered_ms = 0;
    UiWatchSetup setup;
    setup.folder = folder();
    setup.post = main.poster();
    setup.ping_page = [this] {
      for (const auto& s : page_hung)
        if (main.now >= s.from && main.now < s.to) return;
      state.answered_ms = main.now + 700;
    };
    setup.sample = [](int n, uint64_t silence) { return fmt::format("SAMPLE{}@{}\n\n", n, silence); };
    setup.trail = [this] { return trail; };
    setup.clock = main.clock();
    setup.state = &state;
    run_ui_stall_watch(std::move(setup));
  }
};

// A page that stops answering while the main thread runs: a report at the first tick with 30 s of
// silence, samples 60 s apart (three at most), and the closing line with the last tick's silence
// in whole seconds.
TEST(UiWatch, HungPageGivesReportWithSamples) {
  SimulatedUiWatch watch;
  watch.page_hung = {{10000, 200000}};
  watch.run(400000);

  auto files = watch.folder();
  auto reports = files_in(watch.folder());
  ASSERT_EQ(reports.size(), 1u);
  // Last answer at 5.7 s; at 35 s the silence is 29.3 s, at 40 s it is 34.3 s.
  EXPECT_EQ(reports[0].filename().string(), stall_report_stem(watch.main.wall_at(40000)) + "-interface.txt");
  std::string expected = fmt::format(
      "Quelto: the interface has not answered since {} (34 s); the main thread still runs.\n\n"
      "Last requests from the interface:\n12:03:04  save_history p1 0.4 MB\n\n"
      "SAMPLE1@34300\n\nSAMPLE2@94300\n\nSAMPLE3@154300\n\n"
      "The interface answered again after about 194 s.\n",
      stall_since_text(watch.main.wall_at(5700)));
  EXPECT_EQ(read_file(reports[0]), expected);
}

// While the main thread runs no pings (blocked for 2 minutes) the watchdog stays silent; once the
// pings run again, silence counts from then. An empty trail still gives its heading and two empty
// lines. A machine that slept an hour gives no report.
TEST(UiWatch, SilentWhilePingsDoNotRun) {
  {
    SimulatedUiWatch watch;
    watch.main.blocked = {{10000, 130000}};
    watch.run(200000);
    EXPECT_TRUE(files_in(watch.folder()).empty());
  }
  {
    SimulatedUiWatch watch;
    watch.trail = "";
    watch.main.blocked = {{10000, 130000}};
    watch.page_hung = {{10000, 1000000}};
    watch.run(160000);
    auto reports = files_in(watch.folder());
    ASSERT_EQ(reports.size(), 1u);
    // The last tick without a ping was at 125 s; 30 s of silence are reached at 155 s.
    EXPECT_EQ(reports[0].filename().string(), stall_report_stem(watch.main.wall_at(155000)) + "-interface.txt");
    EXPECT_EQ(read_file(reports[0]),
              fmt::format("Quelto: the interface has not answered since {} (30 s); the main thread still runs.\n\n"
                          "Last requests from the interface:\n\n\nSAMPLE1@30000\n\n",
                          stall_since_text(watch.main.wall_at(125000))));
  }
  {
    SimulatedUiWatch watch;
    watch.main.blocked = {{10000, 3610000}};
    watch.main.suspended = {{10000, 3610000}};
    watch.run(3700000);
    EXPECT_TRUE(files_in(watch.folder()).empty());
  }
}

TEST(UiWatch, DurationsAndLabels) {
  const std::pair<uint64_t, const char*> durations[] = {
      {0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "01:00:00"}, {86399, "23:59:59"},
      {86400, "1-00:00:00"}, {90061, "1-01:01:01"},
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(format_duration_dhms(seconds), text) << seconds;

  struct Label {
    const char* name;
    std::vector<std::string> args;
    const char* label;
  };
  const Label labels[] = {
      {"chromium", {"/usr/lib/chromium/chromium", "--type=renderer", "--lang=en"}, "chromium renderer"},
      {"chromium", {"/usr/lib/chromium/chromium", "--no-sandbox"}, "chromium browser"},
      {"Chromium", {"x", "--type=gpu-process", "--type=renderer"}, "Chromium gpu-process"},
      {"chromium", {"x", "-type=renderer", "--typo=x"}, "chromium browser"},
      {"quelto", {"quelto", "--type=renderer"}, "quelto"},
      {"chromium-wrapper", {}, "chromium-wrapper"},
  };
  for (const Label& l : labels) EXPECT_EQ(process_label_with_role(l.name, l.args), l.label) << l.name;
}

// A process table row whose creation time is given in clock ticks of 100 a second.
constexpr uint64_t kTick = kCreatedPerSecond / 100;
ProcessInfo table_row(uint32_t pid, uint32_t parent, std::string name, std::vector<std::string> argv,
                      uint64_t created_ticks, std::optional<uint64_t> memory) {
  ProcessInfo row;
  row.pid = pid;
  row.parent_pid = parent;
  row.name = std::move(name);
  row.argv = std::move(argv);
  row.created = created_ticks * kTick;
  row.memory_bytes = memory;
  return row;
}

// A sample lists the workbench's own process first, then the browser processes among its
// descendants in table order; CPU is "?" for a process that ended or whose id was reused.
TEST(UiWatch, SampleFromTable) {
  SampleSources sources;
  sources.own_pid = 100;
  sources.now = [] { return 1000000 * kTick; };
  std::vector<ProcessInfo> table = {
      table_row(1, 0, "init", {}, 10, 1 << 20),
      table_row(50, 100, "chromium", {"c", "--type=renderer"}, 990000, 300 * 1048576ull),  // listed before own in table
      table_row(100, 1, "quelto", {"quelto"}, 900000, 50 * 1048576ull + 5),
      table_row(101, 100, "chromium", {"c"}, 940000, std::nullopt),
      table_row(102, 101, "CHROMIUM", {"c", "--type=gpu-process"}, 2000000, 1048576),  // created "later than now"
      table_row(103, 101, "chromium", {"c", "--type=utility"}, 950000, 2 * 1048576),   // ends during the interval
      table_row(104, 100, "sh", {"sh"}, 950000, 1048576),
      table_row(200, 1, "chromium", {"c"}, 950000, 1048576),  // not ours
      table_row(105, 101, "chromium", {"c", "--type=renderer"}, 960000, 1048576),  // its id is reused meanwhile
  };
  sources.table = [table]() -> Result<std::vector<ProcessInfo>> { return table; };
  int reads = 0;
  using Reading = std::optional<std::pair<uint64_t, uint64_t>>;  // (created, cpu_ns)
  sources.cpu = [&reads](uint32_t pid) -> Reading {
    bool second = ++reads > 6;
    switch (pid) {
      case 100: return std::pair{900000 * kTick, second ? 250'000'000ull : 0};
      case 50: return std::pair{990000 * kTick, second ? 5'000'000ull : 0};
      case 101: return std::pair{940000 * kTick, 0ull};
      case 102: return std::pair{2000000 * kTick, 0ull};
      case 103: return second ? Reading() : Reading(std::pair{950000 * kTick, 0ull});
      case 105: return std::pair{(second ? 970000ull : 960000ull) * kTick, 0ull};
      default: return std::nullopt;
    }
  };
  sources.memory = []() -> Result<MachineLoad> {
    MachineLoad load;
    load.memory_load = 42;
    load.memory_total = 16ull << 30;
    load.memory_used = (16ull << 30) - 9663676416ull;
    load.commit_limit = 20ull << 30;
    load.commit_used = 7516192768ull;
    return load;
  };
  uint64_t fake_ns = 0;
  sources.now_ns = [&fake_ns] { return fake_ns; };
  sources.sleep = [&fake_ns](std::chrono::milliseconds d) { fake_ns += static_cast<uint64_t>(d.count()) * 1000000; };

  std::string expected =
      "Sample 2, 31 s silent:\nProcesses:\n"
      "     100      50 MB   50.0% CPU  up       16:40  quelto\n"
      "      50     300 MB    1.0% CPU  up       01:40  chromium renderer\n"
      "     101       ? MB    0.0% CPU  up       10:00  chromium browser\n"
      "     102       1 MB    0.0% CPU  up           ?  CHROMIUM gpu-process\n"
      "     103       2 MB      ?% CPU  up       08:20  chromium utility\n"
      "     105       1 MB      ?% CPU  up       06:40  chromium renderer\n"
      "Memory: 42% in use, 9.0 of 16.0 GB available. Commit: 7.0 of 20.0 GB\n\n";
  EXPECT_EQ(ui_stall_sample(2, 30600, sources), expected);

  // Nothing readable: no process lines, and the memory error in place of the figures.
  sources.table = []() -> Result<std::vector<ProcessInfo>> { return fail("Could not read this PC's process list."); };
  sources.memory = []() -> Result<MachineLoad> { return fail("Could not measure this PC's memory."); };
  EXPECT_EQ(ui_stall_sample(1, 30000, sources),
            "Sample 1, 30 s silent:\nProcesses:\n\nMemory: Could not measure this PC's memory.\n\n");
}

pid_t spawn_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A group of its own, so the whole tree can be ended at once.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// A real sample: this process first, and a child running as the browser with its role.
TEST(UiWatch, RealSampleListsBrowserChildren) {
  TempDir dir;
  fs::path browser = dir / "chromium";
  fs::copy_file("/bin/sh", browser);
  fs::permissions(browser, fs::perms::owner_all);
  pid_t renderer = spawn_process({browser.string(), "-c", "sleep 30; :", "--type=renderer"});
  pid_t main_browser = spawn_process({browser.string(), "-c", "sleep 30; :"});
  SampleSources sources = real_sample_sources();
  sources.cpu_interval = std::chrono::milliseconds(50);
  std::string sample = ui_stall_sample(1, 31000, sources);
  kill(-renderer, SIGKILL);
  kill(-main_browser, SIGKILL);
  waitpid(renderer, nullptr, 0);
  waitpid(main_browser, nullptr, 0);

  EXPECT_TRUE(sample.starts_with(fmt::format("Sample 1, 31 s silent:\nProcesses:\n  {:>6}  ", getpid()))) << sample;
  EXPECT_NE(sample.find(fmt::format("  {:>6}  ", renderer)), std::string::npos) << sample;
  EXPECT_NE(sample.find("  chromium renderer\n"), std::string::npos) << sample;
  EXPECT_NE(sample.find("  chromium browser\n"), std::string::npos) << sample;
  EXPECT_EQ(sample.find("  sleep"), std::string::npos) << sample;
  EXPECT_NE(sample.find("\nMemory: "), std::string::npos) << sample;
  EXPECT_NE(sample.find("% in use, "), std::string::npos) << sample;
}

// `ui_pong` through the command router sets the answer stamp and answers null.
TEST(UiWatch, PongCommandSetsTheStamp) {
  ASSERT_TRUE(register_ui_watch_commands());
  ui_watch_state().answered_ms = 0;
  uint64_t before = ui_watch_millis();
  auto answer = call_command("ui_pong", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_GE(ui_watch_state().answered_ms.load(), before);
}

}  // namespace
