// The view-commands thread: one call at a time, in order, beside the main thread, and a guard
// that answers a throwing command and goes on.
#include "ipc/view_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ipc/command.h"
#include "ipc/router.h"
#include "shell/recording_shell.h"
#include "testing/testing.h"

namespace {

using json = Json;

// Standard error sent to a file for the life of the value.
struct CapturedStderr {
  testing_support::TempDir dir;
  int saved = -1;
  // stderr is flushed before fd 2 is swapped, so text already buffered goes to the real stream and
  // not into the file.
  CapturedStderr() {
    std::fflush(stderr);
    saved = ::dup(2);
    int fd = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string text() { return testing_support::read_file(dir / "stderr"); }
  // Flushes again so everything written during the capture is in the file before fd 2 is restored
  // from the saved copy.
  ~CapturedStderr() {
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
  }
};

using testing_support::Gate;

// A log of what the bodies did, in order.
struct Steps {
  std::mutex mutex;
  std::vector<std::string> done;
  // Bodies run on the view-commands thread while the test thread reads the log, so both add and
  // all lock.
  void add(std::string s) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(s));
  }
  // Returns a copy taken under the lock, so the caller can compare it after the lock is released.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return done;
  }
};

const json kTab = {{"workspaceId", "w"}, {"tabId", "t"}, {"address", "https://example.test/"}};

class ViewCommands : public ::testing::Test {
 protected:
  // Each test needs the view-commands thread to be running before it registers or invokes any
  // command.
  void SetUp() override { ASSERT_TRUE(start_view_commands()); }
  RecordingShell shell;
};

TEST_F(ViewCommands, OneAfterAnotherWhileTheMainThreadGoesOn) {
  auto gate = std::make_shared<Gate>();
  auto steps = std::make_shared<Steps>();
  // The navigate body blocks on the gate, so the state call queued behind it cannot start until
  // the test releases the gate.
  ASSERT_TRUE(register_command("browser_chrome_navigate", [gate, steps](const CommandArgs& a) -> Result<Json> {
    steps->add("navigate start");
    gate->wait();
    steps->add("navigate end");
    return Json(a.text("address"));
  }));
  ASSERT_TRUE(register_command("browser_chrome_state", [steps](const CommandArgs&) -> Result<Json> {
    steps->add("state");
    return Json("state");
  }));
  ASSERT_TRUE(register_command("ui_pong", [](const CommandArgs&) -> Result<Json> { return Json("pong"); }));

  EXPECT_TRUE(handle_invoke(shell.call("browser_chrome_navigate", kTab)));
  EXPECT_TRUE(handle_invoke(shell.call("browser_chrome_state", {{"workspaceId", "w"}})));
  // The navigate is still held: a main-thread command is answered at once, on this thread.
  EXPECT_TRUE(handle_invoke(shell.call("ui_pong")));
  // Only the main-thread command can have been answered at this point, because the navigate is
  // still blocked.
  ASSERT_TRUE(shell.wait_answers(1));
  EXPECT_EQ(shell.answers()[0].command, "ui_pong");
  gate->release();
  ASSERT_TRUE(shell.wait_answers(3));

  auto answers = shell.answers();
  EXPECT_EQ(answers[1].command, "browser_chrome_navigate");
  EXPECT_EQ(answers[2].command, "browser_chrome_state");
  EXPECT_EQ(answers[1].thread, "quelto-view-commands");
  EXPECT_EQ(answers[2].thread, "quelto-view-commands");
  // state comes after navigate end, so the second call did not start while the first was still
  // running.
  EXPECT_EQ(steps->all(), (std::vector<std::string>{"navigate start", "navigate end", "state"}));
}

// A thrown exception must turn into an error answer and a line on stderr, and the thread must then
// serve the next command.
TEST_F(ViewCommands, AThrowingCommandIsAnsweredAndTheNextIsServed) {
  ASSERT_TRUE(register_command("browser_chrome_close", [](const CommandArgs&) -> Result<Json> {
    throw std::runtime_error("the tab went away");
  }));
  ASSERT_TRUE(register_command("browser_chrome_state", [](const CommandArgs&) -> Result<Json> { return Json("state"); }));
  std::string diagnostics;
  {
    CapturedStderr captured;
    EXPECT_TRUE(handle_invoke(shell.call("browser_chrome_close", kTab)));
    ASSERT_TRUE(shell.wait_answers(1));
    // The file is read inside the scope, before the destructor puts the real stderr back.
    diagnostics = captured.text();
  }
  auto closed = shell.answers()[0].answer;
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "The browser command ended unexpectedly");
  EXPECT_NE(diagnostics.find("quelto: a browser command ended in a panic\n"), std::string::npos) << diagnostics;

  EXPECT_TRUE(handle_invoke(shell.call("browser_chrome_state", {{"workspaceId", "w"}})));
  ASSERT_TRUE(shell.wait_answers(2));
  ASSERT_TRUE(shell.answers()[1].answer);
  EXPECT_EQ(*shell.answers()[1].answer, "state");
}

TEST_F(ViewCommands, ArgumentErrorsAreAnsweredAsOnTheMainThread) {
  // The arguments lack tabId, so the argument check fails and its error is answered from the
  // view-commands thread.
  EXPECT_TRUE(handle_invoke(shell.call("browser_chrome_pin", {{"workspaceId", "w"}, {"pinned", true}})));
  ASSERT_TRUE(shell.wait_answers(1));
  auto answer = shell.answers()[0];
  ASSERT_FALSE(answer.answer);
  EXPECT_EQ(answer.answer.error(),
            "invalid args `tabId` for command `browser_chrome_pin`: command browser_chrome_pin missing required key tabId");
  EXPECT_EQ(answer.thread, "quelto-view-commands");
}

TEST(ViewCommandsSender, AnEmptySenderKeepsTheCall) {
  RecordingShell shell;
  Invoke call = shell.call("spoc_open");
  // A default-constructed sender refuses the call and leaves it whole and unanswered, so the
  // caller can still answer it.
  EXPECT_FALSE(ViewCommandsSender().send(call));
  EXPECT_EQ(call.name, "spoc_open");  // still whole, so the caller can answer it
  EXPECT_FALSE(call.resolver.answered());
}

}  // namespace
