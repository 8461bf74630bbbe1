// Page services against real headless Chromium: pictures with their visibility rules and the
// one-at-a-time lock, pictures of a CSS rectangle, script evaluation and DevTools calls.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "shell/page_services.h"
#include "shell/picture.h"
#include "shell/webview_platform.h"
#include "shell_fixture.h"

using namespace shell_testing;

namespace {

// No margin and a fixed background, so the top-left pixel of a picture is the page colour #204080.
const char* kPage = R"(<!doctype html><html><head><title>page</title>
<style>body{margin:0;background:#204080}</style></head><body><div id="root">hello</div></body></html>)";

class PageServices : public ::testing::Test {
 protected:
  // Two windows share one shell for the suite: main, visible at 800 by 600, and hidden, created
  // invisible at 640 by 480. Each is waited on until its root element exists.
  static void SetUpTestSuite() {
    run = new ShellRun;
    SUITE_REQUIRE(setup_failure, run->start("", pages_source({{"/index.html", {kPage, "text/html"}}})));
    SUITE_REQUIRE(setup_failure, build_window(*run->shell, WindowDef{.label = "main", .width = 800, .height = 600}));
    SUITE_REQUIRE(setup_failure, build_window(*run->shell, WindowDef{.label = "hidden", .width = 640, .height = 480, .visible = false}));
    SUITE_REQUIRE(setup_failure, run->wait_page("main", "document.getElementById('root')"));
    SUITE_REQUIRE(setup_failure, run->wait_page("hidden", "document.getElementById('root')"));
  }
  void SetUp() override {
    if (!setup_failure.empty()) FAIL() << setup_failure;
  }
  static inline std::string setup_failure;
  static void TearDownTestSuite() { delete run; }
  // Tests change the capture limit and the capture call, so the defaults are restored after each
  // test.
  void TearDown() override { page_service_limits() = PageServiceLimits{}; }

  // The label serves as both fields of the reference.
  static WebViewRef view(const std::string& label) { return WebViewRef{&run->app, label, label}; }
  // Visibility is changed inside run_on_webview, and the reply channel makes the caller wait up to
  // 10 s until that task has run.
  static void set_view_visible(const std::string& label, bool visible) {
    ReplyChannel<bool> done;
    auto sender = done.sender();
    ASSERT_TRUE(run_on_webview(view(label), [visible, sender](PlatformWebView& pv) {
      (void)webview_set_visible(pv, visible);
      sender.send(true);
    }));
    // This copy of the sender is dropped, leaving only the one captured by the task.
    sender = {};
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
  }
  // Reports both the view's and its window's visibility. When no reply arrives, the failure is
  // recorded and a default value is returned.
  static WebViewVisibility visibility(const std::string& label) {
    ReplyChannel<VisibilityReply> channel;
    EXPECT_TRUE(read_webview_visibility(view(label), channel.sender()));
    auto reply = channel.wait(std::chrono::seconds(10));
    EXPECT_TRUE(reply && *reply);
    return reply && *reply ? **reply : WebViewVisibility{};
  }
  static ShellRun* run;
};
ShellRun* PageServices::run = nullptr;

// The data must be longer than the eight-byte signature and must start with it.
bool is_png(const std::vector<uint8_t>& bytes) {
  static const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return bytes.size() > 8 && std::equal(sig, sig + 8, bytes.begin());
}

}  // namespace

TEST_F(PageServices, PictureOfAVisiblePageIsAPng) {
  auto png = capture_page_png(view("main"));
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(is_png(*png));
  auto decoded = decode_png_rgb(*png);
  ASSERT_TRUE(decoded);
  // The picture is as wide as the 800-wide window.
  EXPECT_EQ(decoded->width, 800u);
  // The page's own colour, not a blank surface.
  EXPECT_EQ(decoded->pixels[0], 0x20);
  // The third byte must be the blue part, 0x80, of #204080.
  EXPECT_EQ(decoded->pixels[2], 0x80);
}

TEST_F(PageServices, HiddenViewInAVisibleWindowIsRefusedAndStaysHidden) {
  // A hidden view in a visible window is refused outright, not shown. The view is made visible
  // again at the end so later tests find it as before.
  set_view_visible("main", false);
  auto png = capture_page_png(view("main"));
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), kHiddenViewAccessDenied);
  auto v = visibility("main");
  EXPECT_FALSE(v.webview_visible);
  EXPECT_TRUE(v.window_visible);
  set_view_visible("main", true);
}

TEST_F(PageServices, HiddenViewInAHiddenWindowIsShownForThePictureAndHiddenAgainOnEveryRoad) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> call;  // empty method: the real screenshot
    std::chrono::milliseconds limit;
    std::string error_part;                     // empty: a PNG is expected
  };
  // Three ways a picture can end: a real screenshot, a DevTools error from an unknown method, and
  // a promise that never settles against a 300 ms limit.
  const Case cases[] = {
      {"answer", {}, std::chrono::seconds(20), ""},
      {"failure", {"Page.noSuchMethod", "{}"}, std::chrono::seconds(20), "wasn't found"},
      {"time-out", {"Runtime.evaluate", R"J({"expression":"new Promise(() => {})","awaitPromise":true})J"},
       std::chrono::milliseconds(300), "The page capture timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view is hidden before each case, so every case starts from a hidden view in a hidden
    // window.
    set_view_visible("hidden", false);
    page_service_limits().capture = c.limit;
    // capture_call replaces the DevTools method and parameters the capture sends; nullptr keeps
    // the real screenshot call.
    if (!c.call.first.empty()) page_service_limits().capture_call = [call = c.call] { return call; };
    else page_service_limits().capture_call = nullptr;
    auto png = capture_page_png(view("hidden"));
    if (c.error_part.empty()) {
      ASSERT_TRUE(png) << png.error();
      EXPECT_TRUE(is_png(*png));
    } else {
      ASSERT_FALSE(png);
      EXPECT_NE(png.error().find(c.error_part), std::string::npos) << png.error();
    }
    // Whatever the outcome, the view must become hidden again, and the window must not have been
    // shown.
    EXPECT_TRUE(eventually([&] { return !visibility("hidden").webview_visible; }));
    EXPECT_FALSE(visibility("hidden").window_visible);
  }
}

TEST_F(PageServices, TwoPicturesRunOneAfterTheOther) {
  // The first picture never gets its answer and holds the lock until it times out.
  std::atomic<int> calls{0};
  page_service_limits().capture = std::chrono::milliseconds(1500);
  // The first call returns an evaluation that never settles, so the first picture waits out its
  // 1500 ms limit; the second returns a real screenshot call.
  page_service_limits().capture_call = [&calls]() -> std::pair<std::string, std::string> {
    if (calls++ == 0) return {"Runtime.evaluate", R"J({"expression":"new Promise(() => {})","awaitPromise":true})J"};
    return {"Page.captureScreenshot", R"({"format":"png","fromSurface":true,"captureBeyondViewport":false})"};
  };
  set_view_visible("hidden", false);
  std::atomic<int> order{0};
  int first_done = 0, second_done = 0;
  Result<std::vector<uint8_t>> first = fail(""), second = fail("");
  // Each thread stores its result and the place in which it finished; order is atomic, so the two
  // places differ.
  std::thread a([&] {
    first = capture_page_png(view("hidden"));
    first_done = ++order;
  });
  // The first picture has started once it made the view visible.
  ASSERT_TRUE(eventually([&] { return visibility("hidden").webview_visible; }));
  std::thread b([&] {
    second = capture_page_png(view("hidden"));
    second_done = ++order;
  });
  a.join();
  b.join();
  // The first picture timed out and the second succeeded, finishing after it. capture_call ran
  // exactly twice, so the second did not start a capture while the first held the lock.
  EXPECT_EQ(first.error(), "The page capture timed out");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first_done, 1);
  EXPECT_EQ(second_done, 2);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(PageServices, RectangleAtCssWidth) {
  // Worked scale: a 400 by 100 CSS rectangle drawn at width 100 is scaled by 0.25, giving 100 by
  // 25 pixels.
  auto png = capture_page_at_css_width(view("main"), CssRect{10, 10, 400, 100}, 100);
  ASSERT_TRUE(png) << png.error();
  auto decoded = decode_png_rgb(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 100u);
  EXPECT_EQ(decoded->height, 25u);

  struct Case {
    const char* answer;
    std::optional<double> width;
  };
  // Only a positive number at cssLayoutViewport.clientWidth counts, fractions kept. Zero, a
  // negative value, a missing field, a string and a missing object all fail with one text.
  const Case cases[] = {
      {R"({"cssLayoutViewport":{"clientWidth":0}})", std::nullopt},
      {R"({"cssLayoutViewport":{"clientWidth":-3}})", std::nullopt},
      {R"({"cssLayoutViewport":{}})", std::nullopt},
      {R"({"cssLayoutViewport":{"clientWidth":"800"}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"cssLayoutViewport":{"clientWidth":1280}})", 1280.0},
      {R"({"cssLayoutViewport":{"clientWidth":1280.5}})", 1280.5},
  };
  for (const auto& c : cases) {
    auto width = page_css_width(c.answer);
    if (c.width) {
      ASSERT_TRUE(width) << c.answer;
      EXPECT_EQ(*width, *c.width);
    } else {
      ASSERT_FALSE(width) << c.answer;
      EXPECT_EQ(width.error(), "WebView2 named no page width");
    }
  }
}

TEST_F(PageServices, ScriptEvaluation) {
  struct Case {
    const char* script;
    std::chrono::milliseconds wait;
    std::optional<Json> value;
    const char* error;
  };
  // Values come back as JSON, with undefined as JSON null. NaN and a thrown error both give no
  // result. A 400 ms busy loop outlasts a 50 ms wait.
  const Case cases[] = {
      {"1 + 1", std::chrono::seconds(15), Json(2), nullptr},
      {"({a: [1, 'x'], b: null})", std::chrono::seconds(15), Json{{"a", {1, "x"}}, {"b", nullptr}}, nullptr},
      {"undefined", std::chrono::seconds(15), Json(), nullptr},
      {"NaN", std::chrono::seconds(15), std::nullopt, "The page returned no inspection result"},
      {"(() => { throw new Error('boom'); })()", std::chrono::seconds(15), std::nullopt,
       "The page returned no inspection result"},
      {"(() => { const t = Date.now(); while (Date.now() - t < 400) {} return 1; })()", std::chrono::milliseconds(50),
       std::nullopt, "The page did not answer in time"},
  };
  for (const auto& c : cases) {
    auto value = evaluate_page_script(view("main"), c.script, c.wait);
    if (c.value) {
      ASSERT_TRUE(value) << c.script << ": " << value.error();
      EXPECT_EQ(*value, *c.value) << c.script;
    } else {
      ASSERT_FALSE(value) << c.script;
      EXPECT_EQ(value.error(), c.error) << c.script;
    }
  }
}

TEST_F(PageServices, DevToolsCallsAndClosedViews) {
  // The DevTools answer is JSON text with the value under result.value, here 42.
  auto answer = call_devtools_method(view("main"), "Runtime.evaluate", R"({"expression":"6*7","returnByValue":true})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(Json::parse(*answer)["result"]["value"], 42);
  // An unknown method fails with the browser's own text, so only a part of it is checked.
  auto unknown = call_devtools_method(view("main"), "Foo.bar", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("wasn't found"), std::string::npos) << unknown.error();

  // A view that is gone: the services end with their time-out texts without waiting them out.
  ASSERT_TRUE(build_window(*run->shell, WindowDef{.label = "gone"}));
  ASSERT_TRUE(run->wait_page("gone", "document.getElementById('root')"));
  // The window is closed and gone before the calls, so each call targets a view that no longer
  // exists.
  ASSERT_TRUE(close_window(*run->shell, "gone"));
  ASSERT_TRUE(eventually([&] { return !window_exists(*run->shell, "gone"); }));
  EXPECT_EQ(evaluate_page_script(view("gone"), "1", std::chrono::seconds(60)).error(), "The page did not answer in time");
  // A DevTools call on the gone view fails with its acknowledgement text, not a time-out.
  EXPECT_EQ(call_devtools_method(view("gone"), "Runtime.evaluate", "{}").error(),
            "WebView2 did not acknowledge the operation");
  // The capture limit is raised to 60 s like the other waits, so a quick failure can only come
  // from the missing view.
  page_service_limits().capture = std::chrono::seconds(60);
  EXPECT_EQ(capture_page_png(view("gone")).error(), "The page capture timed out");
}
