// Window set-up: the menu decision, the frame and navigation checks, and the isolated listener for
// menus and keys in a real page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/navigation_checks.h"
#include "shell/page_services.h"
#include "shell/ui_shot.h"
#include "shell/window_setup.h"
#include "loopback_server.h"
#include "shell_fixture.h"

using namespace shell_testing;

namespace {

// Turns names into menu entries, where "|" stands for a separator.
std::vector<MenuEntry> menu(std::initializer_list<const char*> names) {
  std::vector<MenuEntry> out;
  for (const char* n : names) out.push_back(std::string(n) == "|" ? MenuEntry{"", true} : MenuEntry{n});
  return out;
}

// Joins the names of kept entries with spaces and writes separators as "|". keep must be at least
// as long as entries.
std::string kept(const std::vector<MenuEntry>& entries, const std::vector<bool>& keep) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i)
    if (keep[i]) out += (out.empty() ? "" : " ") + (entries[i].separator ? std::string("|") : entries[i].name);
  return out;
}

}  // namespace

TEST(MenuChoice, EntriesAndSeparators) {
  struct Case {
    std::vector<MenuEntry> entries;
    bool editable;
    const char* kept;
  };
  // Each case lists the browser's entries, whether the target is editable, and the entries
  // expected to stay. Names match case-sensitively, so "copy" stays while "Copy" and "COPY" go.
  // Leading, trailing and doubled separators are dropped, as in "undo | cut copy".
  const Case cases[] = {
      {menu({"back", "forward", "reload", "|", "saveAs", "print", "|", "inspectElement"}), false, ""},
      {menu({"copy", "copyLinkLocation", "|", "print", "|", "inspectElement"}), false, "copy copyLinkLocation"},
      {menu({"|", "undo", "|", "|", "cut", "copy", "|", "reload", "|", "inspectElement", "|"}), true, "undo | cut copy"},
      {menu({"cut", "|", "back", "|", "paste"}), true, "cut | paste"},
      {menu({"Copy", "copy", "COPY"}), false, "copy"},
      {menu({"inspectelement", "Reload", "print2"}), true, "inspectelement Reload print2"},
      {menu({"back", "forward", "reload", "saveAs", "print", "share", "webCapture", "webSelect", "inspectElement",
             "openLinkInNewWindow"}),
       true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.entries, choose_shell_menu_items(c.entries, c.editable)), c.kept);
  // On every target the browser offers, a kept menu never starts or ends with a separator or has two together.
  for (int bits = 0; bits < 16; ++bits) {
    auto entries = browser_menu_for(bits & 8, bits & 4, bits & 2, bits & 1);
    std::string k = kept(entries, choose_shell_menu_items(entries, bits & 8));
    EXPECT_FALSE(k.starts_with("|") || k.ends_with("|") || k.find("| |") != std::string::npos) << k;
  }
}

TEST(NavigationChecks, OwnOriginOnlyForNow) {
  struct Case {
    const char* url;
    bool main_allowed;
    bool frame_allowed;
  };
  // With no preview origin given, only the own origin over https on the default port passes both
  // checks.
  const Case cases[] = {
      {"https://quelto.localhost/index.html", true, true},
      {"https://quelto.localhost:8443/index.html", false, false},
      {"http://quelto.localhost/index.html", false, false},
      {"http://127.0.0.1:3000/", false, false},
      {"https://example.com/", false, false},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_main_window_navigation(c.url, std::nullopt), c.main_allowed) << c.url;
    EXPECT_EQ(may_load_preview_frame(c.url, std::nullopt), c.frame_allowed) << c.url;
  }
  // With a preview origin given, a frame from that origin is allowed.
  EXPECT_TRUE(may_load_preview_frame("http://127.0.0.1:3000/x", std::string_view("http://127.0.0.1:3000")));
  // url_origin lowercases the scheme and host, keeps the port, and drops the path, query and
  // fragment.
  EXPECT_EQ(url_origin("HTTP://LocalHost:3000/a?b#c"), "http://localhost:3000");
}

class WindowSetup : public ::testing::Test {
 protected:
  // The suite's objects are created once and shared by all its tests. SUITE_REQUIRE records the
  // first failure and skips every later step after it. For example, no window is built when the
  // shell did not start.
  static void SetUpTestSuite() {
    home = new testing_support::TempHome;
    server = new LoopbackServer({{"/frame", {"<title>f</title>frame"}}, {"/top", {"<title>t</title>top"}}});
    run = new ShellRun;
    // The page stores a random marker, which changes only if the page loads again, and records the
    // keyCode of each keydown.
    std::string page = "<!doctype html><title>main</title><body><input id=field><p id=text>words</p>"
                       "<script>window.__marker = Math.random(); window.__keys = [];"
                       "addEventListener('keydown', (e) => window.__keys.push(e.keyCode));</script></body>";
    SUITE_REQUIRE(setup_failure, run->start("", pages_source({{"/index.html", {page, "text/html"}}})));
    WebViewHooks hooks;
    // The hook records every top-frame URL it judges, with its verdict. The mutex guards the list
    // because the tests read it from their own thread.
    hooks.on_navigation = [](const std::string& url) {
      bool allowed = check_main_window_navigation(url, std::nullopt);
      std::lock_guard lock(judged_mutex);
      judged.emplace_back(url, allowed);
      return allowed;
    };
    SUITE_REQUIRE(setup_failure, build_window(*run->shell, WindowDef{.label = "main", .width = 800, .height = 600}, hooks));
    // The frame check and the listener are installed only once the page shows its marker.
    SUITE_REQUIRE(setup_failure, run->wait_page("main", "window.__marker"));
    WebViewRef view{&run->app, "main", "main"};
    SUITE_REQUIRE(setup_failure, install_preview_frame_check(view, std::nullopt));
    SUITE_REQUIRE(setup_failure, install_menu_and_key_handling(view));
  }
  void SetUp() override {
    // Each test fails with the recorded set-up failure instead of running against a broken shell.
    if (!setup_failure.empty()) FAIL() << setup_failure;
  }
  static inline std::string setup_failure;
  static void TearDownTestSuite() {
    // Deletes in the reverse order of creation, so the shell is stopped first.
    delete run;
    delete server;
    delete home;
  }
  static WebViewRef view() { return WebViewRef{&run->app, "main", "main"}; }
  static Status devtools(const std::string& method, const Json& params) {
    // Turns the devtools call's result into a Status and keeps its error text.
    auto r = call_devtools_method(view(), method, json_text(params));
    if (!r) return fail(r.error());
    return ok();
  }
  static testing_support::TempHome* home;
  static LoopbackServer* server;
  static ShellRun* run;
  static std::mutex judged_mutex;
  static std::vector<std::pair<std::string, bool>> judged;  // top-frame navigations and the verdicts
};
std::mutex WindowSetup::judged_mutex;
std::vector<std::pair<std::string, bool>> WindowSetup::judged;
testing_support::TempHome* WindowSetup::home = nullptr;
LoopbackServer* WindowSetup::server = nullptr;
ShellRun* WindowSetup::run = nullptr;

TEST_F(WindowSetup, RefusedFramesAreCancelledAndTheTopFrameCheckHolds) {
  auto log = std::make_shared<FrameNavigationLog>();
  ReplyChannel<Status> watching;
  // Waits for the watcher to confirm it is in place before any frame is added.
  ASSERT_TRUE(watch_frame_navigations(view(), watching.sender(), log));
  ASSERT_TRUE(watching.wait(std::chrono::seconds(10)));
  std::string frame_url = server->origin() + "/frame";
  std::string own_url = "https://quelto.localhost/index.html?framed";
  ASSERT_TRUE(run->eval("main", "for (const u of ['" + frame_url + "', '" + own_url +
                                    "']) { const f = document.createElement('iframe'); f.src = u; "
                                    "document.body.appendChild(f); } 0"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(log->mutex);
    return log->entries.size() >= 2;
  }));
  {
    std::lock_guard lock(log->mutex);
    // Only the loopback server's frame is cancelled, and the own-origin frame goes ahead. Zero
    // hits on /frame below show the cancel came before any request.
    for (const auto& e : log->entries) EXPECT_EQ(e.cancel, e.uri == frame_url) << e.uri;
  }
  EXPECT_EQ(server->hits("/frame"), 0);

  // The top frame may not leave the application's origin.
  auto marker_value = run->eval("main", "[window.__marker, location.href, document.title]");
  ASSERT_TRUE(marker_value);
  ASSERT_TRUE((*marker_value)[0].is_number()) << *marker_value;
  double marker = (*marker_value)[0].get<double>();
  std::string top_url = server->origin() + "/top";
  ASSERT_TRUE(run->eval("main", "location.href = '" + top_url + "'; 0"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(judged_mutex);
    // Stops at the first verdict for top_url. The wait ends once that verdict is a refusal.
    for (auto& [url, allowed] : judged)
      if (url == top_url) return !allowed;
    return false;
  }));
  // The server never sees /top and the marker is unchanged, so the page was neither left nor
  // reloaded.
  EXPECT_EQ(server->hits("/top"), 0);
  auto same = run->eval("main", "window.__marker");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->get<double>(), marker);
}

TEST_F(WindowSetup, MenusAndBrowserKeysGoThroughTheListenerAndTheLog) {
  take_webview_input_log(true);
  // Polls until eval answers before any input is sent.
  ASSERT_TRUE(eventually([&] {
    auto v = run->eval("main", "1");
    return v.has_value();
  }));
  double marker = run->eval("main", "window.__marker")->get<double>();
  // F5 pressed and released: the page sees it, the browser does not reload.
  for (const char* type : {"rawKeyDown", "keyUp"})
    ASSERT_TRUE(devtools("Input.dispatchKeyEvent",
                         Json{{"type", type}, {"windowsVirtualKeyCode", 116}, {"key", "F5"}, {"code", "F5"}}));
  // A right click on the text, and one in the field.
  auto click = [&](int x, int y) {
    for (const char* type : {"mousePressed", "mouseReleased"})
      ASSERT_TRUE(devtools("Input.dispatchMouseEvent",
                           Json{{"type", type}, {"x", x}, {"y", y}, {"button", "right"}, {"clickCount", 1}}));
  };
  // Each target point lies 5 CSS pixels inside the element's top-left corner.
  auto field = run->eval("main", "(() => { const r = document.getElementById('field').getBoundingClientRect(); "
                                 "return [r.x + 5, r.y + 5]; })()");
  auto text = run->eval("main", "(() => { const r = document.getElementById('text').getBoundingClientRect(); "
                                "return [r.x + 5, r.y + 5]; })()");
  ASSERT_TRUE(field && text);
  click((*text)[0].get<int>(), (*text)[1].get<int>());
  click((*field)[0].get<int>(), (*field)[1].get<int>());
  // The page's own listener saw F5 (key code 116), so the key reached the page.
  ASSERT_TRUE(run->wait_page("main", "window.__keys.includes(116)"));
  Json records;
  // Each batch from the log is appended to records. Polling stops once two menu records, marked by
  // a "field" member, have come in.
  ASSERT_TRUE(eventually([&] {
    Json more = take_webview_input_log(true);
    for (auto& r : more) records.push_back(r);
    int menus = 0;
    for (auto& r : records) menus += r.contains("field");
    return menus >= 2;
  }));
  take_webview_input_log(false);
  int keys = 0;
  std::vector<Json> menus;
  for (auto& r : records) {
    if (r.contains("key")) keys += r["key"] == 116;
    if (r.contains("field")) menus.push_back(r);
  }
  // Both the press and the release of F5 are logged.
  EXPECT_EQ(keys, 2);
  ASSERT_EQ(menus.size(), 2u);
  // The right click on plain text keeps no menu entries. The one in the input field keeps some,
  // but never inspectElement.
  EXPECT_EQ(menus[0]["field"], false);
  EXPECT_EQ(menus[0]["kept"], Json::array());
  EXPECT_EQ(menus[1]["field"], true);
  EXPECT_NE(menus[1]["kept"], Json::array());
  for (auto& k : menus[1]["kept"]) EXPECT_NE(k, "inspectElement");
  EXPECT_EQ(run->eval("main", "window.__marker")->get<double>(), marker);  // no reload
}

TEST_F(WindowSetup, InterfacePictures) {
  // Two shots in a row must get different paths. Each must be a PNG in a "shots" directory with a
  // name starting "quelto-ui-".
  auto first = take_ui_shot(run->app);
  auto second = take_ui_shot(run->app);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (const auto& p : {*first, *second}) {
    std::filesystem::path path(p);
    EXPECT_TRUE(path.filename().string().starts_with("quelto-ui-"));
    EXPECT_EQ(path.extension(), ".png");
    EXPECT_EQ(path.parent_path().filename(), "shots");
    // The file must begin with the first four bytes of the PNG signature.
    EXPECT_EQ(testing_support::read_file(path).substr(0, 4), "\x89PNG");
  }
  App other;
  // An App with no main interface open gives an error instead of a picture.
  EXPECT_EQ(take_ui_shot(other).error(), "Quelto's main interface is not open");
}
