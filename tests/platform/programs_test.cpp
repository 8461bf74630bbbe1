/*
 * Tests the program and command helpers: PATH lookup, the extended search path, the choice of the
 * claude program, background command preparation against a base environment captured once,
 * output_with_stdin with large input and output and its session tracking, write_child_input
 * closing its descriptor, and POSIX-style word splitting without expansion. EnvSet scopes each
 * environment change so every case leaves the variables as it found them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/paths.h"
#include "platform/child_input.h"
#include "platform/neighbours.h"
#include "platform/programs.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempHome;

// Sets or clears an environment variable for the life of the value.
struct EnvSet {
  std::string name;
  std::optional<std::string> saved;
  // The old value is saved before the change, and a null value unsets the variable; locals are
  // destroyed in reverse order, so nested EnvSets on one name restore the original last.
  EnvSet(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* old = ::getenv(name.c_str())) saved = old;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvSet() {
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

void make_file(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  testing_support::write_file(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), mode);
}

TEST(ProgramLookup, FirstExecutableRegularFileInOrder) {
  TempDir dir;
  // Lookup wants the first PATH entry holding a regular file with execute permission, so a/tool
  // without it and the folder b/tool are passed over for c/tool.
  fs::path a = dir / "a", b = dir / "b", c = dir / "c";
  make_file(a / "tool", 0644);           // not executable
  fs::create_directories(b / "tool");    // a folder of that name
  ::chmod((b / "tool").c_str(), 0755);
  make_file(c / "tool", 0755);
  make_file(a / "other", 0755);
  make_file(c / "other", 0755);
  fs::create_directories(dir / "d");
  fs::create_symlink(c / "tool", dir / "d" / "linked");
  struct Case {
    std::string name;
    std::string path;
    std::optional<fs::path> expected;
  };
  std::string abc = a.string() + ":" + b.string() + ":" + c.string();
  std::vector<Case> cases = {
      {"tool", abc, c / "tool"},                      // skips the plain file and the folder
      {"other", abc, a / "other"},                    // the first folder wins
      {"other", c.string() + ":" + a.string(), c / "other"},
      {"tool", "::" + c.string() + ":", c / "tool"},  // empty entries are skipped
      {"tool", a.string(), std::nullopt},
      {"tool", "", std::nullopt},
      {"", abc, std::nullopt},
      {"linked", (dir / "d").string(), dir / "d" / "linked"},  // a link to an executable counts
      {"tool.exe", abc, std::nullopt},                          // no extension list
  };
  // Empty names, empty PATHs and names found nowhere give nullopt; a symlink is returned as its
  // own path, not its target, and no extension is tried.
  for (const auto& c : cases) {
    auto found = resolve_program_in_path(c.name, c.path);
    if (c.expected) {
      EXPECT_EQ(found, std::optional<std::string>(c.expected->string())) << c.name << " on " << c.path;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.name << " on " << c.path;
    }
  }
}

TEST(ProgramLookup, ExtendedSearchPathOrder) {
  TempHome home;
  std::string h = home.dir.path().string();
  std::string tools = (*app_data_dir() / "tools").string();
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::string expected;
  };
  // The expected order is tools/node-24/bin, the PATH entries, four home folders, then
  // tools/node/bin; with PATH unset the middle part simply disappears.
  std::string tail = h + "/.local/bin:" + h + "/.cargo/bin:" + h + "/.bun/bin:" + h + "/.npm-global/bin:" + tools + "/node/bin";
  std::vector<Case> cases = {
      {"PATH between the two tool groups", "/usr/bin:/bin", tools + "/node-24/bin:/usr/bin:/bin:" + tail},
      {"no PATH: only the tool folders", std::nullopt, tools + "/node-24/bin:" + tail},
      {"empty entries are dropped, duplicates kept", "/bin::/bin:", tools + "/node-24/bin:/bin:/bin:" + tail},
  };
  for (const auto& c : cases) {
    EnvSet path("PATH", c.path);
    EXPECT_EQ(extended_search_path(), c.expected) << c.what;
  }
  // Without any home there are no home folders (never relative entries).
  EnvSet no_home("HOME", std::nullopt);
  EnvSet no_profile("USERPROFILE", std::nullopt);
  EnvSet data("XDG_DATA_HOME", (home.dir.path() / "data").string());
  EnvSet path("PATH", "/bin");
  // With HOME and USERPROFILE unset the home folders are left out, and the tools folder comes from
  // XDG_DATA_HOME joined with kAppIdentifier.
  std::string data_tools = (home.dir.path() / "data" / kAppIdentifier / "tools").string();
  EXPECT_EQ(extended_search_path(), data_tools + "/node-24/bin:/bin:" + data_tools + "/node/bin");
}

TEST(ProgramLookup, ClaudeProgramChoice) {
  TempHome home;
  EnvSet path("PATH", "/usr/bin:/bin");
  struct Case {
    std::string setting;
    std::string expected;
  };
  make_file(home.dir.path() / ".local/bin/claude", 0755);
  std::string found = (home.dir.path() / ".local/bin/claude").string();
  // An empty setting or exactly claude resolves to ~/.local/bin/claude while it exists; any other
  // text, even a case variant, is returned unchanged, and with nothing found the bare name is
  // used.
  std::vector<Case> cases = {
      {"", found}, {"claude", found}, {"Claude", "Claude"}, {"/opt/x/claude", "/opt/x/claude"},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_program(c.setting), c.expected) << c.setting;
  fs::remove(found);
  EXPECT_EQ(claude_program(""), "claude");  // nothing found anywhere: the bare name
}

TEST(PreparedCommands, BaseEnvironmentAndShell) {
  const auto& base = child_base_env();
  ASSERT_TRUE(base.count("HOME"));
  ProcessCommand command;
  command.program = "/usr/bin/env";
  command.env = {"PSModulePath=kept", "HOME=/replaced"};
  // HOME is replaced by the captured base value, while other caller entries such as PSModulePath
  // stay for an ordinary program.
  prepare_background_command(command);
  EXPECT_EQ(command_env(command, "HOME"), std::optional<std::string_view>(base.at("HOME")));
  EXPECT_EQ(command_env(command, "PSModulePath"), std::optional<std::string_view>("kept"));

  ProcessCommand shell = powershell_command("echo \"$X\"; exit 4");
  set_command_env(shell, "PSModulePath", "x");
  prepare_background_command(shell);
  EXPECT_FALSE(command_env(shell, "PSModulePath"));  // the command shell never gets it
  // X is set after preparation and still reaches the script, whose exit 4 comes back as the
  // status.
  set_command_env(shell, "X", "from the caller");
  auto ran = output_with_stdin(shell, "");
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, 4);
  EXPECT_EQ(ran->stdout_bytes, "from the caller\n");

  // The base environment was captured once: later changes of our own do not reach it.
  EnvSet later("QUELTO_LATE_VARIABLE", "1");
  // The variable is set after child_base_env was first read and is absent here, so the map was
  // filled before and is not refreshed.
  EXPECT_FALSE(child_base_env().count("QUELTO_LATE_VARIABLE"));
}

TEST(OutputWithStdin, InputAndOutputFlowAtOnce) {
  // Far more than a pipe holds, in both directions, so a writer that waited for the reader (or the
  // other way round) would hang.
  std::string big(3 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
  struct Case {
    const char* what;
    std::string script;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  std::vector<Case> cases = {
      {"echoes its input", "cat; echo done >&2", big, 0, big, "done\n"},
      {"no input: immediate end", "cat; echo end", "", 0, "end\n", ""},
      {"exits without reading", "echo early; exit 7", big, 7, "early\n", ""},
  };
  for (const auto& c : cases) {
    ProcessCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", c.script};
    command.env = {"PATH=/usr/bin:/bin"};
    auto ran = output_with_stdin(command, c.input);
    ASSERT_TRUE(ran) << c.what << ": " << ran.error();
    EXPECT_EQ(ran->status, c.status) << c.what;
    EXPECT_EQ(ran->stdout_bytes.size(), c.out.size()) << c.what;
    // Sizes are compared first for a short message; EXPECT_TRUE keeps a mismatch from printing
    // megabytes of text.
    EXPECT_TRUE(ran->stdout_bytes == c.out) << c.what;
    EXPECT_EQ(ran->stderr_bytes, c.err) << c.what;
  }
  ProcessCommand missing;
  missing.program = "/nonexistent/tool";
  auto failed = output_with_stdin(missing, "x");
  ASSERT_FALSE(failed);
  // A failed spawn reports the system error text followed by the errno.
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST(OutputWithStdin, SessionTrackingIsUndoneInEveryPath) {
  ProcessCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "echo $QUELTO_SESSION"};
  command.env = {"QUELTO_SESSION=pane-7"};
  std::vector<std::string> forgotten;
  // The hook must fire once per run, for the successful run and for the spawn failure alike,
  // leaving no agent process counted; it captures forgotten by reference, so it is cleared before
  // the test ends.
  set_agent_session_forgotten_hook([&](const std::string& session) { forgotten.push_back(session); });
  auto ran = output_with_stdin(command, "");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_bytes, "pane-7\n");
  command.program = "/nonexistent";
  EXPECT_FALSE(output_with_stdin(command, ""));
  EXPECT_EQ(live_agent_processes("pane-7"), 0u);
  EXPECT_EQ(forgotten, (std::vector<std::string>{"pane-7", "pane-7"}));
  // An empty key is not tracked.
  ProcessCommand empty_key;
  empty_key.env = {"QUELTO_SESSION="};
  EXPECT_EQ(track_agent_session(empty_key), std::nullopt);
  set_agent_session_forgotten_hook(nullptr);
}

TEST(ChildInput, ClosesTheHandleInEveryCase) {
  // No handle: nothing happens. A reader that went away: no SIGPIPE reaches us, the handle closes.
  write_child_input(-1, "ignored");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  write_child_input(fds[1], std::string(1 << 20, 'y'));
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);  // closed
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Empty input still closes the write end, so the reader sees end of file.
  write_child_input(fds[1], "");
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);  // immediate end of input
  ::close(fds[0]);
}

TEST(SplitCommandLine, PosixWordsWithoutExpansion) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  std::vector<Case> cases = {
      {"", {}},
      {" \t \n ", {}},
      {"claude -p", {"claude", "-p"}},
      {"  a   b  ", {"a", "b"}},
      {"\"two words\" x", {"two words", "x"}},
      {"'single $HOME \\n' end", {"single $HOME \\n", "end"}},
      {"\"a \\\" b \\\\ \\$x \\n\"", {"a \" b \\ $x \\n"}},
      {"a\\ b c", {"a b", "c"}},
      {"pre\"mid dle\"'post'", {"premid dlepost"}},
      {"\"\" ''", {"", ""}},
      {"$HOME ~ *.txt `x`", {"$HOME", "~", "*.txt", "`x`"}},
      {"line\\\ncontinued", {"linecontinued"}},
  };
  // Single quotes keep everything; inside double quotes a backslash escapes only a quote, a
  // backslash, $ or a newline, so \n stays two characters; outside quotes it escapes any character
  // and backslash-newline vanishes. Adjacent parts join into one word and nothing is expanded.
  for (const auto& c : cases) {
    auto words = split_command_line(c.text);
    ASSERT_TRUE(words) << c.text << ": " << words.error();
    EXPECT_EQ(*words, c.words) << c.text;
  }
  struct Bad {
    std::string text;
    std::string error;
  };
  // The length-3 constructor keeps the embedded NUL that a plain literal would cut off; it is
  // rejected even between blanks.
  std::vector<Bad> bad = {
      {std::string("a\0b", 3), "Agent command contains a NUL character"},
      {std::string(" \0 ", 3), "Agent command contains a NUL character"},
      {"'open", "Agent command has an unclosed single quote"},
      {"\"open", "Agent command has an unclosed double quote"},
      {"trailing\\", "Agent command ends with a lone backslash"},
  };
  for (const auto& b : bad) {
    auto words = split_command_line(b.text);
    ASSERT_FALSE(words) << b.text;
    EXPECT_EQ(words.error(), b.error);
  }
}

}  // namespace
