#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/system_access.h"
#include "app/system_access_commands.h"
#include "command_call.h"
#include "core/paths.h"
#include "recording_app.h"
#include "testing/testing.h"

namespace fs = std::filesystem;
using namespace system_access;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::write_file;

namespace {

constexpr const char* kPrefix = "Could not read system access settings: ";

// The lenient reader: absent keys take their defaults, unknown keys are skipped, and everything
// else that does not fit fails the whole file with a message naming the fault and its place.
TEST(SystemAccess, Reader) {
  struct Case {
    const char* text;
    const char* report_or_error;  // compact JSON of the report, or the text after the prefix
  };
  const std::string defaults =
      R"({"preferences":{"dailyCheck":true,"fullDiskAccess":true,"screenRecording":true,"accessibility":true},)"
      R"("checkedAt":null,"checkedOn":null,"checks":[],"activity":[],"supported":false,"lastProblems":[]})";
  const Case cases[] = {
      {"{}", defaults.c_str()},
      {R"({"preferences": {}})", defaults.c_str()},
      {R"( {"preferences": {"dailyCheck": false}, "extra": {"deep": [1, {"x": null}]}} )",
       R"({"preferences":{"dailyCheck":false,"fullDiskAccess":true,"screenRecording":true,"accessibility":true},)"
       R"("checkedAt":null,"checkedOn":null,"checks":[],"activity":[],"supported":false,"lastProblems":[]})"},
      {R"({"checkedAt": 1790000000000, "checkedOn": "2026-12-14", "supported": true, "lastProblems": ["a"],
           "checks": [{"permission": "screenRecording", "note": 1}, ["accessibility", true, "ok"]],
           "activity": [{"id": "1", "cli": "c", "text": "t", "status": "s", "ts": 5, "unseen": true, "more": 0}]})",
       R"({"preferences":{"dailyCheck":true,"fullDiskAccess":true,"screenRecording":true,"accessibility":true},)"
       R"("checkedAt":1790000000000,"checkedOn":"2026-12-14","checks":[{"permission":"screenRecording",)"
       R"("granted":null,"detail":null},{"permission":"accessibility","granted":true,"detail":"ok"}],)"
       R"("activity":[{"id":"1","cli":"c","text":"t","status":"s","ts":5,"unseen":true}],"supported":true,)"
       R"("lastProblems":["a"]})"},
      // A report as an array of its values in key order; a shorter one takes defaults.
      {R"([{"screenRecording": false}, 7])",
       R"({"preferences":{"dailyCheck":true,"fullDiskAccess":true,"screenRecording":false,"accessibility":true},)"
       R"("checkedAt":7,"checkedOn":null,"checks":[],"activity":[],"supported":false,"lastProblems":[]})"},
      {R"({"activity": [{"id": "1", "cli": "c", "text": "t", "status": "s", "ts": 5}]})",
       "missing field `unseen` at line 1 column 74"},
      {R"({"checkedAt": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"({"checkedAt": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
      {R"({"preferences": null})", "invalid type: null, expected struct Preferences at line 1 column 20"},
      {R"({"supported": true, "supported": false})", "duplicate field `supported` at line 1 column 31"},
      {R"({"checks": [{"permission": "camera"}]})",
       "unknown variant `camera`, expected one of `fullDiskAccess`, `screenRecording`, `accessibility` at line 1 column 35"},
      {R"({"checks": [["accessibility", true]]})", "invalid length 2, expected struct Check with 3 elements at line 1 column 35"},
      {R"({"activity": [["1", "c", "t", "s", 5]]})", "invalid length 5, expected struct Activity with 6 elements at line 1 column 37"},
      {R"({} x)", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto report = parse_system_access(c.text);
    if (std::string_view(c.report_or_error).starts_with("{")) {
      ASSERT_TRUE(report) << c.text << ": " << report.error();
      EXPECT_EQ(json_text(report_json(*report)), c.report_or_error) << c.text;
    } else {
      ASSERT_FALSE(report) << c.text;
      EXPECT_EQ(report.error(), std::string(kPrefix) + c.report_or_error) << c.text;
    }
  }
  // The change argument refuses unknown keys and needs "enabled"; no permission means the daily check.
  auto change = json_read::read_value(Json::parse(R"({"enabled": false})"), change_schema());
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->permission.has_value());
  EXPECT_FALSE(json_read::read_value(Json::parse(R"({"enabled": false, "x": 1})"), change_schema()));
  EXPECT_FALSE(json_read::read_value(Json::parse(R"({"permission": "accessibility"})"), change_schema()));
}

// The file: indented by two spaces, [] for empty arrays, one element per line, no line break at the
// end; written whole through its temporary sibling. A missing file reads as the default and stays
// missing.
TEST(SystemAccess, FileWriterAndMissingFile) {
  TempDir dir;
  fs::path path = dir / "data" / "system-access.json";
  auto missing = load_system_access(path);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(fs::exists(path));

  Report report;
  report.preferences.screen_recording = false;
  report.checked_at = 1790000000000;
  report.checked_on = "2026-12-14";
  report.checks.push_back({Permission::Accessibility, std::nullopt, "no \"probe\""});
  report.activity.push_back({"a1", "claude", "text", "done", 12, true});
  ASSERT_TRUE(save_system_access(path, report));
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"preferences\": {\n"
            "    \"dailyCheck\": true,\n"
            "    \"fullDiskAccess\": true,\n"
            "    \"screenRecording\": false,\n"
            "    \"accessibility\": true\n"
            "  },\n"
            "  \"checkedAt\": 1790000000000,\n"
            "  \"checkedOn\": \"2026-12-14\",\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"permission\": \"accessibility\",\n"
            "      \"granted\": null,\n"
            "      \"detail\": \"no \\\"probe\\\"\"\n"
            "    }\n"
            "  ],\n"
            "  \"activity\": [\n"
            "    {\n"
            "      \"id\": \"a1\",\n"
            "      \"cli\": \"claude\",\n"
            "      \"text\": \"text\",\n"
            "      \"status\": \"done\",\n"
            "      \"ts\": 12,\n"
            "      \"unseen\": true\n"
            "    }\n"
            "  ],\n"
            "  \"supported\": false,\n"
            "  \"lastProblems\": []\n"
            "}");
  EXPECT_FALSE(fs::exists(dir / "data" / "system-access.json.tmp"));
  auto back = load_system_access(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(json_text(report_json(*back)), json_text(report_json(report)));

  EXPECT_EQ(save_system_access("system-access.json", report).error(), "Missing settings folder");
  // A folder in the file's place cannot be read: the system's reason after the prefix.
  fs::create_directories(dir / "folder.json");
  auto unreadable = load_system_access(dir / "folder.json");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with(kPrefix)) << unreadable.error();
}

struct CommandsFixture : ::testing::Test {
  TempHome home;
  RecordingApp recording;
  fs::path file() {
    fs::create_directories(*app_data_dir());
    return *app_data_dir() / "system-access.json";
  }
  Result<Json> call(const char* name, Json args = Json::object()) {
    return call_command(recording.app, name, std::move(args));
  }
  void SetUp() override { ASSERT_TRUE(register_system_access_commands()); }
};

TEST_F(CommandsFixture, StatusSeenAndOpen) {
  auto status = call("system_access_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["supported"], false);
  EXPECT_TRUE((*status)["checkedAt"].is_null());
  EXPECT_FALSE(fs::exists(file()));

  write_file(file(), R"({"activity": [{"id": "1", "cli": "c", "text": "t", "status": "s", "ts": 5, "unseen": true},
                                      {"id": "2", "cli": "c", "text": "t", "status": "s", "ts": 6, "unseen": false}]})");
  auto seen = call("system_access_seen");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(seen->is_null());
  auto after = load_system_access(file());
  ASSERT_TRUE(after);
  ASSERT_EQ(after->activity.size(), 2u);
  EXPECT_FALSE(after->activity[0].unseen);
  EXPECT_FALSE(after->activity[1].unseen);

  auto opened = call("system_access_open", {{"permission", "fullDiskAccess"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, *call("system_access_status"));
  auto refused = call("system_access_open", {{"permission", "camera"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("unknown variant `camera`"), std::string::npos) << refused.error();
  EXPECT_TRUE(recording.taken().empty());

  // Seen with no file creates it with the default report.
  fs::remove(file());
  ASSERT_TRUE(call("system_access_seen"));
  EXPECT_EQ(json_text(report_json(*load_system_access(file()))), json_text(report_json(Report{})));
}

TEST_F(CommandsFixture, SetCheckAndRequest) {
  auto set = call("system_access_set", {{"change", {{"permission", nullptr}, {"enabled", false}}}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ((*set)["preferences"]["dailyCheck"], false);
  EXPECT_TRUE((*set)["checkedAt"].is_number_unsigned());
  auto events = recording.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "system-access-changed");
  EXPECT_EQ(events[0].second, json_text(*set));

  // A permission switch is stored and checked, and the answer says where controls exist.
  auto screen = call("system_access_set", {{"change", {{"permission", "screenRecording"}, {"enabled", false}}}});
  ASSERT_FALSE(screen);
  EXPECT_EQ(screen.error(), kControlsOnMacOs);
  auto stored = load_system_access(file());
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->preferences.screen_recording);
  EXPECT_FALSE(stored->preferences.daily_check);
  EXPECT_TRUE(stored->checked_at.has_value());
  EXPECT_EQ(recording.taken().size(), 1u);

  auto unknown_key = call("system_access_set", {{"change", {{"enabled", true}, {"also", 1}}}});
  ASSERT_FALSE(unknown_key);
  EXPECT_NE(unknown_key.error().find("unknown field `also`"), std::string::npos) << unknown_key.error();

  // The forced check writes and announces even with the daily check off.
  auto check = call("system_access_check");
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(recording.taken().size(), 1u);

  // Requests never write; their answer depends on the stored switch.
  std::string before = read_file(file());
  auto off = call("system_access_request", {{"permission", "screenRecording"}});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), kTurnAccessOnFirst);
  auto on = call("system_access_request", {{"permission", "accessibility"}});
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), kControlsOnMacOs);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_TRUE(recording.taken().empty());

  // An unreadable file is every reader's failure.
  write_file(file(), "{");
  auto broken = call("system_access_status");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with(kPrefix)) << broken.error();
}

// The watcher: a check on the first pass of each day while the daily check is on, and one error
// event per new failure text.
TEST(SystemAccessWatcher, DailyCheckAndErrorDeduplication) {
  TempDir dir;
  RecordingApp recording;
  std::string today = "2026-12-14";
  uint64_t now = 1000;
  SystemAccessContext context;
  fs::path path = dir / "system-access.json";
  context.path = [path]() -> Result<fs::path> { return path; };
  context.now_ms = [&now] { return now; };
  context.today = [&today] { return today; };
  WatcherMemory memory;
  auto pass = [&] {
    system_access_watch_pass(recording.app, memory, context);
    return recording.taken();
  };

  auto first = pass();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, "system-access-changed");
  auto written = load_system_access(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->checked_on, "2026-12-14");
  EXPECT_EQ(written->checked_at, 1000u);
  EXPECT_FALSE(written->supported);

  now = 2000;
  EXPECT_TRUE(pass().empty());
  today = "2026-12-15";
  EXPECT_EQ(pass().size(), 1u);
  EXPECT_EQ(load_system_access(path)->checked_at, 2000u);

  // Daily check off: the watcher never writes.
  Report off = *load_system_access(path);
  off.preferences.daily_check = false;
  ASSERT_TRUE(save_system_access(path, off));
  today = "2026-12-16";
  std::string before = read_file(path);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(read_file(path), before);

  // A broken file: one event for the text, silence while it stays; after a success the same
  // failure is sent again.
  write_file(path, R"({"checkedAt": "yesterday"})");
  auto error = pass();
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].first, "system-access-error");
  EXPECT_TRUE(error[0].second.starts_with(std::string("\"") + kPrefix)) << error[0].second;
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  write_file(path, "{}");
  EXPECT_EQ(pass().size(), 1u);  // repaired: due today
  write_file(path, R"({"checkedAt": "yesterday"})");
  EXPECT_EQ(pass().size(), 1u);

  // The loop runs a pass at once, then one after each sleep.
  int sleeps = 0;
  write_file(path, "{}");
  run_system_access_watcher(recording.app, context, [&sleeps] { return ++sleeps < 3; });
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(recording.taken().size(), 1u);
}

// An operation that fails inside while holding the lock marks it broken for good: commands answer
// "System access is busy" and the watcher skips its passes. (In a child process: the mark lasts.)
TEST(SystemAccessWatcher, BrokenLockMakesEverythingBusy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir dir;
        RecordingApp recording;
        SystemAccessContext context = default_system_access_context();
        context.path = []() -> Result<fs::path> { throw std::runtime_error("inside"); };
        bool threw = false;
        try {
          (void)system_access_status(context);
        } catch (const std::runtime_error&) {
          threw = true;
        }
        SystemAccessContext fine = default_system_access_context();
        fs::path path = dir / "system-access.json";
        fine.path = [path]() -> Result<fs::path> { return path; };
        auto status = system_access_status(fine);
        WatcherMemory memory;
        system_access_watch_pass(recording.app, memory, fine);
        bool ok = threw && !status && status.error() == kSystemAccessBusy && !fs::exists(path) &&
                  recording.taken().empty();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
