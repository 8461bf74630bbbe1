// Machine region, front-end recovery, and the launcher badge and attention.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/dock.h"
#include "app/frontend_recovery.h"
#include "app/machine_region.h"
#include "command_call.h"
#include "recording_app.h"

namespace {

TEST(MachineRegion, TerritoryOfTheLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* region;
  };
  const Case cases[] = {
      {{{"LANG", "de_CH.UTF-8"}}, "CH"},
      {{{"LANG", "fr_ch"}}, "CH"},
      {{{"LANG", "en_US.UTF-8@euro"}}, "US"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ADDRESS", "it_CH.UTF-8"}}, "CH"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ADDRESS", "it_CH.UTF-8"}, {"LC_ALL", "sv_SE"}}, "SE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, "DE"},  // an empty variable does not count
      {{{"LANG", "es_419.UTF-8"}}, ""},                    // a numeric area
      {{{"LANG", "en_001"}}, ""},
      {{{"LANG", "xx_XX"}}, ""},
      {{{"LANG", "en_xx"}}, ""},
      {{{"LANG", "C.UTF-8"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{{"LANG", "de_CHE"}}, ""},
      {{{"LANG", "de_C1"}}, ""},
      {{}, ""},
      // The first variable that is set decides, even when it names no territory.
      {{{"LC_ALL", "C"}, {"LANG", "de_CH.UTF-8"}}, ""},
  };
  for (const Case& c : cases) {
    auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(read_machine_region(env), c.region) << (c.env.empty() ? "" : c.env.begin()->second);
  }
}

// The first answer is kept for the life of the process; a later change of the locale does not show.
TEST(MachineRegion, FirstAnswerIsKept) {
  setenv("LC_ALL", "de_CH.UTF-8", 1);
  ASSERT_TRUE(register_machine_region_commands());
  auto first = call_command("machine_region", Json::object());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "CH");
  setenv("LC_ALL", "sv_SE.UTF-8", 1);
  EXPECT_EQ(*call_command("machine_region", Json::object()), "CH");
  unsetenv("LC_ALL");
}

// A table of runs and sessions as the take-over sees them.
struct FakeWork {
  int live_runs = 0;
  bool busy_session = false;
  int run_stops = 0;
  int session_stops = 0;
  FrontEndWork work() {
    return {[this] { return live_runs > 0; }, [this] { return busy_session; },
            [this] {
              ++run_stops;
              live_runs = 0;
            },
            [this] {
              ++session_stops;
              busy_session = false;
            }};
  }
};

TEST(FrontEndRecovery, TakeOverStopsTheOldPagesWork) {
  RendererOwner owner;
  FakeWork fake;
  fake.live_runs = 2;
  auto work = fake.work();
  struct Step {
    const char* identity;
    int live_runs_before;  // -1: leave as it is
    bool busy_session;
    bool answer;
    int run_stops, session_stops;
  };
  const Step steps[] = {
      {"page-1", -1, false, false, 0, 0},  // the first page stops nothing
      {"page-1", -1, false, false, 0, 0},  // the same page again: its answer, nothing stopped
      {"page-2", 2, false, true, 1, 1},    // a reload with two live runs: both stopped
      {"page-2", 3, false, true, 1, 1},    // its stored answer again, nothing stopped
      {"page-3", 0, false, false, 2, 2},   // nothing runs: false, but the stops still happen
      {"page-4", 0, true, true, 3, 3},     // only a busy session
  };
  for (const Step& s : steps) {
    if (s.live_runs_before >= 0) fake.live_runs = s.live_runs_before;
    fake.busy_session = s.busy_session;
    auto answer = prepare_frontend(owner, s.identity, work);
    ASSERT_TRUE(answer) << s.identity;
    EXPECT_EQ(*answer, s.answer) << s.identity;
    EXPECT_EQ(fake.run_stops, s.run_stops) << s.identity;
    EXPECT_EQ(fake.session_stops, s.session_stops) << s.identity;
  }
  // Empty or too long identities change nothing.
  for (const std::string& bad : {std::string(), std::string(129, 'a')}) {
    auto answer = prepare_frontend(owner, bad, work);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Invalid frontend identity.");
  }
  EXPECT_EQ((*owner.record.lock())->identity, "page-4");
  ASSERT_TRUE(prepare_frontend(owner, std::string(128, 'a'), work));
  EXPECT_EQ(fake.run_stops, 4);
}

TEST(FrontEndRecovery, CommandThroughTheRouter) {
  ASSERT_TRUE(register_front_end_commands());
  RecordingApp recording;
  recording.app.states.put(std::make_shared<RendererOwner>());
  auto first = call_command(recording.app, "prepare_frontend", {{"frontendId", "a"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, false);
  auto second = call_command(recording.app, "prepare_frontend", {{"frontendId", "b"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, false);
  auto bad = call_command(recording.app, "prepare_frontend", {{"frontendId", ""}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid frontend identity.");
}

// The badge and attention commands: a count above 0 sets the badge, 0 or less removes it; both
// always succeed with null, also without a main window; a fraction is refused by the router.
TEST(Dock, BadgeAndAttentionCommands) {
  bool main_exists = true;
  std::vector<std::string> calls;
  DockHost host;
  host.main_exists = [&] { return main_exists; };
  host.set_badge = [&](std::optional<int64_t> count, const std::string& entry) {
    calls.push_back(entry + " " + (count ? std::to_string(*count) : "none"));
  };
  host.request_attention = [&](bool on) { calls.push_back(on ? "attention on" : "attention off"); };
  ASSERT_TRUE(register_dock_commands(host));

  struct Case {
    const char* command;
    Json args;
    const char* call;  // what the host was asked, "" for nothing; nullptr: refused
  };
  const Case cases[] = {
      {"set_dock_badge", {{"count", 1}}, "com.brenikwrenfold.quelto.desktop 1"},
      {"set_dock_badge", {{"count", 2}}, "com.brenikwrenfold.quelto.desktop 2"},
      {"set_dock_badge", {{"count", 0}}, "com.brenikwrenfold.quelto.desktop none"},
      {"set_dock_badge", {{"count", -3}}, "com.brenikwrenfold.quelto.desktop none"},
      {"set_dock_badge", {{"count", 2.5}}, nullptr},
      {"set_dock_attention", {{"on", true}}, "attention on"},
      {"set_dock_attention", {{"on", true}}, "attention on"},
      {"set_dock_attention", {{"on", false}}, "attention off"},
      {"set_dock_attention", {{"on", 1}}, nullptr},
  };
  for (const Case& c : cases) {
    calls.clear();
    auto answer = call_command(c.command, c.args);
    if (!c.call) {
      EXPECT_FALSE(answer) << c.command << " " << json_text(c.args);
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    ASSERT_EQ(calls.size(), 1u) << c.command;
    EXPECT_EQ(calls[0], c.call);
  }
  main_exists = false;
  calls.clear();
  EXPECT_TRUE(call_command("set_dock_badge", {{"count", 4}}));
  EXPECT_TRUE(call_command("set_dock_attention", {{"on", true}}));
  EXPECT_TRUE(calls.empty());
}

}  // namespace
