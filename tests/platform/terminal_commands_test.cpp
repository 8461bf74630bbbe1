// The front end's terminal commands through the command router, on real shells.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/app.h"
#include "ipc/invoke.h"
#include "ipc/router.h"
#include "platform/terminal.h"

namespace {

using namespace std::chrono_literals;

// Calls a command the way a page does and returns its answer (synchronous commands answer inline).
Result<Json> call(App& app, const std::string& name, Json args) {
  // Filled only by the resolver below; if handle_invoke returns without calling it, the helper
  // reports "no answer" and does not wait.
  std::optional<Result<Json>> answer;
  Invoke invoke;
  invoke.name = name;
  invoke.args = std::move(args);
  invoke.view = WebViewRef{&app, "main", "main"};
  invoke.resolver = Resolver([&](Result<Json> result) { answer = std::move(result); });
  handle_invoke(std::move(invoke));
  if (!answer) return fail("no answer");
  return *answer;
}

TEST(TerminalCommands, DriveATerminalFromRunToKill) {
  // The terminal commands must be in the router before any call, or every call below would fail as
  // an unknown command.
  ASSERT_TRUE(register_terminal_commands());
  static App app;  // terminal threads may report after the test
  const std::string session = "commands";

  // The script blocks on one line of input and then prints it back after "got:" with no trailing
  // newline, so the final output shows both the typed input and the script's reply.
  auto id = call(app, "term_run", {{"session", session}, {"command", "read -r line; printf 'got:%s' \"$line\""},
                                   {"cwd", ""}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_string());
  const std::string tid = *id;

  // Both commands answer a JSON null on success, which is what the router passes back when a
  // command has nothing to return.
  EXPECT_EQ(call(app, "term_resize", {{"id", tid}, {"cols", 100}, {"rows", 30}}), Json(nullptr));
  // The carriage return ends the line that read is waiting for; without it the shell would never
  // exit and the polling loop would run to its limit.
  EXPECT_EQ(call(app, "term_write", {{"id", tid}, {"input", "x\r"}}), Json(nullptr));
  Json read;
  // Polls at most 3000 times, 10 ms apart, which is about 30 seconds. It stops only when the exit
  // code is present and the output is closed, so the checks below see the whole stream.
  for (int i = 0; i < 3000; ++i) {
    auto answer = call(app, "term_read", {{"id", tid}, {"since", 0}});
    ASSERT_TRUE(answer) << answer.error();
    read = *answer;
    if (read.contains("exited") && read["outputClosed"] == true) break;
    std::this_thread::sleep_for(10ms);
  }
  // The pty echoes the typed "x" and its line end, and then the script's own output follows.
  EXPECT_EQ(read["output"], "x\r\ngot:x");
  EXPECT_EQ(read["exited"], 0);
  // Reading from 100, which is past the end, gives empty output. The offset stays at the total
  // written so far: 3 bytes of echo ("x\r\n") plus 5 of "got:x" makes 8.
  auto tail = call(app, "term_read", {{"id", tid}, {"since", 100}});
  ASSERT_TRUE(tail);
  // Comparing the dump also pins the field order of the answer, not just its values.
  EXPECT_EQ(tail->dump(), R"({"output":"","offset":8,"exited":0,"needsInput":false,"bytes":[],"outputClosed":true})");

  EXPECT_EQ(call(app, "term_kill", {{"id", tid}}), Json(nullptr));  // already ended: success
  // Killing a whole session answers null both for a session that had a terminal and for one that
  // never had any.
  EXPECT_EQ(call(app, "term_kill_session", {{"session", session}}), Json(nullptr));
  EXPECT_EQ(call(app, "term_kill_session", {{"session", "nobody"}}), Json(nullptr));

  // After term_kill_session, even tid is unknown, so every command on it fails with the same "no
  // terminal" text as an id that was never issued.
  struct Case {
    const char* name;
    Json args;
    std::string error;
  } errors[] = {
      {"term_kill", {{"id", tid}}, "no terminal " + tid + " here; start one with term/run"},
      {"term_read", {{"id", tid}, {"since", 0}}, "no terminal " + tid + " here; start one with term/run"},
      {"term_write", {{"id", "t0"}, {"input", "x"}}, "no terminal t0 here; start one with term/run"},
      {"term_resize", {{"id", "t0"}, {"cols", 1}, {"rows", 1}}, "no terminal t0 here; start one with term/run"},
  };
  // Each command must fail with exactly its message, and the command name is attached to any
  // mismatch.
  for (const Case& c : errors) {
    auto answer = call(app, c.name, c.args);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  // A missing argument is the router's to report; the body never runs.
  auto missing = call(app, "term_run", {{"session", session}, {"command", "true"}, {"cwd", ""}, {"cols", 80}});
  // Only the failure is checked, because the wording belongs to the router.
  EXPECT_FALSE(missing);
}

}  // namespace
