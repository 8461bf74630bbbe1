// Keep-awake and the launcher badge over a real private D-Bus daemon.
#include <gtest/gtest.h>

#include <thread>

#include "app/dock.h"
#include "app/keep_awake.h"
#include "private_bus.h"
#include "review/services.h"

namespace {

template <class F>
bool wait_until(F condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The looks run in order, and the first that finds work ends the pass.
TEST(KeepAwake, LooksInOrder) {
  std::string seen;
  auto probe = [&seen](char name, bool result) {
    return [&seen, name, result] {
      seen += name;
      return result;
    };
  };
  struct Case {
    bool runs, session, review, cards;
    bool work;
    const char* looks;
  };
  const Case cases[] = {
      {false, false, false, false, false, "rsvc"}, {true, true, true, true, true, "r"},
      {false, true, false, false, true, "rs"},     {false, false, true, false, true, "rsv"},
      {false, false, false, true, true, "rsvc"},
  };
  for (const Case& c : cases) {
    seen.clear();
    KeepAwakeProbes probes{probe('r', c.runs), probe('s', c.session), probe('v', c.review), probe('c', c.cards)};
    EXPECT_EQ(work_in_progress(probes), c.work);
    EXPECT_EQ(seen, c.looks);
  }
  // The application's looks: a thinking review or a running card implementation keeps it awake.
  App app;
  KeepAwakeProbes real = keep_awake_probes(app);
  EXPECT_FALSE(work_in_progress(real));
  review_thinking_flag() = true;
  EXPECT_TRUE(work_in_progress(real));
  review_thinking_flag() = false;
  (**running_implementations().lock())[{"p", "/f", "card"}] = 7;
  EXPECT_TRUE(work_in_progress(real));
  (**running_implementations().lock()).clear();
  EXPECT_FALSE(work_in_progress(real));
}

// Against a logind on a private bus: the inhibitor is taken once while work runs and let go when it
// ends (logind sees the end of its pipe once the last copy is closed); the loop passes the state of
// every pass.
TEST(KeepAwake, LogindInhibitor) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  FakeDesktopServices logind(bus.address);
  SleepInhibitor inhibitor(bus.address);

  bool working = true;
  KeepAwakeProbes probes{[&] { return working; }, [] { return false; }, [] { return false; }, [] { return false; }};
  int passes = 0;
  std::vector<bool> applied;
  run_keep_awake(probes, [&](bool on) {
    applied.push_back(on);
    inhibitor.keep_awake(on);
  }, [&] {
    ++passes;
    if (passes == 2) working = false;
    return passes < 3;
  });
  EXPECT_EQ(applied, (std::vector<bool>{true, true, false}));
  auto calls = logind.inhibit_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "sleep");
  EXPECT_EQ(calls[0].who, "Quelto");
  EXPECT_EQ(calls[0].mode, "block");
  EXPECT_TRUE(wait_until([&] { return !FakeDesktopServices::still_held(calls[0].read_end); }));
  EXPECT_FALSE(inhibitor.held());

  inhibitor.keep_awake(true);
  ASSERT_TRUE(inhibitor.held());
  calls = logind.inhibit_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(FakeDesktopServices::still_held(calls[1].read_end));
  inhibitor.keep_awake(false);
  EXPECT_TRUE(wait_until([&] { return !FakeDesktopServices::still_held(calls[1].read_end); }));
}

// Without logind (a bus where nobody answers for it, or no bus at all) the workbench goes on.
TEST(KeepAwake, NoLogindIsIgnored) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  FakeDesktopServices nobody(bus.address, /*own_logind=*/false);
  SleepInhibitor on_bus(bus.address);
  on_bus.keep_awake(true);
  EXPECT_FALSE(on_bus.held());
  on_bus.keep_awake(false);
  SleepInhibitor no_bus("unix:path=" + (bus.dir / "missing").string());
  no_bus.keep_awake(true);
  EXPECT_FALSE(no_bus.held());
}

// The launcher entry's signal: the count with count-visible, or no count.
TEST(Dock, LauncherEntrySignal) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  FakeDesktopServices listener(bus.address, /*own_logind=*/false);
  ASSERT_TRUE(send_launcher_badge(3, desktop_entry_name(), bus.address));
  ASSERT_TRUE(send_launcher_badge(std::nullopt, desktop_entry_name(), bus.address));
  ASSERT_TRUE(wait_until([&] { return listener.badge_signals().size() == 2; }));
  auto badges = listener.badge_signals();
  EXPECT_EQ(badges[0].uri, "application://com.brenikwrenfold.quelto.desktop");
  EXPECT_EQ(badges[0].count, 3);
  EXPECT_TRUE(badges[0].visible);
  EXPECT_EQ(badges[1].count, 0);
  EXPECT_FALSE(badges[1].visible);

  auto no_bus = send_launcher_badge(1, desktop_entry_name(), "unix:path=" + (bus.dir / "missing").string());
  ASSERT_FALSE(no_bus);
  EXPECT_NE(no_bus.error().find("session bus could not be reached"), std::string::npos) << no_bus.error();
}

}  // namespace
