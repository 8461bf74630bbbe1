// Terminals end to end: real bash shells in real ptys, owned as process groups, with their output
// arriving as "term-output" events through the application's emitter.
#include <gtest/gtest.h>

#include <barrier>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/app.h"
#include "ipc/result_records.h"
#include "platform/process_groups.h"
#include "platform/terminal.h"
#include "testing/testing.h"

namespace {

using namespace std::chrono_literals;

// Generous: these waits only bound a test that has already gone wrong.
constexpr auto kPatience = 30s;

// The span is a view over the string's characters with no copy, so the string must outlive every
// use of it.
std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The "term-output" events of the application, recorded. Terminal threads may still report after
// a test ends, so recorders live to the end of the process (new_recorder).
class Events {
 public:
  // Through the application's emit (a JSON value), or as JSON text when `as_text`.
  explicit Events(bool as_text) {
    // Each recorder has its own App whose emit feeds record.
    app_.emit = [this](std::string_view event, const Json& payload) { record(event, payload); };
    // Left empty unless as_text, so by default the payloads are expected through app_.emit as JSON
    // values.
    JsonTextEmit emit_text;
    if (as_text) {
      // On the text path the payload arrives as JSON text and is parsed back, so the tests compare
      // the same Json values on both paths.
      emit_text = [this](std::string_view event, std::string_view payload) { record(event, Json::parse(payload)); };
    }
    install_terminal_output_sink(app_, emit_text);
  }
  void record(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    // Other events are ignored, but waiters are woken on every event anyway; a spurious wake only
    // rechecks the predicate.
    if (event == "term-output") payloads_.push_back(payload);
    changed_.notify_all();
  }

  std::vector<Json> of(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const Json& p : payloads_) {
      if (p["id"] == id) out.push_back(p);
    }
    return out;
  }
  // Waits until the terminal's events satisfy `done`.
  bool wait(const std::string& id, const std::function<bool(const std::vector<Json>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      std::vector<Json> mine;
      for (const Json& p : payloads_) {
        if (p["id"] == id) mine.push_back(p);
      }
      return done(mine);
    });
  }
  // Waits until `done` holds; it may read the events itself (the lock is not held).
  bool wait_until(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 20ms);
    }
    return true;
  }
  bool wait_closed(const std::string& id) {
    return wait(id, [](const std::vector<Json>& events) {
      return !events.empty() && events.back()["outputClosed"] == true;
    });
  }
  bool wait_text(const std::string& id, const std::string& text) {
    return wait(id, [&](const std::vector<Json>& events) { return chunks(events).find(text) != std::string::npos; });
  }
  // Static and free of locking, so it can be called from inside a wait predicate.
  static std::string chunks(const std::vector<Json>& events) {
    std::string all;
    for (const Json& e : events) all += e["chunk"].get<std::string>();
    return all;
  }
  std::string text(const std::string& id) { return chunks(of(id)); }
  // The ids that sent events for the session, in the order they first did.
  std::vector<std::string> ids_of_session(const std::string& session) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const Json& p : payloads_) {
      // The id is copied out as a string so it can be compared and stored.
      std::string id = p["id"];
      if (p["session"] == session && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
  }

 private:
  App app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> payloads_;
};

// The heap object is never freed; this is how recorders outlive the test that made them.
Events& new_recorder(bool as_text = false) { return *new Events(as_text); }

// Waits until the terminal reports an exit code.
std::optional<int32_t> wait_exit(const std::string& id) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    auto read = read_terminal(id, 0, std::nullopt);
    if (read && read->exited) return read->exited;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handshake deadline is long to tolerate slow machines. The write wait is short enough
    // that blocked-write tests finish, and the fast group poll notices a process group emptying
    // quickly.
    TerminalSettings settings;
    settings.handshake.deadline = 20s;
    settings.write_wait = 2s;
    settings.group_poll = 5ms;
    set_terminal_settings(settings);
    // The session name is unique per test, so TearDown's session kill and the limit count only
    // ever see this test's terminals.
    session_ = std::string("session-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    kill_session_terminals(session_);
    // An empty settings value restores the defaults, so changes made inside a test do not leak
    // into the next one.
    set_terminal_settings({});
  }
  Result<std::string> start(const std::string& command, const std::string& cwd = "",
                            const std::map<std::string, std::string>& env = {}) {
    // Every terminal starts at 80 columns by 24 rows, which is the "24 80" that stty size reports
    // in the environment test.
    return start_terminal(session_, command, cwd, 80, 24, env);
  }
  std::string session_;
  // Each test gets a fresh recorder, built when the fixture is constructed and so before SetUp.
  Events& events_ = new_recorder();
};

TEST_F(Terminal, RunStreamsOutputAndReadsByOffset) {
  auto id = start("printf hi");
  ASSERT_TRUE(id) << id.error();
  // Terminal ids start with 't', followed by a number.
  EXPECT_EQ(id->front(), 't');
  ASSERT_TRUE(events_.wait_closed(*id));
  EXPECT_EQ(events_.text(*id), "hi");

  auto events = events_.of(*id);
  // The closing event carries no chunk and no bytes, only the final offset (2 for "hi") and the
  // closed flag.
  const Json& last = events.back();
  EXPECT_EQ(last["session"], session_);
  EXPECT_EQ(last["chunk"], "");
  EXPECT_EQ(last["bytes"], Json::array());
  EXPECT_EQ(last["offset"], 2);

  auto read = read_terminal(*id, 0, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(Json(*read).dump(),
            R"({"output":"hi","offset":2,"exited":0,"needsInput":false,"bytes":[104,105],"outputClosed":true})");
  // The door form drops bytes and outputClosed from the same read.
  EXPECT_EQ(term_read_door_json(*read).dump(), R"({"output":"hi","offset":2,"exited":0,"needsInput":false})");
  struct Case {
    uint64_t since;
    std::string output;
  } cases[] = {{0, "hi"}, {1, "i"}, {2, ""}, {9, ""}};
  for (const Case& c : cases) {
    auto part = read_terminal(*id, c.since, std::nullopt);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->output, c.output);
    EXPECT_EQ(part->offset, 2u);
  }
}

TEST_F(Terminal, TheTextRoadCarriesTheSameEvents) {
  Events& text_events = new_recorder(true);
  // The octal escapes make printf emit the three bytes of the euro sign after "bye ".
  auto id = start("read -r _; printf 'bye \\342\\202\\254'");
  ASSERT_TRUE(id) << id.error();
  // The CR satisfies read; the pty echoes it as "\r\n", which leads the expected text.
  ASSERT_TRUE(write_terminal(*id, as_bytes("\r"), std::nullopt));
  ASSERT_TRUE(text_events.wait_closed(*id));
  EXPECT_EQ(text_events.text(*id), "\r\nbye \xE2\x82\xAC");
  const Json last = text_events.of(*id).back();
  // Offset 9 is 2 bytes of echo, plus the 4 of "bye ", plus the 3 of the euro sign.
  EXPECT_EQ(last.dump(), fmt::format(R"({{"id":"{}","session":"{}","chunk":"","bytes":[],"outputClosed":true,)"
                                     R"("offset":9,"exited":0,"needsInput":false}})",
                                     *id, session_));
}

TEST_F(Terminal, OutputKeepsItsLastHalfMebibyte) {
  // 600000 'x' bytes are written, more than the store keeps.
  auto id = start("head -c 600000 /dev/zero | tr '\\0' x");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(events_.wait_closed(*id));
  auto read = read_terminal(*id, 0, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->offset, 600000u);
  // The store holds only the last 524288 bytes, while the offset counts all 600000.
  EXPECT_EQ(read->bytes.size(), 524288u);
  EXPECT_EQ(read->output, std::string(524288, 'x'));
  uint64_t streamed = 0;
  for (const Json& e : events_.of(*id)) streamed += e["bytes"].size();
  // The live events together carry every byte, including the ones the store later dropped.
  EXPECT_EQ(streamed, 600000u);
}

TEST_F(Terminal, TextArrivesWholeAndInvalidBytesShowAsReplacement) {
  // The shell waits between the two halves of the euro sign, so they come in two reads.
  auto id = start("stty -echo; printf '\\342\\202'; read -r _; printf '\\254 a\\377b'");
  ASSERT_TRUE(id) << id.error();
  // Offset 2 means the first two bytes have arrived, so the second half is only written after
  // that.
  ASSERT_TRUE(events_.wait(*id, [](const std::vector<Json>& events) {
    return !events.empty() && events.back()["offset"] == 2;
  }));
  ASSERT_TRUE(write_terminal(*id, as_bytes("\r"), std::nullopt));
  ASSERT_TRUE(events_.wait_closed(*id));

  std::vector<Json> chunks;
  for (const Json& e : events_.of(*id)) {
    if (!e["bytes"].empty()) chunks.push_back(e);
  }
  ASSERT_EQ(chunks.size(), 2u);
  // The first chunk carries the raw bytes, but its text is empty because the incomplete character
  // is held back.
  EXPECT_EQ(chunks[0]["bytes"], Json::parse("[226,130]"));
  EXPECT_EQ(chunks[0]["chunk"], "");
  // The second chunk completes the euro sign, and the lone 255 becomes U+FFFD.
  EXPECT_EQ(chunks[1]["chunk"], "\xE2\x82\xAC a\xEF\xBF\xBD" "b");
  EXPECT_EQ(chunks[1]["bytes"], Json::parse("[172,32,97,255,98]"));
  auto read = read_terminal(*id, 0, std::nullopt);
  ASSERT_TRUE(read);
  // The read decodes the whole stored byte sequence at once, so it shows the same text without
  // depending on chunk boundaries.
  EXPECT_EQ(read->output, "\xE2\x82\xAC a\xEF\xBF\xBD" "b");
  EXPECT_EQ(read->bytes, (std::vector<uint8_t>{226, 130, 172, 32, 97, 255, 98}));
}

TEST_F(Terminal, FirstCursorRequestIsAnsweredAndNeverStoredLaterOnesPassThrough) {
  // The shell asks for the cursor position, shows the answer it got, then asks again.
  auto id = start("stty -echo -icanon; printf 'x\\033[6n'; IFS= read -r -d R reply; printf '[%s]' \"${reply#?}\"; "
                  "printf '\\033[6n'");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(events_.wait_closed(*id));
  auto read = read_terminal(*id, 0, std::nullopt);
  ASSERT_TRUE(read);
  // The first request is absent from the output and was answered with row 1, column 1; the second
  // request is stored as it was.
  EXPECT_EQ(read->output, "x[[1;1]\x1B[6n");
  EXPECT_EQ(events_.text(*id), "x[[1;1]\x1B[6n");
}

TEST_F(Terminal, ShellGetsItsEnvironmentFolderAndSizeAndTakesResizes) {
  testing_support::TempDir dir;
  // An empty ZNP_TOKEN override leaves the variable unset, so ${ZNP_TOKEN-unset} prints "unset".
  // stty size prints rows first, so the start size shows as "24 80".
  auto id = start("printf '%s|%s|%s|%s|%s|' \"${ZNP_TOKEN-unset}\" \"$ZNP_USER\" \"$TERM\" \"$PWD\" \"$(stty size)\"; "
                  "read -r _; stty size",
                  dir.path().string(), {{"ZNP_TOKEN", ""}, {"ZNP_USER", "me"}});
  ASSERT_TRUE(id) << id.error();
  std::string first = "unset|me|xterm-256color|" + dir.path().string() + "|24 80|";
  ASSERT_TRUE(events_.wait_text(*id, first)) << events_.text(*id);
  ASSERT_TRUE(resize_terminal(*id, 100, 30));
  ASSERT_TRUE(write_terminal(*id, as_bytes("\r"), std::nullopt));
  ASSERT_TRUE(events_.wait_closed(*id));
  // After the resize, the second stty size reports "30 100". The CR echo and the newline both come
  // out as CR LF.
  EXPECT_EQ(events_.text(*id), first + "\r\n30 100\r\n");

  // An exited terminal with no programs left refuses a resize with its own message, distinct from
  // the message for an unknown id.
  Status late = resize_terminal(*id, 90, 20);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "terminal has exited");
  Status missing = resize_terminal("t0", 90, 20);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no terminal t0 here; start one with term/run");
}

TEST_F(Terminal, ABackgroundProgramKeepsAnExitedShellRunningUntilKilled) {
  // With HUP ignored, the background sleep survives the shell's exit and keeps the terminal's
  // process group non-empty.
  auto id = start("trap '' HUP; sleep 600 & printf started");
  ASSERT_TRUE(id) << id.error();
  ASSERT_EQ(wait_exit(*id), 0);
  ASSERT_TRUE(events_.wait_text(*id, "started"));
  // The shell is gone, its program is not: the terminal still counts and still resizes.
  EXPECT_TRUE(resize_terminal(*id, 120, 40));
  // The owner list leaves out terminals whose shell has exited, even while the group is still
  // running.
  auto owners = terminal_resource_owners();  // exited shells are not listed
  EXPECT_TRUE(std::none_of(owners.begin(), owners.end(), [&](const ResourceOwner& o) { return o.session_id == session_; }));
  // Killing the group ends the sleep, and only then does the output close.
  ASSERT_TRUE(kill_terminal(*id, std::nullopt, false));
  ASSERT_TRUE(events_.wait_closed(*id));
  EXPECT_FALSE(resize_terminal(*id, 120, 40));
  // kill_terminal keeps the registry entry; only kill_session_terminals removes entries.
  EXPECT_TRUE(session_has_terminals(session_));  // kill leaves the entry
}

TEST_F(Terminal, KillEndsTheGroupAndTheEntryStays) {
  auto id = start("read -r _");
  ASSERT_TRUE(id) << id.error();
  // The running terminal is listed as a resource owner under its session.
  auto owners = terminal_resource_owners();
  auto mine = std::find_if(owners.begin(), owners.end(), [&](const ResourceOwner& o) { return o.session_id == session_; });
  ASSERT_NE(mine, owners.end());
  EXPECT_EQ(mine->name, "Terminal");
  EXPECT_EQ(mine->kind, "terminal");
  EXPECT_FALSE(mine->project_id);

  // The cases run in order. A foreign session is refused even when lenient. An unknown id fails
  // when strict and succeeds when lenient. The owner's kill succeeds, and a repeat kill with no
  // session check succeeds because the terminal has already ended.
  struct Case {
    std::string id;
    std::optional<std::string> session;
    bool lenient;
    std::string error;  // "" for success
  } cases[] = {
      {*id, "another", false, "terminal belongs to another session"},
      {*id, "another", true, "terminal belongs to another session"},
      {"t999999", std::nullopt, false, "no terminal t999999 here; start one with term/run"},
      {"t999999", std::nullopt, true, ""},
      {*id, session_, false, ""},
      {*id, std::nullopt, false, ""},  // already ended: success
  };
  for (const Case& c : cases) {
    Status killed = kill_terminal(c.id, c.session, c.lenient);
    EXPECT_EQ(killed ? "" : killed.error(), c.error) << c.id;
  }
  // A signal ends a shell with 128 + its number.
  EXPECT_EQ(wait_exit(*id), 128 + 9);
  ASSERT_TRUE(events_.wait_closed(*id));
  // The ended terminal can still be read when the matching session is given.
  EXPECT_TRUE(read_terminal(*id, 0, session_));

  kill_session_terminals(session_);
  EXPECT_FALSE(session_has_terminals(session_));
  auto gone = read_terminal(*id, 0, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "no terminal " + *id + " here; start one with term/run");
}

TEST_F(Terminal, PauseAndResumeReachTheSessionsShells) {
  auto id = start("read -r line; printf 'got %s' \"$line\"");
  ASSERT_TRUE(id) << id.error();
  // On Linux, 19 and 18 are SIGSTOP and SIGCONT; 7 is refused below.
  ASSERT_TRUE(signal_session_terminals(session_, 19));
  // The input waits in the pty while the shell is stopped and is read after the resume.
  ASSERT_TRUE(write_terminal(*id, as_bytes("one\r"), std::nullopt));
  EXPECT_EQ(signal_session_terminals(session_, 7).error(), "Unsupported process signal");
  ASSERT_TRUE(signal_session_terminals(session_, 18));
  ASSERT_TRUE(events_.wait_closed(*id));
  EXPECT_EQ(events_.text(*id), "one\r\ngot one");

  // Registered before it ended, the terminal's events after the exit carry its exit code.
  auto events = events_.of(*id);
  const Json& last = events.back();
  std::vector<std::string> keys;
  for (const auto& [key, value] : last.items()) keys.push_back(key);
  // The events of a terminal that has exited add exited and needsInput after offset, in this fixed
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "session", "chunk", "bytes", "outputClosed", "offset", "exited",
                                            "needsInput"}));
  EXPECT_EQ(last["exited"], 0);
  EXPECT_EQ(last["outputClosed"], true);
  // Signalling a session with no terminals succeeds.
  EXPECT_TRUE(signal_session_terminals(session_ + "-none", 19));  // nothing to signal
}

TEST_F(Terminal, TheLimitRefusesANinthAlsoWhenTwoStartsRace) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    auto id = start("read -r _");
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  const std::string limit =
      "this session already has 8 running terminals; kill one via term/kill before starting another";
  // The eight running terminals fill the session, so a ninth start is refused with the limit text.
  auto ninth = start("read -r _");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), limit);

  // One that has ended and whose group is empty makes room.
  ASSERT_TRUE(kill_terminal(ids[0], std::nullopt, false));
  ASSERT_TRUE(wait_exit(ids[0]));
  // The replacement only fits because the killed terminal has exited and its group is empty;
  // starting it evicts that entry.
  auto replacement = start("read -r _");
  ASSERT_TRUE(replacement) << replacement.error();
  EXPECT_FALSE(read_terminal(ids[0], 0, std::nullopt));  // removed to make room

  // With seven running, two starts pass the first check together; the second to finish loses.
  ASSERT_TRUE(kill_terminal(ids[1], std::nullopt, false));
  ASSERT_TRUE(wait_exit(ids[1]));
  std::barrier both(2);
  TerminalSettings settings = terminal_settings();
  // The barrier holds each start after its limit check until both have passed it. Both therefore
  // see seven running before either registers, so the refusal must come from a later step.
  settings.after_limit_check = [&] { both.arrive_and_wait(); };
  set_terminal_settings(settings);
  // Placeholders that are overwritten by the threads.
  Result<std::string> a = fail(""), b = fail("");
  std::thread first([&] { a = start("read -r _"); });
  std::thread second([&] { b = start("read -r _"); });
  first.join();
  second.join();
  settings.after_limit_check = nullptr;
  set_terminal_settings(settings);
  // Exactly one of the two racing starts succeeds.
  ASSERT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(a ? b.error() : a.error(), limit);

  // The loser's shell was stopped: its output closed, and it never entered the registry.
  std::set<std::string> known(ids.begin(), ids.end());
  known.insert(*replacement);
  known.insert(a ? *a : *b);
  std::vector<std::string> losers;
  auto find_losers = [&] {
    losers.clear();
    for (const std::string& seen : events_.ids_of_session(session_)) {
      if (!known.count(seen)) losers.push_back(seen);
    }
    return !losers.empty();
  };
  ASSERT_TRUE(events_.wait_until(find_losers));
  ASSERT_EQ(losers.size(), 1u);
  EXPECT_TRUE(events_.wait_closed(losers[0]));
  // The loser has no entry, so reads of its id fail.
  EXPECT_FALSE(read_terminal(losers[0], 0, std::nullopt));
}

TEST_F(Terminal, AWriteThatCannotProceedFailsAfterTheWaitAndLandsLater) {
  TerminalSettings settings = terminal_settings();
  settings.write_wait = 300ms;
  set_terminal_settings(settings);
  testing_support::TempDir dir;
  const std::string go = (dir / "go").string();
  // Raw input, and nothing reads it until the file appears.
  auto id = start("stty raw -echo; printf 'raw '; until [ -e " + sh_quote(go) +
                  " ]; do sleep 0.02; done; head -c 300000 | wc -c");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(events_.wait_text(*id, "raw "));
  const std::string lots(300000, 'a');
  // While nothing reads, the 300000 bytes cannot all be queued, so the write reports failure after
  // the 300 ms write_wait. The count printed below shows the bytes still arrive later.
  Status blocked = write_terminal(*id, as_bytes(lots), std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "terminal " + *id + " took no input: its input queue is full and nothing is reading it");
  testing_support::write_file(go, "");
  ASSERT_TRUE(events_.wait_closed(*id));
  EXPECT_EQ(events_.text(*id), "raw 300000\n");  // raw output: no CR added

  Status missing = write_terminal("t0", as_bytes("x"), std::nullopt);
  EXPECT_EQ(missing.error(), "no terminal t0 here; start one with term/run");
  // The session check refuses a write from another session with its own message, separate from the
  // unknown-id case.
  Status foreign = write_terminal(*id, as_bytes("x"), "another");
  EXPECT_EQ(foreign.error(), "terminal belongs to another session");
}

TEST_F(Terminal, NeedsInputNotifiesOnChangeOnlyAndNotAfterExit) {
  auto id = start("read -r _");
  ASSERT_TRUE(id) << id.error();
  auto notifications = [&] {
    size_t n = 0;
    // A notification is an event with no bytes that is not the closing one.
    for (const Json& e : events_.of(*id)) n += e["bytes"].empty() && e["outputClosed"] == false ? 1 : 0;
    return n;
  };
  size_t before = notifications();
  ASSERT_TRUE(set_terminal_needs_input(session_, *id, true));
  // Setting the same value twice sends only one event, as the count below checks.
  ASSERT_TRUE(set_terminal_needs_input(session_, *id, true));
  ASSERT_TRUE(events_.wait(*id, [](const std::vector<Json>& events) { return events.back()["needsInput"] == true; }));
  EXPECT_EQ(notifications(), before + 1);
  EXPECT_TRUE(read_terminal(*id, 0, std::nullopt).value().needs_input);
  // Another session cannot change the flag.
  EXPECT_EQ(set_terminal_needs_input("another", *id, true).error(), "terminal belongs to another session");

  ASSERT_TRUE(write_terminal(*id, as_bytes("\r"), std::nullopt));
  ASSERT_TRUE(wait_exit(*id));
  EXPECT_FALSE(read_terminal(*id, 0, std::nullopt).value().needs_input);  // false once exited
  // Once the shell has exited, asking for input is refused, while clearing the flag (below) still
  // succeeds.
  EXPECT_EQ(set_terminal_needs_input(session_, *id, true).error(),
            "terminal " + *id + " already finished; it cannot take input");
  EXPECT_TRUE(set_terminal_needs_input(session_, *id, false));
}

TEST_F(Terminal, WorksUnderTheSessionLayerToo) {
  // Where no cgroup can be made, a group is the shell's session and what left it.
  struct Restore {
    // The current backend is saved at construction and restored by the destructor, even when an
    // ASSERT leaves the test early.
    JobBackendKind kind = job_backend_kind();
    ~Restore() { (void)use_job_backend(kind); }
  } restore;
  ASSERT_TRUE(use_job_backend(JobBackendKind::session));
  auto ran = start("printf hi");
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(events_.wait_closed(*ran));
  EXPECT_EQ(events_.text(*ran), "hi");
  auto read = read_terminal(*ran, 0, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->exited, 0);

  // The HUP trap keeps the sleep alive past the shell, so it ends only because killing the
  // terminal's group reaches the whole session.
  auto waiting = start("trap '' HUP; sleep 600 & read -r _");
  ASSERT_TRUE(waiting) << waiting.error();
  ASSERT_TRUE(kill_terminal(*waiting, std::nullopt, false));
  ASSERT_TRUE(events_.wait_closed(*waiting));  // the background program ended with the shell
  read = read_terminal(*waiting, 0, std::nullopt);
  ASSERT_TRUE(read);
  // The exit code comes from the shell's SIGKILL: 128 + 9.
  EXPECT_EQ(read->exited, 128 + 9);
}

TEST_F(Terminal, FailedStartUpsSayWhyAndLeaveNoEntry) {
  testing_support::TempDir dir;
  const std::string talker = (dir / "talker").string();
  // The talker writes to the terminal and exits 3 without ever answering the handshake.
  testing_support::write_file(talker, "#!/bin/sh\necho starting up\nexit 3\n");
  const std::string silent = (dir / "silent").string();
  // The silent script replaces itself with sleep, so it never connects and the handshake waits out
  // its deadline.
  testing_support::write_file(silent, "#!/bin/sh\nexec sleep 600\n");
  // owner_all includes the execute bit, so the scripts can be run as shells.
  std::filesystem::permissions(talker, std::filesystem::perms::owner_all);
  std::filesystem::permissions(silent, std::filesystem::perms::owner_all);

  struct Case {
    std::string shell;
    std::string error;
    std::string startup_output;
  } cases[] = {
      {talker, "Terminal shell exited during startup", "starting up\r\n"},
      {silent, "Terminal shell startup timed out before silent connected", ""},  // names the shell
  };
  for (const Case& c : cases) {
    TerminalSettings settings = terminal_settings();
    settings.shell = c.shell;
    // A short deadline keeps the timeout case fast.
    settings.handshake.deadline = 300ms;
    set_terminal_settings(settings);
    ::testing::internal::CaptureStderr();
    auto id = start("true");
    std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.error);
    // The log line carries the error and whatever the shell printed before failing; the talker's
    // newline reached the pty as CR LF.
    EXPECT_NE(stderr_text.find(c.error + "; terminal startup output: " + c.startup_output), std::string::npos)
        << stderr_text;
  }
  set_terminal_settings({});
  // Neither failed start left an entry in the session.
  EXPECT_FALSE(session_has_terminals(session_));
  // The failed starts used up their numbers: ids go on counting.
  auto id = start("true");
  ASSERT_TRUE(id) << id.error();
  // The talker ran first and the silent shell second, each using up one number, so the id two
  // below the new one belongs to the talker.
  auto events = events_.of("t" + std::to_string(std::stoull(id->substr(1)) - 2));
  ASSERT_FALSE(events.empty());  // the talker's output went out as events under its id
  EXPECT_EQ(Events::chunks(events), "starting up\r\n");
}

}  // namespace
