/*
 * Drives window and shortcut events through a recording host and checks which callbacks fire and
 * which events reach the front end. Recorded connects the three WindowEventHost callbacks to a
 * counter and two lists, so each case can compare saves, end codes and hidden windows against a
 * table. The shortcut test sends repeated presses and a release to check that a held key acts once
 * per press.
 */
#include "app/window_events.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/shared_states.h"
#include "recording_app.h"

namespace {

struct Recorded {
  RecordingApp recording;
  std::vector<int> ended;
  std::vector<std::string> hidden;
  int saves = 0;
  WindowEventHost host;

  Recorded() {
    register_shared_states(recording.app);
    host.app = &recording.app;
    host.end_application = [this](int code) { ended.push_back(code); };
    host.hide_window = [this](std::string_view window) { hidden.emplace_back(window); };
    host.save_placement = [this] { ++saves; };
  }
};

WindowEvent event_of(std::string window, WindowEventKind kind) {
  WindowEvent event;
  event.window = std::move(window);
  event.kind = kind;
  return event;
}

// The switch is cleared first so that a value left by another test cannot suppress the saves
// expected for main.
TEST(WindowEvents, WhichWindowAndEventDoWhat) {
  ::unsetenv("QUELTO_NO_WINDOW_STATE");
  struct Case {
    const char* window;
    WindowEventKind kind;
    int saves;
    bool ends;
    bool hides;
  };
  // In this table main saves on Moved, Resized and CloseRequested, and only main's Destroyed ends
  // the application, with code 0. Only spoc's close request hides a window. main2 gets nothing, so
  // the match is on the whole window name, not a prefix.
  const Case cases[] = {
      {"main", WindowEventKind::Moved, 1, false, false},
      {"main", WindowEventKind::Resized, 1, false, false},
      {"main", WindowEventKind::CloseRequested, 1, false, false},
      {"main", WindowEventKind::Destroyed, 0, true, false},
      {"main", WindowEventKind::Focused, 0, false, false},
      {"spoc", WindowEventKind::CloseRequested, 0, false, true},
      {"spoc", WindowEventKind::Moved, 0, false, false},
      {"main2", WindowEventKind::Destroyed, 0, false, false},
      {"main2", WindowEventKind::Moved, 0, false, false},
  };
  for (const Case& c : cases) {
    // A fresh Recorded per case keeps counts from one event out of the next.
    Recorded r;
    on_window_event(r.host, event_of(c.window, c.kind));
    SCOPED_TRACE(std::string(c.window) + " " + std::to_string(static_cast<int>(c.kind)));
    EXPECT_EQ(r.saves, c.saves);
    EXPECT_EQ(r.ended, c.ends ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(r.hidden, c.hides ? std::vector<std::string>{"spoc"} : std::vector<std::string>{});
    auto events = r.recording.taken();
    // A hide also emits exactly one front-end event, spoc-visibility with the text false. Every
    // other case emits none.
    if (c.hides) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"spoc-visibility", "false"}));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

// With the switch set, neither a move nor a close request saves, but Destroyed still ends with
// code 0. The variable is cleared right after the events so it cannot reach later tests.
TEST(WindowEvents, NoWindowStateSavesNothingButCloseStillEnds) {
  ::setenv("QUELTO_NO_WINDOW_STATE", "1", 1);
  Recorded r;
  on_window_event(r.host, event_of("main", WindowEventKind::Moved));
  on_window_event(r.host, event_of("main", WindowEventKind::CloseRequested));
  on_window_event(r.host, event_of("main", WindowEventKind::Destroyed));
  ::unsetenv("QUELTO_NO_WINDOW_STATE");
  EXPECT_EQ(r.saves, 0);
  EXPECT_EQ(r.ended, std::vector<int>{0});
}

TEST(SpocShortcut, KeyRepeatActsOncePerPress) {
  RecordingApp recording;
  SpocShortcut shortcut{"spoc-toggle-request"};
  int shown = 0;
  auto show = [&] {
    ++shown;
    return true;
  };
  // Five presses without a release act once. After the release the next press acts again, so shown
  // is 2 and the request event is emitted twice with a null payload.
  for (int repeat = 0; repeat < 5; ++repeat) on_spoc_shortcut(recording.app, shortcut, true, show);
  on_spoc_shortcut(recording.app, shortcut, false, show);
  on_spoc_shortcut(recording.app, shortcut, true, show);
  EXPECT_EQ(shown, 2);
  auto events = recording.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"spoc-toggle-request", "null"}));

  // Without a main window nothing reaches the front end.
  SpocShortcut call{"spoc-call-request"};
  // When show returns false, no event is emitted.
  on_spoc_shortcut(recording.app, call, true, [] { return false; });
  EXPECT_TRUE(recording.taken().empty());
}

}  // namespace
