// The invoke bridge and events over a real headless Chromium: who may call commands, answers,
// errors, and events in both directions.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "shell_fixture.h"

using namespace shell_testing;

namespace {

// The init script must already have set window.__init when this inline script runs; every
// 'native-news' payload is pushed onto window.__log.
const char* kPage = R"(<!doctype html><html><head><title>Quelto</title></head><body><div id="root"></div>
<script>
window.__initBeforePage = window.__init === 1;
window.__log = [];
window.__QUELTO__.listen('native-news', (p) => window.__log.push(p));
</script></body></html>)";

const char* kFramed = R"(<!doctype html><html><head><title>Framed</title></head><body>
<iframe id="child" src="/child.html"></iframe></body></html>)";

// The child frame reports to its parent both whether the init script ran in it and how its echo
// call settled.
const char* kChild = R"(<!doctype html><html><body><script>
window.parent.__childInit = window.__init === 1;
window.__QUELTO__.invoke('echo', {from: 'frame'}).then(
  (v) => { window.parent.__frameResult = {ok: v}; },
  (e) => { window.parent.__frameResult = {err: String(e)}; });
</script></body></html>)";

// The three pages are served by path to the shell under test.
Pages test_pages() {
  return {{"/index.html", {kPage, "text/html"}},
          {"/framed.html", {kFramed, "text/html"}},
          {"/child.html", {kChild, "text/html"}}};
}

// Every command name that reaches the handler is recorded, and the mutex guards it between the
// handler and the test body.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> names;
};

class BridgeTest : public ::testing::Test {
 protected:
  // One shell and one "main" window are built for the whole suite, allocated here and deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    run = new ShellRun;
    calls = new Calls;
    // Returning false means the handler does not know the name; the cases show this becomes
    // "Command … not found". echo resolves with its JSON arguments. count_bytes answers the length
    // only when the arguments arrived as raw bytes.
    run->invoke_handler = [](Invoke invoke) {
      {
        std::lock_guard lock(calls->mutex);
        calls->names.push_back(invoke.name);
      }
      if (invoke.name == "echo") {
        invoke.resolver.resolve(std::get<Json>(invoke.args));
        return true;
      }
      if (invoke.name == "failing") {
        invoke.resolver.reject("The thing could not be done. Try again later.");
        return true;
      }
      if (invoke.name == "count_bytes") {
        auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.args);
        invoke.resolver.resolve(bytes ? Json(bytes->size()) : Json("not bytes"));
        return true;
      }
      return false;
    };
    SUITE_REQUIRE(setup_failure, run->start("", pages_source(test_pages())));
    WebViewHooks hooks;
    // The init script counts its runs in window.__init, so a value of 1 proves it ran exactly once
    // per frame.
    hooks.init_scripts = {"window.__init = (window.__init || 0) + 1;"};
    SUITE_REQUIRE(setup_failure,
                  build_window(*run->shell, WindowDef{.label = "main", .url = "index.html", .title = "Quelto"}, hooks));
    SUITE_REQUIRE(setup_failure, run->wait_page("main", "window.__QUELTO__ && window.__log"));
  }
  void SetUp() override {
    // A non-empty setup_failure fails each test at once instead of running it against a half-built
    // shell.
    if (!setup_failure.empty()) FAIL() << setup_failure;
  }
  static inline std::string setup_failure;
  static void TearDownTestSuite() {
    delete run;
    delete calls;
  }
  static ShellRun* run;
  static Calls* calls;
};
ShellRun* BridgeTest::run = nullptr;
Calls* BridgeTest::calls = nullptr;

// Calls `invoke` in the page and waits for its settled outcome.
Json page_invoke(ShellRun& r, const std::string& window, const std::string& call) {
  // __out is cleared first so a stale result cannot satisfy the wait. The trailing 0 makes the
  // evaluated value a plain number rather than the promise.
  std::string script = "window.__out = undefined; (" + call +
                       ").then((v) => window.__out = {ok: v}, (e) => window.__out = {err: String(e)}); 0";
  EXPECT_TRUE(r.eval(window, script));
  EXPECT_TRUE(r.wait_page(window, "window.__out !== undefined"));
  auto out = r.eval(window, "window.__out");
  // A failed read gives a null Json, which then fails the caller's comparison.
  return out ? *out : Json();
}

}  // namespace

TEST_F(BridgeTest, InitScriptsRunInEveryFrameBeforeThePage) {
  EXPECT_EQ(*run->eval("main", "window.__initBeforePage"), true);
  ASSERT_TRUE(navigate_window(*run->shell, "main", "framed.html"));
  ASSERT_TRUE(run->wait_page("main", "window.__childInit !== undefined"));
  // The top page saw one init run and the child frame also ran it before its own script.
  EXPECT_EQ(*run->eval("main", "[window.__init, window.__childInit]"), Json::array({1, true}));
  // Going back to index.html leaves the window as later tests expect it.
  ASSERT_TRUE(navigate_window(*run->shell, "main", "index.html"));
  ASSERT_TRUE(run->wait_page("main", "window.__QUELTO__ && window.__log"));
}

TEST_F(BridgeTest, CommandsAnswerTheTopPageOfTheApplication) {
  struct Case {
    const char* call;
    Json expected;
  };
  // From the cases: echo without arguments gets an empty object, and some plugin commands are
  // answered by the shell itself (app name, resizable, an 800 by 600 size, no current deep link).
  // Other plugin commands are refused by the ACL before any handler sees them.
  Case cases[] = {
      {"__QUELTO__.invoke('echo', {a: 1, b: 'x'})", Json{{"ok", {{"a", 1}, {"b", "x"}}}}},
      {"__QUELTO__.invoke('echo')", Json{{"ok", Json::object()}}},
      {"__QUELTO__.invoke('failing', {})", Json{{"err", "The thing could not be done. Try again later."}}},
      {"__QUELTO__.invoke('no_such_command', {})", Json{{"err", "Command no_such_command not found"}}},
      {"__QUELTO__.invoke('count_bytes', new Uint8Array([1,2,3]))", Json{{"ok", 3}}},
      {"__QUELTO__.invoke('plugin:global-shortcut|register', {})",
       Json{{"err", "Command plugin:global-shortcut|register not allowed by ACL"}}},
      {"__QUELTO__.invoke('plugin:app|name', {})", Json{{"ok", "Quelto"}}},
      {"__QUELTO__.invoke('plugin:window|is_resizable', {})", Json{{"ok", true}}},
      {"__QUELTO__.invoke('plugin:window|inner_size', {})", Json{{"ok", {{"width", 800}, {"height", 600}}}}},
      {"__QUELTO__.invoke('plugin:deep-link|get_current', {})", Json{{"ok", nullptr}}},
      {"__QUELTO__.invoke('plugin:window|close', {})", Json{{"err", "Command plugin:window|close not allowed by ACL"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_invoke(*run, "main", c.call), c.expected) << c.call;
}

TEST_F(BridgeTest, EventsReachPageListenersAndNativeListeners) {
  // A broadcast and an emit to "main" arrive; an emit to a window label that does not exist
  // reaches nothing, so the log holds exactly two payloads.
  run->app.emit("native-news", Json{{"n", 1}});
  run->app.emit_to("main", "native-news", Json{{"n", 2}});
  run->app.emit_to("elsewhere", "native-news", Json{{"n", 3}});
  ASSERT_TRUE(run->wait_page("main", "window.__log.length >= 2"));
  EXPECT_EQ(*run->eval("main", "window.__log"), Json::array({Json{{"n", 1}}, Json{{"n", 2}}}));

  std::atomic<int> heard{0};
  // The native listener adds up payloads, so reaching exactly 5 shows the page's single emit
  // arrived once.
  uint64_t id = listen_page_events(*run->shell, "page-news", [&](const Json& p) { heard += p.get<int>(); });
  ASSERT_TRUE(run->eval("main", "window.__QUELTO__.listen('page-news', (p) => window.__log.push(p)); "
                                "window.__QUELTO__.emit('page-news', 5); 0"));
  EXPECT_TRUE(eventually([&] { return heard == 5; }));
  // The page's own emit also comes back to the page's listeners (every window gets it).
  EXPECT_TRUE(run->wait_page("main", "window.__log.includes(5)"));
  unlisten_page_events(*run->shell, id);

  // A link passed on by a later start reaches the page and becomes the current one.
  ASSERT_TRUE(run->eval("main", "window.__QUELTO__.listen('deep-link://new-url', (p) => window.__link = p); 0"));
  // The link arrives as an array of URLs and also becomes what get_current returns.
  deliver_deep_link(*run->shell, "quelto://open/1");
  ASSERT_TRUE(run->wait_page("main", "window.__link"));
  EXPECT_EQ(*run->eval("main", "window.__link"), Json::array({"quelto://open/1"}));
  EXPECT_EQ(page_invoke(*run, "main", "__QUELTO__.invoke('plugin:deep-link|get_current', {})"),
            (Json{{"ok", Json::array({"quelto://open/1"})}}));
  // Clearing the current link keeps the get_current case in the other test independent of test
  // order.
  set_current_deep_link(*run->shell, std::nullopt);

  // The shell's own emit command reaches the page and the native side alike.
  ASSERT_TRUE(run->eval("main", "window.__QUELTO__.invoke('plugin:event|emit', {event: 'page-news', payload: 7}); 0"));
  EXPECT_TRUE(run->wait_page("main", "window.__log.includes(7)"));
}

TEST_F(BridgeTest, FramesAndOtherWindowsAndOriginsNeverReachACommand) {
  // The handler's call count is taken first and must be unchanged at the end, so none of the
  // attempts below reached a command.
  size_t before;
  {
    std::lock_guard lock(calls->mutex);
    before = calls->names.size();
  }
  // An iframe of the application's own origin inside "main".
  ASSERT_TRUE(navigate_window(*run->shell, "main", "framed.html"));
  ASSERT_TRUE(run->wait_page("main", "window.__frameResult"));
  auto framed = run->eval("main", "window.__frameResult");
  ASSERT_TRUE(framed);
  EXPECT_TRUE(framed->contains("err")) << *framed;

  // The application's page in a window that may not call commands.
  ASSERT_TRUE(build_window(*run->shell, WindowDef{.label = "windows-shot-1", .url = "index.html"}));
  ASSERT_TRUE(run->wait_page("windows-shot-1", "window.__QUELTO__"));
  auto other = page_invoke(*run, "windows-shot-1", "__QUELTO__.invoke('echo', {})");
  EXPECT_TRUE(other.contains("err")) << other;

  // Pages of other origins in "main" itself: a web server's, and an opaque one.
  LoopbackServer server(std::map<std::string, LoopbackAnswer>{{"/elsewhere", LoopbackAnswer{"<!doctype html><title>elsewhere</title>"}}});
  // Both a real HTTP origin and an opaque data: origin get the bridge object but must still be
  // refused.
  for (std::string url : {server.origin() + "/elsewhere", std::string("data:text/html,<title>elsewhere</title>")}) {
    ASSERT_TRUE(navigate_window(*run->shell, "main", url));
    ASSERT_TRUE(run->wait_page("main", "document.title === 'elsewhere' && window.__QUELTO__"));
    auto foreign = page_invoke(*run, "main", "__QUELTO__.invoke('echo', {})");
    EXPECT_TRUE(foreign.contains("err")) << url << ": " << foreign;
    // Passing through about:blank makes the next navigation's title check start from a known page.
    ASSERT_TRUE(navigate_window(*run->shell, "main", "about:blank"));
    ASSERT_TRUE(run->wait_page("main", "location.href === 'about:blank'"));
  }

  {
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->names.size(), before);
  }
  // The extra window is closed and "main" is put back on index.html so the suite ends in its
  // starting state.
  ASSERT_TRUE(close_window(*run->shell, "windows-shot-1"));
  ASSERT_TRUE(navigate_window(*run->shell, "main", "index.html"));
  ASSERT_TRUE(run->wait_page("main", "window.__QUELTO__ && window.__log"));
}
