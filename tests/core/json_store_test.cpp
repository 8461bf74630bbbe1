#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json_store.h"
#include "testing/testing.h"

extern char** environ;

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::write_file;

namespace {

// ---- the crash writer: this test binary started again with kCrashChildVar set to a state file
// rewrites that file until it is killed, reporting each finished version on standard output.

constexpr const char* kCrashChildVar = "QUELTO_STORE_CRASH_CHILD";

// Version v's text: its number, then a filler whose length and bytes depend on v, so that a torn
// or truncated file, or a mix of two versions, never reads as any version.
std::string version_text(uint64_t v) {
  size_t length = 1000 + (v * 7919) % 150'000;
  std::string fill(length, ' ');
  for (size_t i = 0; i < length; ++i) fill[i] = static_cast<char>('a' + (v * 31 + i * 7) % 26);
  return fmt::format("{{\"version\":{},\"fill\":\"{}\"}}", v, fill);
}

std::optional<uint64_t> version_of(const std::string& text) {
  uint64_t v = 0;
  if (std::sscanf(text.c_str(), "{\"version\":%lu,", &v) != 1) return std::nullopt;
  if (text != version_text(v)) return std::nullopt;
  return v;
}

[[noreturn]] void crash_writer(const char* path) {
  auto current = read_json_file(path);
  uint64_t v = current ? version_of(*current).value_or(0) : 0;
  for (;;) {
    ++v;
    if (!write_json_file(path, version_text(v))) _exit(3);
    // A parent that is gone closes the pipe; the write then ends this process.
    if (::write(STDOUT_FILENO, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(4);
  }
}

// Runs before the test framework's main, so the child never starts the tests.
[[maybe_unused]] const bool kIsCrashChild = [] {
  if (const char* path = ::getenv(kCrashChildVar)) crash_writer(path);
  return false;
}();

// ---- plain writes and reads

TEST(JsonStore, TempNameReplacesTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/open-state.json", "/d/open-state.json.tmp"},
      {"/d/name", "/d/name.json.tmp"},
      {"/d/notes.txt", "/d/notes.json.tmp"},
      {"/d/a.b.json", "/d/a.b.json.tmp"},
      {"/d/.hidden", "/d/.hidden.json.tmp"},
  };
  for (const auto& [path, temp] : cases) EXPECT_EQ(json_temp_path(path), fs::path(temp)) << path;
}

TEST(JsonStore, StoresTextsExactlyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path file = dir / "open-state.json";
  std::string binaryish;
  for (int i = 0; i < 300'000; ++i) binaryish += static_cast<char>('0' + i % 64);
  const std::vector<std::string> texts = {
      "abc", "", "{\"a\":1}\n", "\xef\xbb\xbf{}", "  {\r\n\"\u00fc\u20ac\U0001F600\" : [ ] }  ", binaryish, "abc",
  };
  for (const auto& text : texts) {
    ASSERT_TRUE(write_json_file(file, text));
    EXPECT_EQ(read_file(file), text);  // the bytes on disk, nothing added
    EXPECT_EQ(read_json_file(file), text);
    EXPECT_FALSE(fs::exists(json_temp_path(file)));
  }
}

TEST(JsonStore, MissingUnreadableOrNonUtf8FilesReadAsNothing) {
  TempDir dir;
  EXPECT_EQ(read_json_file(dir / "missing.json"), std::nullopt);
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(read_json_file(dir / "folder.json"), std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  EXPECT_EQ(read_json_file(dir / "pipe.json"), std::nullopt);  // returns at once, no writer needed
  for (std::string bytes : {"\xff\xfe{}", "{\"a\":\"\xc3\"}", "\xed\xa0\x80"}) {
    write_file(dir / "bad.json", bytes);
    EXPECT_EQ(read_json_file(dir / "bad.json"), std::nullopt) << testing::PrintToString(bytes);
  }
  write_file(dir / "empty.json", "");
  EXPECT_EQ(read_json_file(dir / "empty.json"), std::string());  // empty is a text, not nothing
}

TEST(JsonStore, ALeftoverTemporaryFileIsOverwrittenAndMovedIntoPlace) {
  TempDir dir;
  const fs::path file = dir / "design-sync.json";
  write_file(file, "old");
  write_file(json_temp_path(file), "partial text of a failed write that was much longer");
  ASSERT_TRUE(write_json_file(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_FALSE(fs::exists(json_temp_path(file)));
}

TEST(JsonStore, FailuresKeepTheOldTextAndGiveTheSystemsDescription) {
  TempDir dir;
  // No folder: the temporary file cannot be created; no prefix before the description.
  auto no_folder = write_json_file(dir / "absent/x.json", "t");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");

  // The temporary name is taken by a folder: writing it fails, the state file keeps its text.
  const fs::path file = dir / "open-state.json";
  write_file(file, "old");
  fs::create_directory(json_temp_path(file));
  auto temp_blocked = write_json_file(file, "new");
  ASSERT_FALSE(temp_blocked);
  EXPECT_NE(temp_blocked.error().find("(os error "), std::string::npos);
  EXPECT_EQ(read_file(file), "old");
  fs::remove(json_temp_path(file));

  // The rename fails (the state file's name is a non-empty folder): the complete new text stays in
  // the temporary file.
  const fs::path blocked = dir / "blocked.json";
  fs::create_directories(blocked / "inside");
  auto rename_failed = write_json_file(blocked, "complete new text");
  ASSERT_FALSE(rename_failed);
  EXPECT_NE(rename_failed.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(read_file(json_temp_path(blocked)), "complete new text");
}

TEST(JsonStore, ALinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  const fs::path file = dir / "open-state.json";
  const fs::path victim = dir / "elsewhere.txt";
  write_file(file, "old");
  write_file(victim, "keep me");
  fs::create_symlink(victim, json_temp_path(file));
  EXPECT_FALSE(write_json_file(file, "new"));
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(file), "old");
}

TEST(JsonStore, StateFilesLieInTheAppDataFolder) {
  TempHome home;
  EXPECT_EQ(state_file_path("open-state.json").value(),
            home.dir.path() / ".local/share/com.brenikwrenfold.quelto/open-state.json");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  auto unnamed = state_file_path("open-state.json");
  ASSERT_FALSE(unnamed);
  EXPECT_TRUE(unnamed.error().starts_with("no app data dir: ")) << unnamed.error();
}

// ---- read-compare-write under the file's lock

TEST(JsonStore, ReadCompareWriteDecidesFromTheCurrentText) {
  TempDir dir;
  const fs::path file = dir / "settings-mirror.json";
  FileLock lock;
  std::vector<std::optional<std::string>> seen;
  auto keep_or_replace = [&](const std::optional<std::string>& current) -> WriteDecision {
    seen.push_back(current);
    if (current == "keep") return std::nullopt;
    return "keep";
  };
  ASSERT_TRUE(read_compare_write(lock, file, keep_or_replace));  // missing: written
  ASSERT_TRUE(read_compare_write(lock, file, keep_or_replace));  // "keep": left alone
  EXPECT_EQ(read_file(file), "keep");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::nullopt);
  EXPECT_EQ(seen[1], "keep");

  // A write failure inside is the writer's description; the lock stays usable.
  auto failed = read_compare_write(lock, dir / "absent/x.json", [](auto&) -> WriteDecision { return "x"; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(read_compare_write(lock, file, [](auto&) -> WriteDecision { return std::nullopt; }));
}

TEST(JsonStore, ConcurrentReadCompareWritesNeverLoseAnUpdate) {
  TempDir dir;
  const fs::path file = dir / "counter.json";
  FileLock& lock = state_file_lock("counter-" + dir.path().filename().string() + ".json");
  constexpr int kThreads = 4, kRounds = 12;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        auto done = read_compare_write(lock, file, [](const std::optional<std::string>& current) -> WriteDecision {
          int count = current ? std::stoi(*current) : 0;
          return std::to_string(count + 1);
        });
        if (!done) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(read_file(file), std::to_string(kThreads * kRounds));
}

TEST(JsonStore, EachFileHasOneLockForTheProcess) {
  EXPECT_EQ(&state_file_lock("settings-mirror.json"), &state_file_lock("settings-mirror.json"));
  EXPECT_NE(&state_file_lock("settings-mirror.json"), &state_file_lock("open-state.json"));
}

TEST(JsonStore, AFailureInsidePoisonsOnlyThatFilesLock) {
  TempDir dir;
  const fs::path file = dir / "settings-mirror.json";
  write_file(file, "old");
  FileLock lock, other;
  auto thrown = read_compare_write(lock, file, [](auto&) -> WriteDecision { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("settings-mirror.json"), std::string::npos) << thrown.error();
  EXPECT_TRUE(lock.poisoned());

  bool asked = false;
  auto after = read_compare_write(lock, file, [&](auto&) -> WriteDecision {
    asked = true;
    return "new";
  });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(asked);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_FALSE(fs::exists(json_temp_path(file)));

  EXPECT_TRUE(read_compare_write(other, file, [](auto&) -> WriteDecision { return "new"; }));
  EXPECT_EQ(read_file(file), "new");
}

// ---- a writer killed at random points

struct CrashChild {
  pid_t pid = -1;
  int reports = -1;  // read end of the child's standard output
};

CrashChild start_crash_writer(const fs::path& file) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(kCrashChildVar)) env_texts.emplace_back(*e);
  env_texts.push_back(std::string(kCrashChildVar) + "=" + file.string());
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  CrashChild child;
  int rc = ::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("spawn failed");
  child.reports = out[0];
  return child;
}

// Reads whole 8-byte reports until the pipe ends; the last one, or nothing.
std::optional<uint64_t> last_report(int fd, bool wait_for_first) {
  std::optional<uint64_t> last;
  uint64_t v;
  size_t have = 0;
  char* bytes = reinterpret_cast<char*>(&v);
  for (;;) {
    ssize_t n = ::read(fd, bytes + have, sizeof v - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have == sizeof v) {
      last = v;
      have = 0;
      if (wait_for_first) break;
    }
  }
  return last;
}

TEST(JsonStore, AWriterKilledAtAnyPointLeavesTheOldOrTheNewText) {
  TempDir dir;
  const fs::path file = dir / "open-state.json";
  ASSERT_TRUE(write_json_file(file, version_text(0)));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause_us(0, 4000);
  uint64_t version = 0;
  for (int round = 0; round < 25; ++round) {
    CrashChild child = start_crash_writer(file);
    // Wait for the child's first finished write of this round, then kill it somewhere later.
    auto first = last_report(child.reports, true);
    ASSERT_TRUE(first) << "the writer did not start";
    ASSERT_EQ(*first, version + 1);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended by itself: " << status;
    uint64_t finished = last_report(child.reports, false).value_or(*first);
    ::close(child.reports);

    // The last finished version, or the one whose rename happened just before the kill.
    auto text = read_json_file(file);
    ASSERT_TRUE(text) << "round " << round << ": the state file is gone or unreadable";
    auto found = version_of(*text);
    ASSERT_TRUE(found) << "round " << round << ": the state file is torn (" << text->size() << " bytes)";
    EXPECT_TRUE(*found == finished || *found == finished + 1)
        << "round " << round << ": found version " << *found << ", last finished " << finished;
    version = *found;
  }
}

}  // namespace
