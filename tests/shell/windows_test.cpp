// Windows under a private X server: the front end's main page from the asset table, the bridge to a
// command the test registers, native events, a second window in the same browser, and the window
// layer (title, hide and show, moves).
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "shell_fixture.h"

using namespace shell_testing;

TEST(Windows, MainPageFromTheAssetTableTalksToTheNativeSideAndASecondWindowJoins) {
  XServer x;
  ASSERT_TRUE(x.ok());
  // Declared before the shell, which may still report while it shuts down.
  std::mutex mutex;
  std::vector<Json> prepared;
  std::vector<WindowEvent> events;
  ShellRun run;
  run.invoke_handler = [&](Invoke invoke) {
    if (invoke.name == "prepare_frontend") {
      {
        std::lock_guard lock(mutex);
        prepared.push_back(std::get<Json>(invoke.args));
      }
      invoke.resolver.resolve(true);
      return true;
    }
    if (invoke.name == "ui_pong") {
      invoke.resolver.resolve(Json());
      return true;
    }
    if (invoke.name == "test_answer") {
      invoke.resolver.resolve(Json{{"answer", 42}});
      return true;
    }
    return false;
  };
  run.window_events = [&](const WindowEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  };
  ASSERT_TRUE(run.start(x.display(), embedded_asset_source()));
  ASSERT_FALSE(shell_is_headless(*run.shell));
  WindowDef main{.label = "main", .url = "index.html", .title = "Quelto", .width = 1120, .height = 780,
                 .min_width = 720, .min_height = 480};
  ASSERT_TRUE(build_window(*run.shell, main));
  ASSERT_TRUE(window_exists(*run.shell, "main"));
  ASSERT_TRUE(run.wait_page("main", "document.getElementById('root') && window.__QUELTO__ && window.__queltoPong"));

  // The page announced itself once with a fresh id.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !prepared.empty();
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0]["frontendId"].get<std::string>().size(), 36u);
  }
  // A command the test registered, called from the page, answers into the page.
  ASSERT_TRUE(run.eval("main", "window.__QUELTO__.invoke('test_answer', {}).then((v) => window.__answer = v); 0"));
  ASSERT_TRUE(run.wait_page("main", "window.__answer"));
  EXPECT_EQ(*run.eval("main", "window.__answer"), (Json{{"answer", 42}}));

  // A native event reaches a page listener.
  ASSERT_TRUE(run.eval("main", "window.__QUELTO__.listen('test-news', (p) => window.__news = p); 0"));
  run.app.emit("test-news", Json{{"hello", "page"}});
  ASSERT_TRUE(run.wait_page("main", "window.__news"));
  EXPECT_EQ(*run.eval("main", "window.__news"), (Json{{"hello", "page"}}));
  // The same through the text emitter, whose payload is already JSON text.
  ASSERT_TRUE(run.eval("main", "window.__QUELTO__.listen('test-text', (p) => window.__text = p); 0"));
  run.app.emit_text("test-text", R"({"bytes":[104,105],"text":"hi"})");
  ASSERT_TRUE(run.wait_page("main", "window.__text"));
  EXPECT_EQ(*run.eval("main", "window.__text"), (Json{{"bytes", {104, 105}}, {"text", "hi"}}));

  // The window layer found the window by its process and title.
  ASSERT_TRUE(eventually([&] { return window_handle(*run.shell, "main") != 0; }));
  ASSERT_TRUE(eventually([&] {
    auto state = query_window(*run.shell, "main");
    return state && state->title == "Quelto" && state->visible;
  }));

  // The page area has the size of the definition; the monitors come from the display.
  EXPECT_TRUE(eventually([&] {
    auto state = query_window(*run.shell, "main");
    return state && state->inner_width == 1120 && state->inner_height == 780;
  }));
  ASSERT_TRUE(run.eval("main", "window.__QUELTO__.invoke('plugin:window|available_monitors', {}).then((v) => window.__monitors = v); 0"));
  ASSERT_TRUE(run.wait_page("main", "window.__monitors"));
  auto monitors = run.eval("main", "window.__monitors");
  ASSERT_TRUE(monitors && monitors->is_array() && !monitors->empty());
  EXPECT_EQ((*monitors)[0]["size"], (Json{{"width", 1600}, {"height", 1200}}));
  auto native = shell_monitors(*run.shell);
  ASSERT_FALSE(native.empty());
  EXPECT_EQ(native[0].width, 1600);
  EXPECT_EQ(native[0].height, 1200);

  // A second window opens in the same browser (its window belongs to the same process).
  ASSERT_TRUE(build_window(*run.shell, WindowDef{.label = "spoc", .url = "spoc.html", .title = "Quelto SPOC"}));
  ASSERT_TRUE(run.wait_page("spoc", "window.__QUELTO__ && document.getElementById('root')"));
  ASSERT_TRUE(eventually([&] { return window_handle(*run.shell, "spoc") != 0; }));
  EXPECT_NE(window_handle(*run.shell, "spoc"), window_handle(*run.shell, "main"));
  EXPECT_EQ(window_labels(*run.shell), (std::vector<std::string>{"main", "spoc"}));

  // Hide and show go through the window layer.
  ASSERT_TRUE(hide_window(*run.shell, "spoc"));
  EXPECT_TRUE(eventually([&] {
    auto state = query_window(*run.shell, "spoc");
    return state && !state->visible;
  }));
  ASSERT_TRUE(show_window(*run.shell, "spoc"));
  EXPECT_TRUE(eventually([&] {
    auto state = query_window(*run.shell, "spoc");
    return state && state->visible;
  }));

  // A move arrives as a window event.
  ASSERT_TRUE(set_window_bounds(*run.shell, "main", 40, 50, std::nullopt, std::nullopt));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    for (auto& e : events)
      if (e.window == "main" && e.kind == WindowEventKind::Moved) return true;
    return false;
  }));

  // Closing a window destroys it (and only it).
  ASSERT_TRUE(close_window(*run.shell, "spoc"));
  EXPECT_TRUE(eventually([&] { return !window_exists(*run.shell, "spoc"); }));
  EXPECT_TRUE(window_exists(*run.shell, "main"));
  {
    std::lock_guard lock(mutex);
    bool destroyed = false;
    for (auto& e : events) destroyed |= e.window == "spoc" && e.kind == WindowEventKind::Destroyed;
    EXPECT_TRUE(destroyed);
  }
}
