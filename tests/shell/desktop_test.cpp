// The desktop side of the shell: deep links and the single instance, global shortcuts under a
// private X server, the opener's rules, and life without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "shell/deep_links.h"
#include "shell/global_shortcuts.h"
#include "shell/opener.h"
#include "shell_fixture.h"

using namespace shell_testing;

// deep_link_in_args returns the first argument that is a link of the app's scheme, so the later
// short form loses to the earlier full link.
TEST(DeepLinks, ArgumentsAndDesktopEntry) {
  EXPECT_EQ(deep_link_in_args({"--flag", "quelto://open/x?y=1", "quelto:z"}), "quelto://open/x?y=1");
  // A bare scheme with nothing after the colon, another scheme, and the scheme in capitals all
  // count as no link, so the scheme match is case-sensitive.
  EXPECT_EQ(deep_link_in_args({"quelto:", "http://x", "QUELTO:x"}), std::nullopt);
  // A line break inside an otherwise valid link makes it no link.
  EXPECT_EQ(deep_link_in_args({"quelto:a\nb"}), std::nullopt);
  // The program path is always wrapped in double quotes, so a space stays inside one argument, and
  // the %u field code for the link is appended.
  EXPECT_EQ(desktop_exec_line("/opt/my app/quelto"), "\"/opt/my app/quelto\" %u");
  EXPECT_EQ(desktop_exec_line("/o/$a\"b`c\\d%e"), "\"/o/\\$a\\\"b\\`c\\\\d%%e\" %u");

  // The handler installs under the temporary home, and the test reads its desktop entry back from
  // there.
  testing_support::TempHome home;
  ASSERT_TRUE(install_deep_link_handler("/usr/local/bin/quelto"));
  auto entry = testing_support::read_file(home.dir / ".local/share/applications/com.brenikwrenfold.quelto.desktop");
  // The entry must declare itself the handler for the scheme and run the quoted path with %u, as
  // desktop_exec_line builds it.
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quelto;"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/usr/local/bin/quelto\" %u"), std::string::npos);
}

TEST(DeepLinks, ASecondStartPassesItsLinkToTheFirstAndEnds) {
  testing_support::TempDir runtime;
  auto socket = runtime / "instance.sock";
  std::mutex mutex;
  std::vector<std::string> links;
  // With no link of its own, the first claim becomes primary and listens. Links sent by later
  // starts reach the callback on another thread, hence the mutex.
  auto first = claim_single_instance(socket, std::nullopt, [&](std::string link) {
    std::lock_guard lock(mutex);
    links.push_back(link);
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->primary);
  struct stat st;
  // The socket file must be readable and writable by its owner only.
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Each later start connects to the primary and is told it is not primary. "not-a-link" is passed
  // too, but it never reaches the callback, so it is dropped on the way.
  for (const char* link : {"quelto://first", "not-a-link", "quelto://second"}) {
    auto second = claim_single_instance(socket, std::string(link), nullptr);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->primary);
  }
  // Delivery is asynchronous, so the test polls until both links have arrived, then checks they
  // came in sending order.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return links.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(links, (std::vector<std::string>{"quelto://first", "quelto://second"}));
}

TEST(DeepLinks, AStaleSocketFileIsTakenOverAndAnEndedInstanceLeavesNone) {
  testing_support::TempDir runtime;
  auto socket = runtime / "instance.sock";
  // A socket file that nobody listens on, as a crashed instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed, so copying at most one byte less than sun_path keeps the path
  // terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  // bind creates the socket file; closing without listen leaves the file behind with nothing
  // accepting on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(socket));
  {
    // The claim must find that nobody answers on the old file, replace it and become primary.
    auto claim = claim_single_instance(socket, std::nullopt, nullptr);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_TRUE(claim->primary);
  }
  // Destroying the claim at the end of the inner block removes its socket file.
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(GlobalShortcuts, GrabsPressesAndAKeyAnotherProgramHolds) {
  XServer x(false);
  ASSERT_TRUE(x.ok());
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> seen;
  // A second connection to the same private X server plays the other program: it grabs ctrl+alt+s
  // first and takes no callback.
  auto other = open_global_shortcuts(x.display(), nullptr);
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(register_shortcut(**other, "ctrl+alt+s"));

  auto ours = open_global_shortcuts(x.display(), [&](const std::string& s, bool pressed) {
    std::lock_guard lock(mutex);
    seen.emplace_back(s, pressed);
  });
  ASSERT_TRUE(ours);
  // Our connection then fails to grab the same combination and gets the text that names it.
  auto held = register_shortcut(**ours, "ctrl+alt+s");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "The shortcut ctrl+alt+s is held by another program; free it there or choose another.");
  ASSERT_TRUE(register_shortcut(**ours, "ctrl+alt+space"));
  // Registering a shortcut this connection already holds fails as well.
  EXPECT_FALSE(register_shortcut(**ours, "ctrl+alt+space"));

  std::string env = "DISPLAY=" + x.display() + " ";
  // The command sends keys to the private server named by DISPLAY; one press and release shows up
  // as two callback calls, true then false.
  ASSERT_EQ(testing_support::run_shell(env + "xdotool key ctrl+alt+space").status, 0);
  // With Caps Lock on the shortcut still works.
  ASSERT_EQ(testing_support::run_shell(env + "xdotool key Caps_Lock key ctrl+alt+space key Caps_Lock").status, 0);
  // Two presses give four events, including the one made with Caps Lock on, so the lock modifier
  // does not stop the grab from matching.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return seen.size() >= 4;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"ctrl+alt+space", true}, {"ctrl+alt+space", false}, {"ctrl+alt+space", true}, {"ctrl+alt+space", false}}));
  }
  ASSERT_TRUE(unregister_shortcut(**ours, "ctrl+alt+space"));

  struct Bad {
    const char* shortcut;
    const char* error;
  };
  // Each malformed shortcut fails with a text naming what is wrong: an unknown modifier, nothing
  // after the last plus, or a key name with no match.
  const Bad bad[] = {{"ctrl+hyper+x", "The shortcut ctrl+hyper+x names an unknown modifier hyper."},
                     {"ctrl+", "The shortcut ctrl+ names no key."},
                     {"ctrl+nosuchkey", "The shortcut ctrl+nosuchkey names an unknown key nosuchkey."}};
  for (const auto& b : bad) EXPECT_EQ(register_shortcut(**ours, b.shortcut).error(), b.error);
}

TEST(Opener, ProgramsAreShownNotRunAndOnlyWebLinksOpen) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "notes.txt", "x");
  testing_support::write_file(dir / "tool.sh", "#!/bin/sh\n");
  ::chmod((dir / "tool.sh").c_str(), 0755);
  testing_support::write_file(dir / "app.desktop", "[Desktop Entry]\n");
  // A plain text file would not run. An executable script would, and so would a desktop entry that
  // was never made executable. A missing path gives false rather than an error.
  EXPECT_FALSE(path_would_run((dir / "notes.txt").string()));
  EXPECT_TRUE(path_would_run((dir / "tool.sh").string()));
  EXPECT_TRUE(path_would_run((dir / "app.desktop").string()));
  EXPECT_FALSE(path_would_run((dir / "missing").string()));
  // Script, file and the app's own scheme are refused, and so is an empty string, all with one
  // text.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "quelto://x", ""})
    EXPECT_EQ(open_url_externally(url).error(), "Only web, mail and telephone links open outside the workbench.") << url;
  // Opening a path first checks that it exists, and the error names the missing path.
  EXPECT_EQ(open_path_externally((dir / "missing").string()).error(), "The file " + (dir / "missing").string() + " does not exist.");
}

TEST(BrowserEnd, AClosedPipeEndsEveryWindowAndTheNextWindowStartsItAgain) {
  // Declared before the shell, which may still report while it shuts down.
  std::mutex mutex;
  std::vector<std::string> destroyed;
  ShellRun run;
  run.window_events = [&](const WindowEvent& e) {
    std::lock_guard lock(mutex);
    if (e.kind == WindowEventKind::Destroyed) destroyed.push_back(e.window);
  };
  ASSERT_TRUE(run.start("", pages_source({{"/index.html", {"<title>t</title><div id=root></div>", "text/html"}}})));
  ASSERT_TRUE(build_window(*run.shell, WindowDef{.label = "main"}));
  ASSERT_TRUE(build_window(*run.shell, WindowDef{.label = "other"}));
  ASSERT_TRUE(run.wait_page("main", "document.getElementById('root')"));
  ASSERT_TRUE(run.wait_page("other", "document.getElementById('root')"));
  // SIGKILL ends the browser with no orderly shutdown, so its pipe simply closes.
  pid_t pid = browser_process_id(*run.shell);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // The shell must drop every window on its own once the pipe closes.
  ASSERT_TRUE(eventually([&] { return window_labels(*run.shell).empty(); }));
  {
    std::lock_guard lock(mutex);
    // Destroyed events may arrive in any order, so they are sorted before comparison.
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<std::string>{"main", "other"}));
  }
  // Building a window afterwards must start a fresh browser, shown by a different process id.
  ASSERT_TRUE(build_window(*run.shell, WindowDef{.label = "main"}));
  ASSERT_TRUE(run.wait_page("main", "document.getElementById('root')"));
  EXPECT_NE(browser_process_id(*run.shell), pid);
}

TEST(WithoutADisplay, TheShellRunsHeadlessAndDesktopWorkSaysWhy) {
  ShellRun run;
  // With display :9999, start still succeeds; the shell reports itself headless while pages load
  // as usual.
  ASSERT_TRUE(run.start(":9999", pages_source({{"/index.html", {"<title>t</title><div id=root></div>", "text/html"}}})));
  EXPECT_TRUE(shell_is_headless(*run.shell));
  ASSERT_TRUE(build_window(*run.shell, WindowDef{.label = "main"}));
  ASSERT_TRUE(run.wait_page("main", "document.getElementById('root')"));
  // Work that needs a display fails with a text that says why.
  EXPECT_EQ(focus_window(*run.shell, "main").error(), "There is no display, so no window can take the keyboard focus.");
  // Both an empty display name and an unreachable one fail to open global shortcuts.
  EXPECT_EQ(open_global_shortcuts("", nullptr).error(), "There is no display, so global shortcuts cannot be registered.");
  EXPECT_FALSE(open_global_shortcuts(":9999", nullptr));
}
