// What a terminal's shell starts with (script, environment, folder) and the small text rules of
// terminal input and sh quoting.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/terminal.h"
#include "platform/terminal_env.h"
#include "testing/testing.h"

namespace {

// Only an empty value under an exact credential name counts as a removal. The match is
// case-sensitive and takes no suffixes, a value makes it a normal entry, and a name like HOME
// never counts.
TEST(TerminalEnv, OnlyEmptyCredentialEntriesAreRemovals) {
  struct Case {
    const char* name;
    const char* value;
    bool removal;
  } cases[] = {
      {"ZNP_TOKEN", "", true},           {"ZNP_OAUTH_ACCESS_TOKEN", "", true}, {"ZNP_ADMIN_TOKEN", "", true},
      {"ZNP_TOKEN", "secret", false},    {"znp_token", "", false},             {"ZNP_TOKENS", "", false},
      {"HOME", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_connection_credential_var(c.name, c.value), c.removal) << c.name;
}

TEST(TerminalEnv, ScriptUnsetsRemovedCredentialsInByteOrderBeforeTheCommand) {
  // With nothing to unset, the script is an empty first line followed by the command.
  EXPECT_EQ(terminal_script({}, "ls -la"), "\nls -la");
  // Only the two empty ZNP_ entries become unset lines. ZNP_BBC_TOKEN comes first because 'B'
  // sorts before 'U'. ZNP_TOKEN has a value and OTHER is empty but is not such a name, so neither
  // is unset.
  EXPECT_EQ(terminal_script({{"ZNP_USER", ""}, {"ZNP_BBC_TOKEN", ""}, {"ZNP_TOKEN", "set"}, {"OTHER", ""}}, "login"),
            "unset ZNP_BBC_TOKEN;\nunset ZNP_USER;\nlogin");
}

TEST(TerminalEnv, EnvironmentLayersOverTheBase) {
  EnvMap base{{"PATH", "/usr/bin"}, {"PSModulePath", "x"}, {"ZNP_TOKEN", "old"}, {"TERM", "dumb"}, {"KEEP", "1"}};
  // The overrides come on top of the base: an empty ZNP_TOKEN takes out the base's "old" value,
  // and a TERM override is given as well.
  EnvMap env = terminal_environment(base, "/tools:/usr/bin",
                                    {{"ZNP_TOKEN", ""}, {"ZNP_USER", "me"}, {"EMPTY", ""}, {"TERM", "vt100"}});
  // PSModulePath and ZNP_TOKEN are gone and the empty EMPTY entry is kept. PATH is the path
  // argument, LANG is added, and TERM is xterm-256color even though both the base and the override
  // set it otherwise.
  EXPECT_EQ(env, (EnvMap{{"EMPTY", ""},
                         {"KEEP", "1"},
                         {"LANG", "C.UTF-8"},
                         {"PATH", "/tools:/usr/bin"},
                         {"TERM", "xterm-256color"},
                         {"ZNP_USER", "me"}}));
}

// LANG=C and POSIX get replaced, and a non-UTF-8 LC_ALL does not count. A UTF-8 LANG is kept as it
// is. A UTF-8 LC_ALL or LC_CTYPE already names a UTF-8 locale, so LANG is left absent or left as
// C.
TEST(TerminalEnv, LangIsSetOnlyWhenNoVariableNamesAUtf8Locale) {
  struct Case {
    EnvMap base;
    std::optional<std::string> lang;
  } cases[] = {
      {{}, "C.UTF-8"},
      {{{"LANG", "C"}}, "C.UTF-8"},
      {{{"LANG", "POSIX"}, {"LC_ALL", "de_DE.ISO-8859-1"}}, "C.UTF-8"},
      {{{"LANG", "en_US.UTF-8"}}, "en_US.UTF-8"},
      {{{"LC_ALL", "de_DE.utf8"}}, std::nullopt},
      {{{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, "C"},
  };
  for (const Case& c : cases) {
    EnvMap env = terminal_environment(c.base, "", {});
    auto it = env.find("LANG");
    // A missing LANG compares as nullopt, so a case can demand that no LANG be added at all.
    EXPECT_EQ(it == env.end() ? std::nullopt : std::optional<std::string>(it->second), c.lang);
  }
}

// An existing cwd wins. An empty or missing cwd falls back to USERPROFILE, which is checked before
// HOME, and then to HOME. A missing profile folder, or no variable at all, ends at the test
// process's current folder.
TEST(TerminalEnv, StartFolderFallsBackToTheProfileFolderThenTheCurrentOne) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "work");
  const std::string work = (dir / "work").string();
  const std::string home = dir.path().string();
  // Read at the start of the test, because the last two cases expect the function to return
  // exactly this folder.
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    std::string cwd;
    EnvMap env;
    std::string folder;
  } cases[] = {
      {work, {{"HOME", home}}, work},
      {"", {{"HOME", home}}, home},
      {work + "/missing", {{"HOME", home}}, home},
      {"", {{"USERPROFILE", work}, {"HOME", home}}, work},
      {"", {{"HOME", work + "/missing"}}, here},
      {"", {}, here},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_start_folder(c.cwd, c.env), c.folder) << c.cwd;
}

// Each line feed becomes a carriage return, a CR LF pair collapses to a single CR, and a lone CR
// is left alone; for example "x\n\n" gives "x\r\r".
TEST(TerminalText, DoorInputLineFeedsBecomeCarriageReturns) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"dir\n", "dir\r"}, {"a\r\nb", "a\rb"}, {"plain\r", "plain\r"}, {"x\n\n", "x\r\r"}, {"\r\r\n", "\r\r"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(newlines_to_carriage_returns(c.in), c.out);
}

// Each word is wrapped in single quotes, and an embedded quote becomes ' \' ' (closed, escaped,
// reopened). The last case checks that $( ), backticks and double quotes stay literal inside the
// quotes.
TEST(TerminalText, ShQuotingKeepsEveryWordLiteral) {
  struct Case {
    std::string word, quoted;
  } cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf ~); `x` \"q\"", "'$(rm -rf ~); `x` \"q\"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(sh_quote(c.word), c.quoted);
  // The shell reads each quoted word back unchanged.
  for (const Case& c : cases) {
    // printf '%s' prints the single argument byte for byte, so any quoting mistake shows up as a
    // mismatch with the original word.
    auto ran = testing_support::run_shell("printf '%s' " + sh_quote(c.word));
    EXPECT_EQ(ran.output, c.word);
  }
}

}  // namespace
