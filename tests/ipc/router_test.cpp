// The router through its real entry: calls made with handle_invoke on a recording shell, answers
// read back with the thread that gave them.
#include "ipc/router.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/tasks.h"
#include "core/threads.h"
#include "ipc/command.h"
#include "ipc/view_commands.h"
#include "preview/services.h"
#include "runs/services.h"
#include "shell/recording_shell.h"
#include "testing/testing.h"

namespace {

using json = Json;

// Drives the command router through handle_invoke with a RecordingShell, which records each answer
// together with the command name and the name of the thread that gave it. The helpers send one
// call, wait until the shell holds one more answer, and turn a result into text that can be
// compared. Bodies are installed with register_command, or with register_echo so a test can see
// exactly what the router passed in. The fixture starts the view-command thread and puts Runs and
// Servers states into the shell's app before each test. Together the tests cover name lookup,
// argument decoding errors, bytes payloads, supplied arguments, which thread runs a body, answer
// order, failing bodies and record checks.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

// Registers a body that answers with what it read (as `echo`) for the test's rows.
void register_echo(std::string_view name, std::function<Json(const CommandArgs&)> echo) {
  // The lambda wraps a Json-returning echo as a Result<Json> body, so an echo body can only
  // succeed. The ASSERT leaves only this helper, not the calling test, when the command name is
  // refused.
  ASSERT_TRUE(register_command(name, [echo](const CommandArgs& a) -> Result<Json> { return echo(a); }));
}

// The answer count is taken before the call so that index `before` picks out this call's answer.
// This holds only while no other call is still outstanding on the same shell.
Result<Json> call_once(RecordingShell& shell, Invoke call) {
  size_t before = shell.answers().size();
  handle_invoke(std::move(call));
  EXPECT_TRUE(shell.wait_answers(before + 1));
  return shell.answers().at(before).answer;
}

// A success becomes "(answered ...)" text rather than an empty string, so an unexpected success
// shows its value in the failing EXPECT_EQ instead of slipping past an error comparison.
std::string error_of(const Result<Json>& answer) { return answer ? "(answered " + json_text(*answer) + ")" : answer.error(); }

using testing_support::Gate;

// Each test gets a fresh RecordingShell, so answer indices start at zero in every test.
class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view-command thread has to be running before any view command is invoked;
    // EachCommandRunsOnItsRowsThread expects browser_chrome_pin to answer there.
    ASSERT_TRUE(start_view_commands());
    // Runs and Servers are registered so that rows which supply `runs` or `servers` can resolve
    // them; ASuppliedStateThatIsNotRegisteredIsAnError uses its own bare shell to show what
    // happens without them.
    shell.app().states.put(std::make_shared<Runs>());
    shell.app().states.put(std::make_shared<Servers>());
  }
  RecordingShell shell;
};

TEST_F(Router, NamesOutsideTheTableAreNotFound) {
  // Each is unknown: no trimming, no case folding, no prefixes, nothing below 5 or above 35 bytes.
  const std::string names[] = {
      "ab_c",                                   // 4 bytes
      "abcdefghijklmnopqrstuvwxyz_abcdefghi",   // 36 bytes
      "browser_chrome_pin ",                    // trailing blank
      std::string("browser_chrome_pin\0", 19),  // trailing NUL
      "Browser_chrome_pin",                     // capital first letter
      "browser_chrome_pi",                      // a prefix
      "usag",
      "",
      "plugin:event|listen",  // the shell's own commands never reach the router
  };
  for (const std::string& name : names) {
    size_t before = shell.answers().size();
    // A false return means the name was not dispatched, yet the shell still records an answer,
    // which is why the wait below is needed.
    EXPECT_FALSE(handle_invoke(shell.call(name, json::object()))) << name;
    ASSERT_TRUE(shell.wait_answers(before + 1));
    auto answer = shell.answers().at(before).answer;
    EXPECT_EQ(error_of(answer), "Command " + name + " not found");
  }
  // This pins the lengths the first two names depend on, so an edit that changes either string
  // fails here instead of quietly testing a different boundary.
  EXPECT_EQ(names[0].size(), 4u);
  EXPECT_EQ(names[1].size(), 36u);
}

TEST_F(Router, ArgumentErrorsCarryTheKeyTheCommandAndTheReason) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // The numeric cases sit one step past each limit: 70000 is above the u16 maximum of 65535,
  // 4294967296 is 2^32, one above the u32 maximum, 9223372036854775808 is 2^63, one above the i64
  // maximum, and 256 is one above the u8 maximum of 255.
  const Case cases[] = {
      {"cancel_run", json::object(), "invalid args `runId` for command `cancel_run`: command cancel_run missing required key runId"},
      {"term_resize", {{"id", "t"}, {"cols", 70000}, {"rows", 1}},
       "invalid args `cols` for command `term_resize`: invalid value: integer `70000`, expected u16"},
      {"term_resize", {{"id", "t"}, {"cols", 80.5}, {"rows", 1}},
       "invalid args `cols` for command `term_resize`: invalid type: floating point `80.5`, expected u16"},
      // the first unreadable argument in table order answers; later ones are not read
      {"term_resize", {{"cols", "wide"}, {"rows", -1}},
       "invalid args `id` for command `term_resize`: command term_resize missing required key id"},
      {"term_write", {{"id", nullptr}, {"input", "x"}},
       "invalid args `id` for command `term_write`: invalid type: null, expected a string"},
      {"term_read", {{"id", "t"}, {"since", -1}},
       "invalid args `since` for command `term_read`: invalid value: integer `-1`, expected u64"},
      {"phone_job_open", {{"title", "t"}, {"projectId", "p"}, {"hours", 4294967296ULL}},
       "invalid args `hours` for command `phone_job_open`: invalid value: integer `4294967296`, expected u32"},
      {"set_dock_badge", {{"count", 9223372036854775808ULL}},
       "invalid args `count` for command `set_dock_badge`: invalid value: integer `9223372036854775808`, expected i64"},
      {"set_dock_badge", {{"count", "3"}},
       "invalid args `count` for command `set_dock_badge`: invalid type: string \"3\", expected i64"},
      {"point_shot", {{"x", "1"}, {"y", 1}, {"width", 1}, {"height", 1}},
       "invalid args `x` for command `point_shot`: invalid type: string \"1\", expected f64"},
      {"set_dock_attention", {{"on", "yes"}},
       "invalid args `on` for command `set_dock_attention`: invalid type: string \"yes\", expected a boolean"},
      {"mobile_boot", {{"platform", "Android"}, {"projectId", "p"}, {"device", "d"}},
       "invalid args `platform` for command `mobile_boot`: unknown variant `Android`, expected `ios` or `android`"},
      {"system_access_open", {{"permission", "camera"}},
       "invalid args `permission` for command `system_access_open`: unknown variant `camera`, expected one of "
       "`fullDiskAccess`, `screenRecording`, `accessibility`"},
      {"acp_send", {{"runId", 1}, {"sessionKey", "s"}, {"prompt", "p"}, {"cwd", "/"}, {"codexServiceTier", "slow"}},
       "invalid args `codexServiceTier` for command `acp_send`: unknown variant `slow`, expected one of `default`, "
       "`fast`, `ultrafast`"},
      {"save_image", {{"bytes", "abc"}, {"ext", "png"}},
       "invalid args `bytes` for command `save_image`: invalid type: string \"abc\", expected a sequence"},
      {"save_image", {{"bytes", {1, 256}}, {"ext", "png"}},
       "invalid args `bytes` for command `save_image`: invalid value: integer `256`, expected u8"},
      {"workspace_secrets_present", {{"keys", {"a", 2}}},
       "invalid args `keys` for command `workspace_secrets_present`: invalid type: integer `2`, expected a string"},
      {"connection_login", {{"session", "s"}, {"argv", json::array()}, {"env", {{"A", 1}}}},
       "invalid args `env` for command `connection_login`: invalid type: integer `1`, expected a string"},
      {"connection_login", {{"session", "s"}, {"argv", json::array()}, {"env", json::array()}},
       "invalid args `env` for command `connection_login`: invalid type: sequence, expected a map"},
      {"model_catalog_write", {{"expected", 1}},
       "invalid args `catalog` for command `model_catalog_write`: command model_catalog_write missing required key "
       "catalog"},
      {"auto_improve_configure", {{"configs", {{{"a", 1}}, 5}}},
       "invalid args `configs` for command `auto_improve_configure`: invalid type: integer `5`, expected a map"},
      // arguments that are no object hold no keys
      {"term_kill", json::array({"id"}), "invalid args `id` for command `term_kill`: command term_kill missing required key id"},
  };
  // Each case is a separate call on the same shell, and call_once reads back only that call's
  // answer.
  for (const Case& c : cases) {
    auto answer = call_once(shell, shell.call(c.command, c.args));
    EXPECT_EQ(error_of(answer), c.error) << c.command << " " << c.args.dump();
  }
}

TEST_F(Router, RawBytesFailEverySentKeyButSuppliedOnesStillRun) {
  register_echo("ui_pong", [](const CommandArgs&) { return Json("pong"); });
  register_echo("prepare_frontend", [](const CommandArgs&) { return Json("prepared"); });
  // ui_pong is sent no keys, so a bytes payload leaves nothing to decode and the body still runs.
  auto pong = call_once(shell, shell.call_bytes("ui_pong", {1, 2, 3}));
  ASSERT_TRUE(pong) << pong.error();
  EXPECT_EQ(*pong, "pong");
  EXPECT_EQ(error_of(call_once(shell, shell.call_bytes("term_write", {1}))),
            "invalid args `id` for command `term_write`: command term_write expected a value for key id but the IPC "
            "call used a bytes payload");
  // `app` is supplied; the first sent key is the one named, and a sent optional key fails too.
  EXPECT_EQ(error_of(call_once(shell, shell.call_bytes("prepare_frontend", {}))),
            "invalid args `frontendId` for command `prepare_frontend`: command prepare_frontend expected a value for "
            "key frontendId but the IPC call used a bytes payload");
  // No body is registered for codex_usage in this test, and the expected answer is still an
  // argument error.
  EXPECT_EQ(error_of(call_once(shell, shell.call_bytes("codex_usage", {}))),
            "invalid args `sessionId` for command `codex_usage`: command codex_usage expected a value for key "
            "sessionId but the IPC call used a bytes payload");
}

TEST_F(Router, BodiesGetTheValuesAsSentAndOptionalNullsAsAbsent) {
  // The echo reports how each kind of argument reaches the body: optional text through opt_text,
  // presence through has, a count, an optional enum with a "-" default, and an optional map by its
  // size.
  register_echo("acp_send", [](const CommandArgs& a) {
    return Json{{"model", a.opt_text("model") ? Json(*a.opt_text("model")) : Json("none")},
                {"has", a.has("model")},
                {"runId", a.count("runId")},
                {"tier", a.opt_text("codexServiceTier").value_or("-")},
                {"env", a.opt_json("env") ? Json(a.map("env").size()) : Json("none")}};
  });
  register_echo("acp_permission_response",
                [](const CommandArgs& a) { return Json{{"requestId", a.json("requestId")}, {"outcome", a.json("outcome")}}; });
  register_echo("set_dock_badge", [](const CommandArgs& a) { return Json(a.integer("count")); });
  // For an empty byte list, "last" is reported as 0 so that back() is never called on an empty
  // vector.
  register_echo("save_image", [](const CommandArgs& a) {
    auto bytes = a.bytes("bytes");
    return Json{{"n", bytes.size()}, {"last", bytes.empty() ? 0 : bytes.back()}, {"ext", a.text("ext")}};
  });

  struct Case {
    const char* command;
    json args;
    json expected;
  };
  // Only the required keys of acp_send, so each case can add optional ones through `with`.
  const json send = {{"runId", 7}, {"sessionKey", "s"}, {"prompt", "p"}, {"cwd", "/"}};
  // The second case shows that sent nulls for optional keys look exactly like absent keys (has is
  // false). The third shows that an unknown key "x" is ignored and that a one-entry env map counts
  // 1. In contrast, the json-typed outcome keeps a sent null, and requestId accepts both a number
  // and a string. The save_image case uses 255, the largest u8.
  const Case cases[] = {
      {"acp_send", send, {{"model", "none"}, {"has", false}, {"runId", 7}, {"tier", "-"}, {"env", "none"}}},
      {"acp_send", with(send, {{"model", nullptr}, {"env", nullptr}}),
       {{"model", "none"}, {"has", false}, {"runId", 7}, {"tier", "-"}, {"env", "none"}}},
      {"acp_send", with(send, {{"model", "m"}, {"codexServiceTier", "ultrafast"}, {"env", {{"A", "1"}}}, {"x", 1}}),
       {{"model", "m"}, {"has", true}, {"runId", 7}, {"tier", "ultrafast"}, {"env", 1}}},
      {"acp_permission_response", {{"sessionKey", "s"}, {"requestId", 3}, {"outcome", nullptr}},
       {{"requestId", 3}, {"outcome", nullptr}}},
      {"acp_permission_response", {{"sessionKey", "s"}, {"requestId", "r3"}, {"outcome", {{"k", 1}}}},
       {{"requestId", "r3"}, {"outcome", {{"k", 1}}}}},
      {"set_dock_badge", {{"count", -4}}, -4},
      {"save_image", {{"bytes", {0, 255}}, {"ext", "png"}}, {{"n", 2}, {"last", 255}, {"ext", "png"}}},
  };
  for (const Case& c : cases) {
    auto answer = call_once(shell, shell.call(c.command, c.args));
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.command << " " << c.args.dump();
  }
}

TEST_F(Router, SuppliedArgumentsIgnoreSentValues) {
  // These addresses are captured so that each body can check it was handed the fixture's own
  // objects by identity rather than something built from the sent values.
  App* app = &shell.app();
  Runs* runs = shell.app().states.get<Runs>();
  Servers* servers = shell.app().states.get<Servers>();
  register_echo("acp_pause", [app](const CommandArgs& a) { return Json{{"app", &a.app() == app}, {"sent", a.has("app")}}; });
  register_echo("cancel_run", [runs](const CommandArgs& a) { return Json{{"runs", &a.runs() == runs}, {"sent", a.has("runs")}}; });
  register_echo("dev_server_log",
                [servers](const CommandArgs& a) { return Json{{"servers", &a.servers() == servers}, {"lines", a.count("lines")}}; });

  // The sent "app": 5 is neither decoded into a value nor visible through has, so "sent" comes
  // back false.
  auto paused = call_once(shell, shell.call("acp_pause", {{"app", 5}, {"sessionKey", "s"}}));
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, (json{{"app", true}, {"sent", false}}));
  auto cancelled = call_once(shell, shell.call("cancel_run", {{"runs", "mine"}, {"runId", 1}}));
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, (json{{"runs", true}, {"sent", false}}));
  // The supplied servers replace the sent "servers" entry, while the ordinary key "lines" in the
  // same call is still read from what was sent.
  auto log = call_once(shell, shell.call("dev_server_log", {{"servers", {1}}, {"projectId", "p"}, {"lines", 3}}));
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(*log, (json{{"servers", true}, {"lines", 3}}));
}

TEST_F(Router, ASuppliedStateThatIsNotRegisteredIsAnError) {
  register_echo("cancel_run", [](const CommandArgs&) { return Json("ran"); });
  // This shell is separate from the fixture's and never had states put into it, so resolving
  // `runs` for cancel_run has nothing to find.
  RecordingShell bare;  // no shared states registered
  auto answer = call_once(bare, bare.call("cancel_run", {{"runId", 1}}));
  ASSERT_FALSE(answer);
  // Only the key and the command name are checked, so the rest of the wording is free to change.
  EXPECT_NE(answer.error().find("`runs`"), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find("`cancel_run`"), std::string::npos) << answer.error();
}

TEST_F(Router, EachCommandRunsOnItsRowsThread) {
  // Every echo answers with the name of the thread it ran on, so the answer can be compared with
  // the thread the shell recorded.
  for (const char* name : {"browser_chrome_pin", "ui_pong", "qwen_usage"})
    register_echo(name, [](const CommandArgs&) { return Json(thread_name_of(this_thread_id())); });
  // The test's own thread, which a synchronous row is expected to run on.
  const std::string here = thread_name_of(this_thread_id());

  EXPECT_TRUE(handle_invoke(shell.call("browser_chrome_pin", {{"workspaceId", "w"}, {"tabId", "t"}, {"pinned", true}})));
  ASSERT_TRUE(shell.wait_answers(1));
  EXPECT_TRUE(handle_invoke(shell.call("ui_pong")));
  ASSERT_TRUE(shell.wait_answers(2));  // synchronous: answered before handle_invoke returned
  EXPECT_TRUE(handle_invoke(shell.call("qwen_usage")));
  ASSERT_TRUE(shell.wait_answers(3));

  auto answers = shell.answers();
  std::map<std::string, std::string> thread_of;
  for (const auto& a : answers) {
    ASSERT_TRUE(a.answer) << a.command << ": " << a.answer.error();
    EXPECT_EQ(*a.answer, a.thread) << a.command;  // the body ran where the answer was given
    thread_of[a.command] = a.thread;
  }
  // browser_chrome_pin runs on the thread started by start_view_commands in SetUp. ui_pong runs on
  // the calling thread. For qwen_usage only the prefix is checked, because the rest of a
  // blocking-pool thread's name is not fixed by this test.
  EXPECT_EQ(thread_of["browser_chrome_pin"], "quelto-view-commands");
  EXPECT_EQ(thread_of["ui_pong"], here);
  EXPECT_TRUE(thread_of["qwen_usage"].starts_with("quelto-blocking")) << thread_of["qwen_usage"];
}

TEST_F(Router, TwoAsynchronousCallsCanBeAnsweredInTheOppositeOrder) {
  // The gate is shared so that it stays alive for the body, which waits on it from another thread.
  auto gate = std::make_shared<Gate>();
  register_echo("phone_status", [gate](const CommandArgs&) {
    gate->wait();  // held until the later call has answered
    return Json("first");
  });
  register_echo("phone_jobs", [](const CommandArgs&) { return Json("second"); });
  // handle_invoke has to return before phone_status answers; otherwise the test would block here,
  // since the gate is released only further down.
  EXPECT_TRUE(handle_invoke(shell.call("phone_status")));
  EXPECT_TRUE(handle_invoke(shell.call("phone_jobs")));
  // The first answer can only be phone_jobs, because phone_status is still held at the gate.
  ASSERT_TRUE(shell.wait_answers(1));
  gate->release();
  ASSERT_TRUE(shell.wait_answers(2));
  auto answers = shell.answers();
  EXPECT_EQ(answers[0].command, "phone_jobs");
  EXPECT_EQ(answers[1].command, "phone_status");
  EXPECT_EQ(*answers[1].answer, "first");
}

TEST_F(Router, FailuresOfBodiesAreAnswersAndTheProgramGoesOn) {
  ASSERT_TRUE(register_command("point_hush", [](const CommandArgs&) -> Result<Json> {
    // The message of a fail result is passed on as the answer text without change.
    return fail("The pointer could not be hushed. Try again.");
  }));
  ASSERT_TRUE(register_command("point_button_held", [](const CommandArgs&) -> Result<Json> { throw std::runtime_error("boom"); }));
  // A thrown value that is not an exception type is caught too, and it is answered with the same
  // sentence as a std::runtime_error.
  ASSERT_TRUE(register_command("voice_key_status", [](const CommandArgs&) -> Result<Json> { throw 42; }));
  // A body that asks for a key its row does not have is a fault of the body, answered the same way.
  ASSERT_TRUE(register_command("term_kill", [](const CommandArgs& a) -> Result<Json> { return Json(a.text("nope")); }));

  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"point_hush", json::object(), "The pointer could not be hushed. Try again."},
      {"point_button_held", json::object(), command_ended_sentence("point_button_held")},
      {"voice_key_status", json::object(), command_ended_sentence("voice_key_status")},
      {"term_kill", {{"id", "t"}}, command_ended_sentence("term_kill")},
      // a row without a body says so, and never answers as a success
      {"claude_limit_reset_status", {{"configDir", "/c"}}, command_unavailable_sentence("claude_limit_reset_status")},
      {"spoc_roll_token", json::object(), command_unavailable_sentence("spoc_roll_token")},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(call_once(shell, shell.call(c.command, c.args))), c.error) << c.command;
  // This pins the exact unavailable sentence, so the other cases can build theirs from the same
  // helper.
  EXPECT_EQ(command_unavailable_sentence("spoc_roll_token"),
            "The command spoc_roll_token is not available in this build of Quelto yet.");

  // Still serving afterwards.
  register_echo("ui_pong", [](const CommandArgs&) { return Json("pong"); });
  // A fresh call after the throwing bodies shows that the router still dispatches and answers.
  auto pong = call_once(shell, shell.call("ui_pong"));
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, "pong");
}

TEST_F(Router, RecordChecksReadRecordArgumentsBeforeTheBody) {
  // The counter is atomic and shared because the bodies may run on a thread other than the test's.
  auto ran = std::make_shared<std::atomic<int>>(0);
  RecordCheck needs_path = [](const Json& v) -> Status {
    if (!v.is_object() || !v.contains("path")) return fail("missing field `path`");
    return ok();
  };
  // The third argument maps an argument name to a check that runs on the sent value before the
  // body is called.
  ASSERT_TRUE(register_command(
      "system_access_set",
      [ran](const CommandArgs& a) -> Result<Json> {
        ++*ran;
        return a.json("change");
      },
      {{"change", needs_path}}));
  ASSERT_TRUE(register_command(
      "auto_improve_configure",
      [ran](const CommandArgs& a) -> Result<Json> {
        ++*ran;
        return Json(a.json("configs").size());
      },
      {{"configs", needs_path}}));

  // The object lacks "path", so the check's message comes back wrapped in the usual argument-error
  // prefix.
  EXPECT_EQ(error_of(call_once(shell, shell.call("system_access_set", {{"change", {{"p", 1}}}}))),
            "invalid args `change` for command `system_access_set`: missing field `path`");
  EXPECT_EQ(error_of(call_once(shell, shell.call("auto_improve_configure", {{"configs", {{{"path", "a"}}, {{"x", 1}}}}}))),
            "invalid args `configs` for command `auto_improve_configure`: missing field `path`");
  // Neither failing call reached its body.
  EXPECT_EQ(*ran, 0);
  // With "path" present the check passes, and the body returns the change object as it was sent.
  auto set = call_once(shell, shell.call("system_access_set", {{"change", {{"path", "/p"}}}}));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, (json{{"path", "/p"}}));
  EXPECT_EQ(*ran, 1);

  // Checks name record arguments of a row of the table.
  EXPECT_FALSE(register_command("no_such_command", [](const CommandArgs&) -> Result<Json> { return Json(); }));
  // Even for a name in the table, registration is refused when a check names a key that is not one
  // of that row's record arguments.
  EXPECT_FALSE(register_command("system_access_set", [](const CommandArgs&) -> Result<Json> { return Json(); },
                                {{"app", needs_path}}));
}

TEST_F(Router, CommandsWithoutArgumentsIgnoreWhatIsSent) {
  register_echo("machine_region", [](const CommandArgs&) { return Json("region"); });
  // An empty object, an unknown key, null, an array and a bare string all lead to the same
  // successful answer, because nothing is decoded for this command.
  for (const json& args : {json::object(), json{{"x", 1}}, json(nullptr), json::array({1}), json("text")}) {
    auto answer = call_once(shell, shell.call("machine_region", args));
    ASSERT_TRUE(answer) << args.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, "region");
  }
}

}  // namespace
