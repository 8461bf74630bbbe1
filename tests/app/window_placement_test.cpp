/*
 * Tests how the main window's placement is saved to and restored from a JSON record. FakeWindow's
 * getters return plain fields and its setters only log requests as text. PlacementFixture supplies
 * the host: a main window that can be made absent, a record path in a temporary folder, and a
 * delay hook that stores the deferred step instead of running it, so the two-step restore can be
 * stepped by hand. Each fixture test resets the pending-restore flag and QUELTO_NO_WINDOW_STATE
 * before and after, because both outlive a single test.
 */
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "testing/testing.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A window of the desktop shell as placement sees it, on fake monitors; every request is recorded.
struct FakeWindow {
  uint32_t width = 1000, height = 700;
  int32_t x = 100, y = 80;
  // Unset by default, so a save reports no monitor unless a test assigns one.
  std::optional<PlacementMonitor> monitor;
  std::optional<double> scale = 1.0;  // none: the request fails
  bool maximized = false;
  std::vector<PlacementMonitor> monitors;
  // Each set_position, set_size and maximize call appends a line such as "position 300 200", and
  // the tests compare these lines in order.
  std::vector<std::string> requests;

  // Each call builds closures bound to this object, so a field changed between calls changes what
  // the next getter reports. The FakeWindow must outlive the returned window.
  PlacementWindow window() {
    PlacementWindow w;
    w.inner_size = [this]() -> Result<PhysicalSize> { return PhysicalSize{width, height}; };
    w.outer_position = [this]() -> Result<PhysicalPosition> { return PhysicalPosition{x, y}; };
    w.current_monitor = [this]() -> Result<std::optional<PlacementMonitor>> { return monitor; };
    w.scale_factor = [this]() -> Result<double> {
      if (!scale) return fail("no scale");
      return *scale;
    };
    w.is_maximized = [this]() -> Result<bool> { return maximized; };
    w.available_monitors = [this]() -> Result<std::vector<PlacementMonitor>> { return monitors; };
    w.set_position = [this](double px, double py) -> Status {
      requests.push_back(fmt::format("position {} {}", px, py));
      return ok();
    };
    w.set_size = [this](double pw, double ph) -> Status {
      requests.push_back(fmt::format("size {} {}", pw, ph));
      return ok();
    };
    w.maximize = [this]() -> Status {
      requests.push_back("maximize");
      return ok();
    };
    return w;
  }
};

struct PlacementFixture : ::testing::Test {
  TempDir dir;
  FakeWindow fake;
  bool main_exists = true;
  std::vector<std::function<void()>> delayed;
  fs::path path() const { return dir / "window.json"; }
  PlacementHost host() {
    PlacementHost h;
    h.main_window = [this]() -> std::optional<PlacementWindow> {
      if (!main_exists) return std::nullopt;
      return fake.window();
    };
    h.state_path = [this]() -> std::optional<fs::path> { return path(); };
    // Checks that every deferral asks for kRestoreSettleDelay, and queues the step in delayed
    // rather than running it.
    h.later = [this](std::chrono::milliseconds delay, std::function<void()> step) {
      EXPECT_EQ(delay, kRestoreSettleDelay);
      delayed.push_back(std::move(step));
    };
    return h;
  }
  void SetUp() override {
    restore_pending() = false;
    unsetenv("QUELTO_NO_WINDOW_STATE");
  }
  void TearDown() override {
    restore_pending() = false;
    unsetenv("QUELTO_NO_WINDOW_STATE");
  }
};

// Saving: the record holds the window's placement relative to its monitor; implausible sizes are
// never written; an unchanged placement is not written again.
TEST_F(PlacementFixture, SaveLimitsAndRecord) {
  // The window sits 20 px right of the left monitor's corner: -1900 minus -1920 gives monitor_x
  // 20, and 30 minus 0 gives monitor_y 30.
  fake.x = -1900;
  fake.y = 30;
  fake.scale = 1.25;
  fake.monitor = PlacementMonitor{"DP-1", -1920, 0, 1920, 1080, 1.25};
  LastSavedGeometry last;
  save_window_geometry(fake.window(), last, path());
  EXPECT_EQ(read_file(path()),
            R"({"width":1000,"height":700,"x":-1900,"y":30,"scale":1.25,"maximized":false,"owner":"main",)"
            R"("monitor":"DP-1","monitor_x":20,"monitor_y":30})");
  // After the write no window.json.tmp is left beside the record.
  EXPECT_FALSE(fs::exists(dir / "window.json.tmp"));

  struct Case {
    uint32_t width, height;
    bool written;
  };
  // Written sizes range from 400 to 19999 wide and 300 to 19999 high. One pixel under either lower
  // bound, or 20000 on either side, skips the write.
  const Case cases[] = {
      {399, 600, false}, {400, 299, false}, {400, 300, true},     {19999, 19999, true},
      {20000, 800, false}, {800, 20000, false}, {1200, 800, true},
  };
  for (const Case& c : cases) {
    // Removing the file first makes its existence show whether this call wrote.
    fs::remove(path());
    fake.width = c.width;
    fake.height = c.height;
    save_window_geometry(fake.window(), last, path());
    EXPECT_EQ(fs::exists(path()), c.written) << c.width << "x" << c.height;
  }

  // The same placement again writes nothing; a move by a few pixels and back writes twice.
  fs::remove(path());
  // Still 1200x800 at the same spot as the last written case, so the placement is unchanged and
  // nothing is written.
  save_window_geometry(fake.window(), last, path());
  EXPECT_FALSE(fs::exists(path()));
  fake.x += 3;
  save_window_geometry(fake.window(), last, path());
  ASSERT_TRUE(fs::exists(path()));
  fs::remove(path());
  // Moving back writes again, because the comparison is with the last saved placement (x plus 3),
  // not an earlier one.
  fake.x -= 3;
  save_window_geometry(fake.window(), last, path());
  EXPECT_TRUE(fs::exists(path()));

  // No monitor and no scale: those members are null.
  fake.monitor.reset();
  fake.scale.reset();
  save_window_geometry(fake.window(), last, path());
  EXPECT_EQ(read_file(path()),
            R"({"width":1200,"height":800,"x":-1900,"y":30,"scale":null,"maximized":false,"owner":"main",)"
            R"("monitor":null,"monitor_x":null,"monitor_y":null})");
}

TEST(Placement, ReadingRecords) {
  // A record may be an object, whose unknown members such as other are ignored, or an array of six
  // values in the order width, height, x, y, scale, maximized. An array carries no owner.
  auto full = parse_geometry(R"({"width":900,"height":600,"x":-5,"y":7,"scale":2,"maximized":true,"owner":"main",
                                 "monitor":"HDMI-1","monitor_x":1,"monitor_y":-2,"other":{"x":1}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scale, 2.0);
  EXPECT_EQ(full->monitor_y, -2);
  auto array = parse_geometry(R"([900, 600, 10, 20, null, false])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->x, 10);
  EXPECT_EQ(array->maximized, false);
  EXPECT_FALSE(array->owner);
  // Rejected: an object without y, a negative width, an owner that is not a string, an array of
  // three values, cut-off text and empty text.
  for (const char* bad : {R"({"width":900,"height":600,"x":1})", R"({"width":-1,"height":600,"x":1,"y":1})",
                          R"({"width":900,"height":600,"x":1,"y":1,"owner":5})", R"([900, 600, 10])", "{", ""})
    EXPECT_FALSE(parse_geometry(bad)) << bad;
  // What is written reads back equal.
  EXPECT_EQ(parse_geometry(geometry_text(*full)), full);
}

// The records a restore refuses.
TEST_F(PlacementFixture, RestoreRefusals) {
  struct Case {
    const char* record;
    bool restored;
  };
  // The two records without an owner are refused, at 420x680 and at twice that, while the same
  // size with owner main is accepted. The size limits match those used on saving. An accepted
  // record sets pending and issues exactly one position request and one size request.
  const Case cases[] = {
      {R"({"width":420,"height":680,"x":0,"y":0})", false},
      {R"({"width":840,"height":1360,"x":0,"y":0})", false},
      {R"({"width":420,"height":680,"x":0,"y":0,"owner":"main"})", true},
      {R"({"width":399,"height":680,"x":0,"y":0,"owner":"main"})", false},
      {R"({"width":400,"height":299,"x":0,"y":0,"owner":"main"})", false},
      {R"({"width":400,"height":300,"x":0,"y":0,"owner":"main"})", true},
      {R"({"width":19999,"height":19999,"x":0,"y":0,"owner":"main"})", true},
      {R"({"width":20000,"height":800,"x":0,"y":0,"owner":"main"})", false},
      {R"(not json)", false},
  };
  for (const Case& c : cases) {
    restore_pending() = false;
    fake.requests.clear();
    write_file(path(), c.record);
    arm_window_restore(host());
    EXPECT_EQ(restore_pending().load(), c.restored) << c.record;
    EXPECT_EQ(fake.requests.size(), c.restored ? 2u : 0u) << c.record;
  }
  // With no file, or with no main window, nothing is left pending.
  restore_pending() = false;
  fs::remove(path());
  arm_window_restore(host());
  EXPECT_FALSE(restore_pending().load());
  write_file(path(), R"({"width":900,"height":700,"x":0,"y":0,"owner":"main"})");
  main_exists = false;
  arm_window_restore(host());
  EXPECT_FALSE(restore_pending().load());
}

// Placing a record: on the saved monitor (the closest of several with its name, the first on a
// tie) relative to its corner, else at the absolute position; sizes divided by the saved scale.
TEST(Placement, ApplyOnMonitors) {
  struct Case {
    const char* name;
    const char* record;
    std::vector<PlacementMonitor> monitors;
    std::vector<std::string> requests;
  };
  const std::vector<PlacementMonitor> twins = {{"DELL", 0, 0, 1920, 1080, 1.0}, {"DELL", 1920, 0, 1920, 1080, 1.0}};
  // A position is the chosen monitor's corner plus the saved offset, divided by the scale. For HI,
  // (3840 + 40) / 2 = 1940 and (0 + 100) / 2 = 50, with size 1000 / 2 = 500. For the nearer twin,
  // 1920 + 30 = 1950. With no monitor of the saved name, the absolute x and y are divided instead,
  // as 300 / 2 = 150 for GONE.
  const Case cases[] = {
      {"legacy record divides by 1", R"({"width":1000,"height":800,"x":300,"y":200})", {},
       {"position 300 200", "size 1000 800"}},
      {"monitor gone: absolute position over the saved scale",
       R"({"width":1000,"height":800,"x":300,"y":200,"scale":2,"monitor":"GONE","monitor_x":10,"monitor_y":10})", twins,
       {"position 150 100", "size 500 400"}},
      {"nearer twin wins",
       R"({"width":1000,"height":800,"x":1950,"y":40,"scale":1,"monitor":"DELL","monitor_x":30,"monitor_y":40})", twins,
       {"position 1950 40", "size 1000 800"}},
      {"tie: the first twin",
       R"({"width":1000,"height":800,"x":990,"y":0,"scale":1,"monitor":"DELL","monitor_x":30,"monitor_y":0})",
       {{"DELL", 0, 0, 1920, 1080, 1.0}, {"DELL", 1920, 0, 1920, 1080, 1.0}},
       {"position 30 0", "size 1000 800"}},
      {"scaled monitor, no saved scale: the monitor's",
       R"({"width":1000,"height":800,"x":3880,"y":100,"monitor":"HI","monitor_x":40,"monitor_y":100})",
       {{"LO", 0, 0, 1920, 1080, 1.0}, {"HI", 3840, 0, 3840, 2160, 2.0}},
       {"position 1940 50", "size 500 400"}},
      {"scale 0 counts as 1", R"({"width":1000,"height":800,"x":300,"y":200,"scale":0})", {},
       {"position 300 200", "size 1000 800"}},
      {"negative scale counts as 1", R"({"width":1000,"height":800,"x":300,"y":200,"scale":-2})", {},
       {"position 300 200", "size 1000 800"}},
      {"absent offsets count as 0", R"({"width":1000,"height":800,"x":5,"y":5,"monitor":"LO"})",
       {{"LO", 100, 50, 1920, 1080, 1.0}}, {"position 100 50", "size 1000 800"}},
  };
  // Each case gets a new FakeWindow so its requests start empty. The parsed record is used
  // unchecked, so every record here must parse.
  for (const Case& c : cases) {
    FakeWindow fake;
    fake.monitors = c.monitors;
    apply_window_geometry(fake.window(), *parse_geometry(c.record));
    EXPECT_EQ(fake.requests, c.requests) << c.name;
  }
}

TEST(Placement, MaximizeDecision) {
  const std::vector<PlacementMonitor> monitors = {{"DP-1", 0, 0, 1920, 1080, 1.0}, {std::nullopt, 1920, 0, 1000, 1000, 1.0}};
  struct Case {
    const char* record;
    bool maximize;
  };
  // An explicit maximized wins either way, even without an owner or at full monitor size. Without
  // it, the record must have owner main and name a monitor that is present. 1824x918 on DP-1's
  // 1920x1080 counts as filling it, but one pixel less in either direction does not. An offset of
  // -8 passes where 9 does not.
  const Case cases[] = {
      {R"({"width":500,"height":500,"x":0,"y":0,"maximized":true})", true},
      {R"({"width":1920,"height":1080,"x":0,"y":0,"maximized":false,"owner":"main","monitor":"DP-1"})", false},
      // Records without `maximized`: maximize when it filled the monitor it was on.
      {R"({"width":1824,"height":918,"x":0,"y":0,"owner":"main","monitor":"DP-1","monitor_x":-8})", true},
      {R"({"width":1823,"height":918,"x":0,"y":0,"owner":"main","monitor":"DP-1","monitor_x":0})", false},
      {R"({"width":1824,"height":917,"x":0,"y":0,"owner":"main","monitor":"DP-1"})", false},
      {R"({"width":1900,"height":1000,"x":0,"y":0,"owner":"main","monitor":"DP-1","monitor_x":9})", false},
      {R"({"width":1900,"height":1000,"x":0,"y":0,"monitor":"DP-1","monitor_x":0})", false},
      {R"({"width":1900,"height":1000,"x":0,"y":0,"owner":"main"})", false},
      {R"({"width":1900,"height":1000,"x":0,"y":0,"owner":"main","monitor":"GONE"})", false},
      {R"({"width":1920,"height":1080,"x":0,"y":0})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_maximize(*parse_geometry(c.record), monitors), c.maximize) << c.record;
}

// The two steps: while the restore is pending nothing may be saved; the second step applies the
// record again, maximizes when decided, and clears the pending flag only after its delayed step.
TEST_F(PlacementFixture, TwoStepRestore) {
  fake.monitors = {{"DP-1", 0, 0, 1920, 1080, 1.0}};
  write_file(path(), R"({"width":1000,"height":700,"x":50,"y":60,"scale":1,"maximized":true,"owner":"main",)"
                     R"("monitor":"DP-1","monitor_x":50,"monitor_y":60})");
  EXPECT_TRUE(placement_may_save());
  // Arming applies position and size at once and blocks saving. The maximize waits for the second
  // step.
  arm_window_restore(host());
  EXPECT_TRUE(restore_pending().load());
  EXPECT_FALSE(placement_may_save());
  EXPECT_EQ(fake.requests, (std::vector<std::string>{"position 50 60", "size 1000 700"}));

  fake.requests.clear();
  // The second step applies the record again, maximizes and queues one delayed step. Saving stays
  // blocked until that step, which maximizes once more, has run.
  finish_window_restore(host());
  EXPECT_EQ(fake.requests, (std::vector<std::string>{"position 50 60", "size 1000 700", "maximize"}));
  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_FALSE(placement_may_save());
  delayed[0]();
  EXPECT_EQ(fake.requests.back(), "maximize");
  EXPECT_EQ(fake.requests.size(), 4u);
  EXPECT_TRUE(placement_may_save());

  // A second step with nothing pending does nothing; one that finds no file gives up at once.
  fake.requests.clear();
  // With nothing pending, the second step issues no requests.
  finish_window_restore(host());
  EXPECT_TRUE(fake.requests.empty());
  // Pending with the file gone: the flag is cleared without queueing another step, so delayed
  // still holds only the first one.
  restore_pending() = true;
  fs::remove(path());
  finish_window_restore(host());
  EXPECT_FALSE(restore_pending().load());
  EXPECT_EQ(delayed.size(), 1u);
}

// The switch: "1", a capitalised "FALSE" or any other text turns placement off; unset, empty,
// blanks, "0" and "false" leave it on.
TEST_F(PlacementFixture, NoWindowStateSwitch) {
  write_file(path(), R"({"width":1000,"height":700,"x":50,"y":60,"owner":"main"})");
  struct Case {
    const char* value;
    bool placement_on;
  };
  const Case cases[] = {{"1", false}, {"FALSE", false}, {"yes", false}, {"", true},
                        {"   ", true}, {"0", true},     {" false ", true}};
  for (const Case& c : cases) {
    setenv("QUELTO_NO_WINDOW_STATE", c.value, 1);
    // The flag is cleared each round so that a restore armed under the previous value does not
    // hide a refusal.
    restore_pending() = false;
    EXPECT_EQ(placement_may_save(), c.placement_on) << "[" << c.value << "]";
    arm_window_restore(host());
    EXPECT_EQ(restore_pending().load(), c.placement_on) << "[" << c.value << "]";
  }
}

}  // namespace
