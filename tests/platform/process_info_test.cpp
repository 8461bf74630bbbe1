/*
 * Checks process inspection against real children. A Sleeper spawns /bin/sleep in a job with a
 * chosen folder, environment and output file, and the tests read these back through per-pid
 * queries, the process table and name lookup. Other tests check that zombies drop out, that parent
 * ids are corrected on a hand-built table, that stop_process_checked acts only on a matching
 * creation time, and that machine_load figures agree.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/os.h"
#include "platform/proc_stat.h"
#include "platform/process_groups.h"
#include "platform/process_info.h"
#include "platform/spawn.h"
#include "testing/testing.h"

namespace {

using testing_support::TempDir;
using namespace std::chrono_literals;

// Tries up to 1000 times with 20 ms sleeps between tries, so it gives up after about 20 seconds,
// then returns one final evaluation of the condition.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(20ms);
  return condition();
}

// A sleeping child with a known folder, environment and output file.
struct Sleeper {
  SpawnedChild child;
  Sleeper(const std::string& folder, const std::string& output_file) {
    // Opened without O_TRUNC and mapped to descriptor 1 of the child through command.fds.
    UniqueFd out(::open(output_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ProcessCommand command;
    command.program = "/bin/sleep";
    command.args = {"60", "61"};
    command.cwd = folder;
    command.env = {"ALPHA=1", "BETA=two words"};
    command.fds = {{out.get(), 1}};
    child = spawn_in_job(command).value();
    // Wait until exec has replaced the start-up image.
    eventually([&] { return process_image_path(static_cast<uint32_t>(child.pid)) == "/usr/bin/sleep"; });
  }
  // The group is killed before wait_child, which would otherwise block until sleep ends, and the
  // child is reaped before close_child.
  ~Sleeper() {
    (void)signal_process_group(static_cast<uint32_t>(child.pid), 9);
    (void)wait_child(child);
    close_child(child);
  }
  uint32_t pid() const { return static_cast<uint32_t>(child.pid); }
};

TEST(ProcessInspection, ViewsOfAChild) {
  TempDir dir;
  std::string output = (dir / "out.log").string();
  Sleeper sleeper(dir.path().string(), output);
  uint32_t pid = sleeper.pid();

  EXPECT_EQ(process_argv(pid), (std::vector<std::string>{"/bin/sleep", "60", "61"}));
  EXPECT_EQ(process_command_line(pid), "/bin/sleep 60 61");
  EXPECT_EQ(process_working_folder(pid), dir.path().string());
  EXPECT_EQ(process_environment(pid), (std::vector<std::string>{"ALPHA=1", "BETA=two words"}));
  EXPECT_EQ(process_output_file(pid), output);
  {
    // Output to a pipe or a device is no output file.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    // -1 leaves command.fds empty, so the second child keeps the test's own standard output
    // instead of the pipe.
    for (int out : {write_end.get(), -1}) {
      ProcessCommand command;
      command.program = "/bin/sleep";
      command.args = {"60"};
      if (out >= 0) command.fds = {{out, 1}};
      auto other = spawn_in_job(command).value();
      EXPECT_EQ(process_output_file(static_cast<uint32_t>(other.pid)), std::nullopt);
      (void)signal_process_group(static_cast<uint32_t>(other.pid), 9);
      (void)wait_child(other);
      close_child(other);
    }
  }

  auto facts = process_facts(pid);
  ASSERT_TRUE(facts);
  // spawn_in_job starts the sleeper directly from this process, so its parent is the test.
  EXPECT_EQ(facts->parent_pid, static_cast<uint32_t>(::getpid()));
  auto start = process_start_time(pid);
  ASSERT_TRUE(start);
  EXPECT_EQ(facts->created, start->first);

  auto table = process_table();
  ASSERT_TRUE(table) << table.error();
  auto row = std::find_if(table->begin(), table->end(), [&](const ProcessInfo& r) { return r.pid == pid; });
  ASSERT_NE(row, table->end());
  EXPECT_EQ(row->name, "sleep");
  // The image path is the resolved executable, which differs here from the /bin/sleep in argv.
  EXPECT_EQ(row->image_path, "/usr/bin/sleep");
  EXPECT_EQ(row->created, start->first);
  EXPECT_TRUE(row->memory_bytes && *row->memory_bytes > 0);
  EXPECT_EQ(row->argv.size(), 3u);
  // The creation time is a time of this century in 100 ns units since 1601.
  uint64_t now_filetime = 116444736000000000ull +
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::system_clock::now().time_since_epoch()).count()) * 10;
  // Microseconds times ten give 100 ns units; the window allows 20000000 units (2 s) ahead of now
  // and 36000 s (10 h) behind.
  EXPECT_LE(*row->created, now_filetime + 20000000ull);
  EXPECT_GT(*row->created, now_filetime - 36000ull * 10000000ull);

  // The upper-case query still finds the child, so matching ignores case.
  auto named = processes_named("SLEEP");
  EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const NamedProcess& p) { return p.pid == pid; }));
  EXPECT_TRUE(processes_named("no-such-executable-name").empty());
}

TEST(ProcessInspection, EndedProcessesAreLeftOut) {
  ProcessCommand command;
  command.program = "/bin/true";
  auto child = spawn_in_job(command).value();
  uint32_t pid = static_cast<uint32_t>(child.pid);
  // /bin/true exits at once and stays a zombie until wait_child below reaps it.
  ASSERT_TRUE(eventually([&] { auto s = read_proc_stat(pid); return s && s->state == 'Z'; }));
  // A zombie is still in /proc but no longer a running process.
  EXPECT_FALSE(process_facts(pid));
  EXPECT_FALSE(process_start_time(pid));
  EXPECT_FALSE(process_environment(pid));
  auto table = process_table().value();
  EXPECT_TRUE(std::none_of(table.begin(), table.end(), [&](const ProcessInfo& r) { return r.pid == pid; }));
  (void)wait_child(child);
  close_child(child);
}

TEST(ProcessInspection, ParentIdsThatCannotBeRealBecomeZero) {
  auto row = [](uint32_t pid, uint32_t parent, std::optional<uint64_t> created) {
    ProcessInfo info;
    info.pid = pid;
    info.parent_pid = parent;
    info.created = created;
    return info;
  };
  std::vector<ProcessInfo> rows = {
      row(1, 1, 100),             // its own parent
      row(2, 3, 100),             // parent started later: a reused pid
      row(3, 1, 200),             // real parent
      row(4, 3, 200),             // equal times keep the parent
      row(5, 3, std::nullopt),    // no time: kept
      row(6, 99, 100),            // parent not in the table: kept
  };
  // A parent id becomes 0 when it names the row itself or a row created strictly later; rows with
  // no time or with a parent missing from the table keep their value.
  correct_parent_ids(rows);
  std::vector<uint32_t> parents;
  for (const auto& r : rows) parents.push_back(r.parent_pid);
  EXPECT_EQ(parents, (std::vector<uint32_t>{0, 0, 1, 3, 3, 99}));
}

TEST(ProcessInspection, StopOnlyTheProcessThatWasSeen) {
  TempDir dir;
  Sleeper sleeper(dir.path().string(), (dir / "out").string());
  uint32_t pid = sleeper.pid();
  uint64_t created = process_start_time(pid)->first;
  // A different creation time: the pid names another process; nothing is touched.
  EXPECT_EQ(stop_process_checked(pid, created + 1), Result<bool>(false));
  EXPECT_EQ(read_proc_stat(pid)->state == 'Z', false);
  EXPECT_EQ(stop_process_checked(pid, created), Result<bool>(true));
  EXPECT_TRUE(eventually([&] { auto s = read_proc_stat(pid); return !s || s->state == 'Z'; }));
  // Gone: nothing to stop.
  (void)wait_child(sleeper.child);
  // After reaping, a pid the test expects to be unused also returns false, not an error.
  EXPECT_EQ(stop_process_checked(0x7FFFFFF0u, created), Result<bool>(false));
}

TEST(MachineLoadFigures, AreConsistent) {
  auto load = machine_load();
  ASSERT_TRUE(load) << load.error();
  EXPECT_GE(load->logical_processors, 1u);
  EXPECT_GT(load->memory_total, 0u);
  EXPECT_LE(load->memory_used, load->memory_total);
  EXPECT_LE(load->commit_used, load->commit_limit);
  EXPECT_LE(load->memory_load, 100u);
  EXPECT_EQ(load->counters[3], 0u);
  // The fourth counter must be zero and the first three not all zero; summing in uint64_t keeps
  // narrower counter types from wrapping.
  EXPECT_GT(uint64_t{load->counters[0]} + load->counters[1] + load->counters[2], 0u);
}

}  // namespace
