// Pictures in hidden windows and cache-free reload leases, against pages on a loopback server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "shell/hidden_shots.h"
#include "shell/shots.h"
#include "loopback_server.h"
#include "shell_fixture.h"

using namespace shell_testing;

// Worked numbers from the cases: no size gives 1280 by 900. Width is raised to at least 320 and
// held to at most 2560; height is raised to at least 320 and held to at most 4000. So 100 by 10000
// becomes 320 by 4000, and 3000 by 100 becomes 2560 by 320. Values in range, fractions included,
// pass unchanged.
TEST(HiddenShotSize, DefaultsAndClamps) {
  struct Case {
    std::optional<double> w, h;
    double ew, eh;
  };
  const Case cases[] = {{std::nullopt, std::nullopt, 1280, 900}, {100, 10000, 320, 4000},
                        {3000, 100, 2560, 320},                 {1024.5, 768, 1024.5, 768}};
  for (const auto& c : cases) EXPECT_EQ(hidden_shot_size(c.w, c.h), std::make_pair(c.ew, c.eh));
}

// One temporary home, loopback server and shell serve the whole suite. They are created once and
// deleted in reverse order of creation.
class HiddenShots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = new testing_support::TempHome;
    server = new LoopbackServer({
        {"/page", {"<!doctype html><title>p</title><body style='background:#0f0'>page</body>"}},
        {"/cached", {"cached body", "text/plain", "Cache-Control: max-age=3600\r\n"}},
    });
    run = new ShellRun;
    // A failed start leaves its text in setup_failure, which SetUp then reports as the failure of
    // each test.
    SUITE_REQUIRE(setup_failure, run->start("", pages_source({{"/index.html", {"<title>q</title>", "text/html"}}})));
  }
  void SetUp() override {
    if (!setup_failure.empty()) FAIL() << setup_failure;
  }
  static inline std::string setup_failure;
  static void TearDownTestSuite() {
    delete run;
    delete server;
    delete home;
  }
  // Tests change the settle and load times; resetting the limits after each one keeps its values
  // out of the next.
  void TearDown() override { hidden_shot_limits() = HiddenShotLimits{}; }
  // Hidden shot windows are recognised by their label prefix; the check passes when none remain.
  static bool no_shot_windows() {
    for (auto& l : window_labels(*run->shell))
      if (l.starts_with("windows-shot-")) return false;
    return true;
  }
  static testing_support::TempHome* home;
  static LoopbackServer* server;
  static ShellRun* run;
};
// The suite pointers stay null until SetUpTestSuite runs.
testing_support::TempHome* HiddenShots::home = nullptr;
LoopbackServer* HiddenShots::server = nullptr;
ShellRun* HiddenShots::run = nullptr;

TEST_F(HiddenShots, AddressesThatAreNotWebPagesAreRefused) {
  // Any scheme other than HTTP or HTTPS is refused with one fixed text.
  for (const char* address : {"ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto shot = shoot_page_in_hidden_window(run->app, address, std::nullopt, std::nullopt);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), "Use an HTTP or HTTPS page address") << address;
  }
  // An address that cannot be parsed fails with a different, non-empty text.
  auto bad = shoot_page_in_hidden_window(run->app, "http://[::1", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  EXPECT_NE(bad.error(), "Use an HTTP or HTTPS page address");
}

TEST_F(HiddenShots, PictureIsStoredInTheShotsFolderAndTheWindowCloses) {
  auto folder = shots_dir();
  ASSERT_TRUE(folder);
  // A file back-dated two days stands for an old picture. It must be gone after the shot, so
  // taking a picture prunes the folder.
  auto old_file = *folder / "old.png";
  testing_support::write_file(old_file, "old");
  struct utimbuf two_days_ago{::time(nullptr) - 2 * 86400, ::time(nullptr) - 2 * 86400};
  ::utime(old_file.c_str(), &two_days_ago);

  // With the settle time at zero, the picture is taken as soon as the page has loaded.
  hidden_shot_limits().settle = std::chrono::milliseconds(0);
  // The scheme in capitals is read as http.
  std::string address = server->origin() + "/page";
  // Replacing the first four characters turns http into HTTP.
  address.replace(0, 4, "HTTP");
  auto shot = shoot_page_in_hidden_window(run->app, address, 400, 300);
  ASSERT_TRUE(shot) << shot.error();
  std::filesystem::path path(*shot);
  EXPECT_EQ(path.parent_path(), *folder);
  EXPECT_TRUE(path.filename().string().starts_with("windows-shot-"));
  // The name is the prefix, 36 more characters and the four of .png.
  EXPECT_EQ(path.filename().string().size(), std::string("windows-shot-").size() + 36 + 4);
  // Bytes 1 to 3 of a PNG file spell PNG.
  EXPECT_EQ(testing_support::read_file(path).substr(1, 3), "PNG");
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(eventually([] { return no_shot_windows(); }));
}

TEST_F(HiddenShots, APageThatNeverLoadsEndsAfterItsTimeAndItsWindowCloses) {
  hidden_shot_limits().loaded = std::chrono::milliseconds(800);
  // /hang is counted but never answered, so the 800 ms load limit runs out.
  auto shot = shoot_page_in_hidden_window(run->app, server->origin() + "/hang", std::nullopt, std::nullopt);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "The page did not finish loading");
  // At least one hit shows the page was requested, so the failure is not an earlier refusal.
  EXPECT_GE(server->hits("/hang"), 1);
  EXPECT_TRUE(eventually([] { return no_shot_windows(); }));
}

TEST_F(HiddenShots, LeasesKeepTheCacheOffUntilTheLastEnds) {
  ASSERT_TRUE(build_window(*run->shell, WindowDef{.label = "preview", .url = server->origin() + "/page"}));
  ASSERT_TRUE(run->wait_page("preview", "document.title === 'p'"));
  WebViewRef view{&run->app, "preview", "preview"};
  int fetched = 0;
  // Each fetch bumps window.__n when its body arrives. Waiting for the expected count keeps
  // fetches one after another, so hit counts are exact.
  auto fetch = [&] {
    ++fetched;
    ASSERT_TRUE(run->eval("preview", "fetch('/cached').then(r => r.text()).then(() => window.__n = (window.__n || 0) + 1); 0"));
    ASSERT_TRUE(run->wait_page("preview", "window.__n === " + std::to_string(fetched)));
  };
  fetch();
  fetch();
  EXPECT_EQ(server->hits("/cached"), 1);  // the second came from the cache

  // Each begin returns a new lease and turns the cache off for the view, so the next fetch reaches
  // the server again.
  auto a = begin_cache_free_reload(view);
  ASSERT_TRUE(a) << a.error();
  fetch();
  EXPECT_EQ(server->hits("/cached"), 2);
  auto b = begin_cache_free_reload(view);
  ASSERT_TRUE(b) << b.error();
  // The two leases are distinct values and are counted separately.
  EXPECT_NE(*a, *b);
  fetch();
  EXPECT_EQ(server->hits("/cached"), 3);
  ASSERT_TRUE(end_cache_free_reload(run->app, *a));
  fetch();
  EXPECT_EQ(server->hits("/cached"), 4);  // still off: the second lease holds
  // Ending the last lease turns the cache back on, so the next fetch is served from cache and the
  // count stays at 4.
  ASSERT_TRUE(end_cache_free_reload(run->app, *b));
  fetch();
  EXPECT_EQ(server->hits("/cached"), 4);  // on again
  // A lease can end only once; a second end reports it unknown.
  auto again = end_cache_free_reload(run->app, *b);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Unknown preview reload lease");

  // A lease whose web view has gone ends quietly.
  auto c = begin_cache_free_reload(view);
  ASSERT_TRUE(c);
  // Closing the window removes the view while lease c is still held.
  ASSERT_TRUE(close_window(*run->shell, "preview"));
  ASSERT_TRUE(eventually([] { return !window_exists(*run->shell, "preview"); }));
  EXPECT_TRUE(end_cache_free_reload(run->app, *c));
}

TEST(Shots, PruningKeepsFilesUpToADayAndFolders) {
  testing_support::TempDir dir;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct Case {
    const char* name;
    long age_s;
    long age_ns;
    bool folder;
    bool stays;
  };
  // Worked ages against one day of 86400 s: 86401 s is removed and 86399 s stays. A time an hour
  // in the future stays, and a folder five days old stays because only files are pruned.
  const Case cases[] = {
      {"a-day-and-a-second", 86401, 0, false, false}, {"a-day-less-a-second", 86399, 0, false, true},
      {"future", -3600, 0, false, true},               {"old-folder", 5 * 86400, 0, true, true},
  };
  for (const auto& c : cases) {
    auto path = dir / c.name;
    if (c.folder) std::filesystem::create_directory(path);
    else testing_support::write_file(path, "x");
    struct timespec times[2];
    // Access and modification times are both set to the same past moment, keeping the current
    // nanoseconds.
    times[0] = times[1] = {now.tv_sec - c.age_s, now.tv_nsec};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  prune_day_old_files(dir.path());
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.stays) << c.name;
  prune_day_old_files(dir / "missing");  // a folder that is not there is no failure
}
