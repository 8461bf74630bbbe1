// The interface watchdog against a real page in headless Chromium: the ping evaluates the page's
// pong function, which calls `ui_pong` through the bridge and the router.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/ui_watch.h"
#include "ipc/router.h"
#include "shell/shell.h"
#include "shell/webview_platform.h"
#include "testing/testing.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// The page's pong function calls `ui_pong` and drops any rejection. The test later swaps it for a
// no-op to make the page go silent, then puts it back.
constexpr const char* kPage = R"(<!doctype html><html><head><title>Quelto</title><script>
window.__queltoPong = () => { window.__QUELTO__.invoke("ui_pong", {}).catch(() => {}); };
</script></head><body><div id="root"></div></body></html>)";

// Polls every 20 ms until the limit passes. It checks once more after the deadline, so a condition
// that turns true during the last sleep still counts.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Both the webview call's result and the script's result are dropped. The test only watches for
// effects on the watch state and the report folder.
void evaluate_in_main(App& app, const std::string& script) {
  (void)run_on_webview(WebViewRef{&app, "main", "main"},
                       [script](PlatformWebView& view) { webview_evaluate(view, script, [](std::string) {}); });
}

// Directory errors go into `ec`, so a folder that does not exist yet gives an empty string, the
// same as "no report written".
std::string interface_report(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().string().ends_with("-interface.txt")) return read_file(entry.path());
  return {};
}

TEST(UiWatchPage, PingThroughThePage) {
  ASSERT_TRUE(register_ui_watch_commands());
  App app;
  TempDir profile, reports;
  ShellOptions options;
  options.profile = profile / "browser";
  options.headless = true;
  // Every asset path serves the same page, so whichever URL the window loads gets the pong
  // function.
  options.assets = [](std::string_view) -> std::optional<ServedAsset> { return ServedAsset{kPage, "text/html"}; };
  options.on_invoke = [](Invoke invoke) { return handle_invoke(std::move(invoke)); };
  auto started = start_shell(app, std::move(options));
  ASSERT_TRUE(started) << started.error();
  std::shared_ptr<Shell> shell = *started;
  // Windows are built on the loop thread through a posted closure. `eventually` then waits for the
  // window to exist before the test waits for it to load.
  std::thread loop([shell] { run_event_loop(*shell); });
  (void)post_to_main_thread(*shell, [shell] {
    WindowDef def;
    def.label = "main";
    def.title = "Quelto";
    (void)build_window(*shell, def);
  });
  ASSERT_TRUE(eventually([&] { return window_exists(*shell, "main"); }));
  ASSERT_TRUE(wait_window_loaded(*shell, "main", std::chrono::seconds(60)));

  UiWatchSetup setup;
  setup.folder = reports / "stalls";
  setup.post = [shell](std::function<void()> ping) { return post_to_main_thread(*shell, std::move(ping)).has_value(); };
  setup.ping_page = [&app] { evaluate_in_main(app, kUiPongScript); };
  // Fixed sample and trail texts let the report's middle be matched exactly below.
  setup.sample = [](int n, uint64_t) { return fmt::format("Sample {}\n\n", n); };
  setup.trail = [] { return std::string("12:00:00  test"); };
  setup.timing.tick = std::chrono::milliseconds(50);
  // With 50 ms ticks, a page that stops answering is reported after about 1.5 s of silence.
  setup.timing.threshold_ms = 1500;
  setup.clock = real_watch_clock();
  setup.clock.now_ms = ui_watch_millis;
  setup.state = &ui_watch_state();
  uint64_t start = ui_watch_millis();
  // The shared state is seeded with the current time before the watch starts, so silence is
  // measured from now and not from an older value.
  setup.state->answered_ms = start;
  std::thread watch([setup = std::move(setup)]() mutable { run_ui_stall_watch(std::move(setup)); });

  // The page answers the pings.
  EXPECT_TRUE(eventually([&] { return ui_watch_state().answered_ms.load() > start + 500; }));
  // A page that no longer answers gets a report while the main thread runs on...
  evaluate_in_main(app, "window.__queltoPong = () => {}");
  EXPECT_TRUE(eventually([&] { return !interface_report(reports / "stalls").empty(); }));
  std::string report = interface_report(reports / "stalls");
  EXPECT_TRUE(report.starts_with("Quelto: the interface has not answered since ")) << report;
  EXPECT_NE(report.find("; the main thread still runs.\n\nLast requests from the interface:\n12:00:00  test\n\nSample 1\n\n"),
            std::string::npos)
      << report;
  // ...and the closing line once it answers again.
  evaluate_in_main(app, R"(window.__queltoPong = () => { window.__QUELTO__.invoke("ui_pong", {}).catch(() => {}); })");
  EXPECT_TRUE(eventually([&] {
    return interface_report(reports / "stalls").find("The interface answered again after about ") != std::string::npos;
  }));

  // The watchdog ends with the event loop.
  quit_shell(*shell, 0);
  // `quit_shell` ends the event loop, and the watch thread then ends too. Joining the watch only
  // after the loop relies on that order.
  loop.join();
  watch.join();
}

}  // namespace
