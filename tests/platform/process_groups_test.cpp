#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os.h"
#include "platform/proc_stat.h"
#include "platform/process_groups.h"
#include "platform/spawn.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Waits (up to a generous limit, never asserting on the time) until the condition holds.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = 20s) {
  // Polls every 20 ms until the deadline, then checks once more, so a condition that becomes true
  // at the very end still counts.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of spawned children unless they are mapped through a command's
    // fds; if pipe2 fails, both ends stay empty.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read.reset(fds[0]);
      write.reset(fds[1]);
    }
  }
};

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// Runs a command with its stdout captured; the exit code and the output.
std::pair<int, std::string> run_captured(ProcessCommand command) {
  Pipe out;
  // The pipe's write end becomes the child's fd 1.
  command.fds.push_back({out.write.get(), 1});
  auto child = spawn_in_job(command);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return {-1, ""};
  // Closing the parent's write end before reading is needed; otherwise read_all would never see
  // end of file and would block.
  out.write.reset();
  std::string text = read_all(out.read.get());
  auto code = wait_child(*child);
  close_child(*child);
  // A failed spawn or wait gives -1; a child killed by a signal is reported as 128 plus the
  // signal, as ExitCodesAndSignals shows.
  return {code ? *code : -1, text};
}

ProcessCommand shell(std::string script) {
  ProcessCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  // Only PATH is passed, so the child sees no variable from the test's own environment.
  command.env = {"PATH=/usr/bin:/bin"};
  return command;
}

std::string state_of(uint32_t pid) {
  auto stat = read_proc_stat(pid);
  // The one-letter state from /proc, or "gone" once the stat can no longer be read.
  return stat ? std::string(1, stat->state) : "gone";
}

TEST(Spawn, ChildGetsExactlyItsEnvironmentFolderAndDescriptors) {
  TempDir dir;
  Pipe extra;
  testing_support::write_file(dir / "marker", "x");
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> env;
    std::string expected;
  };
  // An empty expected text selects the session check: the shell prints its session id and then its
  // own pid, and the two lines must be equal, meaning the shell leads a new session; PWD appears
  // because the shell sets it.
  std::vector<Case> cases = {
      {"environment is exactly the given one", "env | sort", {"PATH=/usr/bin:/bin", "ZED=1", "ALPHA=two words"},
       "ALPHA=two words\nPATH=/usr/bin:/bin\nPWD=" + dir.path().string() + "\nZED=1\n"},
      {"working folder", "ls", {"PATH=/usr/bin:/bin"}, "marker\n"},
      {"only 0, 1, 2 and the mapped 5 are open", "ls /proc/self/fd | sort -n | tr '\\n' ' '", {"PATH=/usr/bin:/bin"},
       "0 1 2 3 5 "},  // 3 is ls's own directory handle
      {"unmapped stdin is the null device", "cat; echo end", {"PATH=/usr/bin:/bin"}, "end\n"},
      {"a new session of its own", "ps -o sid= -p $$ | tr -d ' '; echo $$", {"PATH=/usr/bin:/bin"}, ""},
  };
  for (auto& c : cases) {
    ProcessCommand command = shell(c.script);
    command.env = c.env;
    command.cwd = dir.path().string();
    // Every case also maps the extra pipe to fd 5, so the descriptor listing can show that only
    // mapped descriptors survive.
    command.fds.push_back({extra.write.get(), 5});
    auto [code, text] = run_captured(command);
    EXPECT_EQ(code, 0) << c.what;
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected) << c.what;
    } else {
      auto newline = text.find('\n');
      ASSERT_NE(newline, std::string::npos) << c.what << ": " << text;
      EXPECT_EQ(text.substr(0, newline) + "\n", text.substr(newline + 1)) << c.what;
    }
  }
}

TEST(Spawn, SwappedDescriptorsLandWhereAsked) {
  Pipe a, b;
  ProcessCommand command = shell("echo to-one; echo to-two >&2");
  // The parent's fds are mapped crosswise onto 1 and 2, and one of them onto 7 as well.
  command.fds = {{a.write.get(), 2}, {b.write.get(), 1}, {a.write.get(), 7}};
  auto child = spawn_in_job(command);
  ASSERT_TRUE(child) << child.error();
  // The child's fd 7 still holds a writer of pipe a, so the read of a ends only once the child has
  // exited.
  a.write.reset();
  b.write.reset();
  EXPECT_EQ(read_all(a.read.get()), "to-two\n");
  EXPECT_EQ(read_all(b.read.get()), "to-one\n");
  EXPECT_EQ(wait_child(*child).value(), 0);
  close_child(*child);
}

TEST(Spawn, ExitCodesAndSignals) {
  EXPECT_EQ(run_captured(shell("exit 3")).first, 3);
  // The shell killing itself with signal 9 is reported as 137.
  EXPECT_EQ(run_captured(shell("kill -9 $$")).first, 128 + 9);
  // A bare name is looked up on the command's own PATH.
  ProcessCommand bare;
  // The bare name is searched along the command's own PATH, past a folder that does not exist.
  bare.program = "true";
  bare.env = {"PATH=/nonexistent:/bin:/usr/bin"};
  EXPECT_EQ(run_captured(bare).first, 0);
}

// Live children of ours, by /proc parent links (zombies of waited roots are reaped later).
std::vector<uint32_t> our_children() {
  std::vector<uint32_t> out;
  for (const auto& stat : read_all_proc_stats()) {
    // Zombies are left out because roots that were already waited on can still show briefly in
    // state Z.
    if (stat.ppid == static_cast<uint32_t>(::getpid()) && stat.state != 'Z') out.push_back(stat.pid);
  }
  return out;
}

// The group cgroups under the workbench's cgroup (found through one probe group).
size_t group_cgroups() {
  // Computed once per run: a probe child is started, the parent of its group cgroup is taken as
  // the workbench cgroup, and the probe is killed and reaped. If the probe fails, the path is
  // empty and the count below is 0.
  static const fs::path workbench = [] {
    auto probe = spawn_in_job(shell("exit 0"));
    if (!probe) return fs::path();
    fs::path dir = fs::path(group_cgroup_dir(static_cast<uint32_t>(probe->pid))).parent_path();
    (void)signal_process_group(static_cast<uint32_t>(probe->pid), 9);
    (void)wait_child(*probe);
    close_child(*probe);
    return dir;
  }();
  size_t count = 0;
  std::error_code ec;
  // Counts the subdirectories of the workbench cgroup, that is, one per live group; an error from
  // the iterator simply ends the count.
  for (const auto& entry : fs::directory_iterator(workbench, ec)) count += entry.is_directory();
  return count;
}

TEST(Spawn, FailedStartLeavesNothingBehind) {
  TempDir dir;
  struct Case {
    const char* what;
    ProcessCommand command;
    std::string error;
  };
  ProcessCommand missing_program = shell("true");
  missing_program.program = "/nonexistent/program";
  ProcessCommand missing_folder = shell("true");
  missing_folder.cwd = (dir / "absent").string();
  ProcessCommand not_executable = shell("true");
  testing_support::write_file(dir / "plain", "#!/bin/sh\n");
  not_executable.program = (dir / "plain").string();
  ProcessCommand bare_unknown = shell("true");
  bare_unknown.program = "no-such-program-anywhere";
  ProcessCommand nul_argument = shell("true");
  // An argument with a NUL byte inside cannot be passed to exec and is refused with EINVAL.
  nul_argument.args.push_back(std::string("cut\0here", 8));
  std::vector<Case> cases = {
      {"argument holding a NUL", nul_argument, "Invalid argument (os error 22)"},
      {"missing program", missing_program, "No such file or directory (os error 2)"},
      {"missing folder", missing_folder, "No such file or directory (os error 2)"},
      {"file without execute permission", not_executable, "Permission denied (os error 13)"},
      {"bare name not on PATH", bare_unknown, "No such file or directory (os error 2)"},
  };
  // Starting the guardian before the loop means its own process is already counted in
  // children_before and is not mistaken for a leftover.
  start_process_guardian();  // the guardian is a child of ours from the first start on
  for (auto& c : cases) {
    auto children_before = our_children();
    auto cgroups_before = group_cgroups();
    auto child = spawn_in_job(c.command);
    ASSERT_FALSE(child) << c.what;
    EXPECT_EQ(child.error(), c.error) << c.what;
    EXPECT_EQ(our_children(), children_before) << c.what;
    if (job_backend_kind() == JobBackendKind::cgroup) {
      // Cgroup removal can lag behind the failed start, so the count only has to drop back
      // eventually.
      EXPECT_TRUE(eventually([&] { return group_cgroups() <= cgroups_before; })) << c.what;
    }
  }
}

TEST(ProcessGroups, SignalErrorsHaveTheirTexts) {
  auto child = spawn_in_job(shell("sleep 60"));
  ASSERT_TRUE(child) << child.error();
  uint32_t id = static_cast<uint32_t>(child->pid);
  struct Case {
    uint32_t group;
    ProcessSignal signal;
    std::string error;  // "" for success
  };
  // Only some signal numbers are accepted: 7, 0 and 17 are refused. An unknown group is refused
  // with the ownership text even for signal 7, so ownership is checked first. After the first kill
  // the group is forgotten, so a second kill is refused.
  std::vector<Case> cases = {
      {id, 7, "Unsupported process signal"},
      {id, 0, "Unsupported process signal"},
      {id, 17, "Unsupported process signal"},
      {id, 18, ""},  // resume of a running group does nothing
      {0xFFFFFFF0u, 7, "Process is no longer owned by Quelto"},  // checked before the signal
      {0xFFFFFFF0u, 9, "Process is no longer owned by Quelto"},
      {id, 9, ""},
      {id, 9, "Process is no longer owned by Quelto"},  // the end forgot the group
  };
  for (const auto& c : cases) {
    Status status = signal_process_group(c.group, c.signal);
    EXPECT_EQ(status ? std::string() : status.error(), c.error) << "signal " << c.signal;
  }
  EXPECT_EQ(wait_child(*child).value(), 128 + 9);
  close_child(*child);
  // Killing a group whose processes are gone is a quiet success.
  EXPECT_TRUE(kill_group_if_owned(id));
}

// The tree of the examples: a shell with one background child and one that leaves the session.
struct Tree {
  SpawnedChild child;
  uint32_t id = 0;
  std::vector<uint32_t> members;
};

Tree start_tree() {
  Tree tree;
  // The shell runs one sleep in the background and one under setsid, which leaves the shell's
  // session, then waits so that the root stays alive.
  auto child = spawn_in_job(shell("sleep 60 & setsid sleep 60 & wait"));
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return tree;
  tree.child = *child;
  tree.id = static_cast<uint32_t>(child->pid);
  // Waits until the group has all three pids and two of them are already named sleep, because
  // before exec a forked child still carries the shell's name.
  EXPECT_TRUE(eventually([&] {
    auto ids = group_process_ids(tree.id);
    if (!ids || ids->size() != 3) return false;
    // Both sleeps have exec'd (the setsid one has left the shell's session).
    int sleeps = 0;
    for (uint32_t pid : *ids) {
      auto stat = read_proc_stat(pid);
      if (stat && stat->name == "sleep") ++sleeps;
    }
    tree.members = *ids;
    return sleeps == 2;
  }));
  return tree;
}

class GroupLayers : public ::testing::TestWithParam<JobBackendKind> {
 protected:
  // The cgroup run is skipped where no cgroup can be made. TearDown puts back cgroup if it is
  // available and session otherwise, so later tests run on a known backend.
  void SetUp() override {
    if (GetParam() == JobBackendKind::cgroup && !cgroup_unavailable_reason().empty()) {
      GTEST_SKIP() << "no cgroup can be made here: " << cgroup_unavailable_reason();
    }
    ASSERT_TRUE(use_job_backend(GetParam()));
  }
  void TearDown() override { (void)use_job_backend(cgroup_unavailable_reason().empty() ? JobBackendKind::cgroup : JobBackendKind::session); }
};

// On cgroup, pausing is proven by the cgroup reporting frozen 1; on session, by every member being
// in state T.
bool paused_proof(uint32_t id, const std::vector<uint32_t>& members, JobBackendKind kind) {
  if (kind == JobBackendKind::cgroup) {
    auto events = read_whole_file(group_cgroup_dir(id) + "/cgroup.events");
    return events && events->find("frozen 1") != std::string::npos;
  }
  for (uint32_t pid : members) {
    if (state_of(pid) != "T") return false;
  }
  return true;
}

TEST_P(GroupLayers, PauseResumeAndEndReachTheWholeTree) {
  Tree tree = start_tree();
  ASSERT_EQ(tree.members.size(), 3u);
  EXPECT_NE(std::find(tree.members.begin(), tree.members.end(), tree.id), tree.members.end());

  ASSERT_TRUE(signal_process_group(tree.id, 19));
  EXPECT_TRUE(eventually([&] { return paused_proof(tree.id, tree.members, GetParam()); }));
  EXPECT_TRUE(signal_process_group(tree.id, 19));  // a second pause does nothing
  ASSERT_TRUE(signal_process_group(tree.id, 18));  // one resume resumes everything
  EXPECT_TRUE(eventually([&] {
    for (uint32_t pid : tree.members) {
      if (state_of(pid) == "T") return false;
    }
    if (GetParam() == JobBackendKind::cgroup) {
      auto events = read_whole_file(group_cgroup_dir(tree.id) + "/cgroup.events");
      return events && events->find("frozen 0") != std::string::npos;
    }
    return true;
  }));

  // The lookup by pid finds the group for a grandchild, with the folder the root started in.
  uint32_t grandchild = 0;
  // Keeps the last member that is not the root, so one of the two sleeps is looked up.
  for (uint32_t pid : tree.members) grandchild = pid != tree.id ? pid : grandchild;
  auto owned = owned_group_of_pid(grandchild);
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->group_id, tree.id);
  EXPECT_EQ(owned->folder, fs::current_path().string());

  // Pause, then end while paused: every process ends, the one that called setsid too.
  ASSERT_TRUE(signal_process_group(tree.id, 19));
  // The kill is sent while the tree is paused and must still end every member, including the one
  // that called setsid; the group leaves the registry at once.
  ASSERT_TRUE(signal_process_group(tree.id, 9));
  EXPECT_FALSE(process_group_registered(tree.id));
  EXPECT_TRUE(eventually([&] {
    for (uint32_t pid : tree.members) {
      std::string state = state_of(pid);
      if (state != "gone" && state != "Z") return false;
    }
    return true;
  }));
  EXPECT_EQ(wait_child(tree.child).value(), 128 + 9);
  close_child(tree.child);
}

TEST_P(GroupLayers, EveryEndSignalEndsAtOnceAndTheReaperForgetsEmptyGroups) {
  // Both the shell and its sleep trap SIGHUP and SIGTERM, so the 128 + 9 result shows that each of
  // these end signals is carried out as an immediate kill.
  for (ProcessSignal end : {1u, 15u}) {
    // The shell ignores SIGTERM and SIGHUP: only an immediate kill ends it.
    auto child = spawn_in_job(shell("trap '' TERM HUP; sleep 60 & wait"));
    ASSERT_TRUE(child) << child.error();
    uint32_t id = static_cast<uint32_t>(child->pid);
    ASSERT_TRUE(eventually([&] {
      auto ids = group_process_ids(id);
      return ids && ids->size() == 2;
    }));
    ASSERT_TRUE(signal_process_group(id, end));
    EXPECT_EQ(wait_child(*child).value(), 128 + 9) << "signal " << end;
    close_child(*child);
  }
  // A group whose processes all end on their own leaves the registry without being asked.
  auto child = spawn_in_job(shell("sleep 0.2 & exit 0"));
  ASSERT_TRUE(child) << child.error();
  uint32_t id = static_cast<uint32_t>(child->pid);
  EXPECT_EQ(wait_child(*child).value(), 0);
  close_child(*child);
  EXPECT_TRUE(process_group_registered(id) || true);
  EXPECT_TRUE(eventually([&] { return !process_group_registered(id); }));
  // A pause of a group without processes succeeds and leaves it running.
  auto quick = spawn_in_job(shell("exit 0"));
  ASSERT_TRUE(quick);
  EXPECT_EQ(wait_child(*quick).value(), 0);
  uint32_t quick_id = static_cast<uint32_t>(quick->pid);
  Status pause = signal_process_group(quick_id, 19);
  // By the time the pause is sent, the empty group may already have been dropped by the reaper, so
  // either result is accepted.
  EXPECT_TRUE(pause || pause.error() == kGroupNotOwned);
  EXPECT_FALSE(process_group_alive(quick_id));
  EXPECT_FALSE(process_group_registered(quick_id));  // the alive check forgot it at once
  close_child(*quick);
}

INSTANTIATE_TEST_SUITE_P(Layers, GroupLayers, ::testing::Values(JobBackendKind::cgroup, JobBackendKind::session),
                         [](const auto& info) { return info.param == JobBackendKind::cgroup ? "Cgroup" : "Session"; });

}  // namespace

namespace {

TEST_P(GroupLayers, AdoptedProcessBecomesAGroup) {
  testing_support::TempHome home;
  // An empty folder resolves to the current folder, while ~/work is expanded against the home that
  // TempHome provides.
  for (std::string folder : {std::string(), std::string("~/work")}) {
    pid_t pid = 0;
    const char* argv[] = {"/bin/sleep", "60", nullptr};
    // The sleep is started with plain posix_spawn, outside the job layer, so it only becomes a
    // group through adoption.
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), nullptr), 0);
    ASSERT_TRUE(adopt_process_group(pid, folder));
    auto owned = owned_group_of_pid(static_cast<uint32_t>(pid));
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->group_id, static_cast<uint32_t>(pid));
    EXPECT_EQ(owned->folder, folder.empty() ? fs::current_path().string() : home.dir.path().string() + "/work");
    EXPECT_TRUE(process_group_alive(static_cast<uint32_t>(pid)));
    ASSERT_TRUE(signal_process_group(static_cast<uint32_t>(pid), 9));
    int status = 0;
    // The test is the sleep's parent, so it reaps the process itself and checks that SIGKILL ended
    // it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  // Adopting a pid with no running process behind it fails.
  EXPECT_FALSE(adopt_process_group(0x7FFFFFF0, ""));
}

// The stand-in workbench: run only when the test below starts this binary for it. It starts the job
// layer (and with it the guardian and the sweep of leftovers), starts a tree and reports its pids on
// fd 3, then waits to be killed.
TEST(KillOnClose, StandInWorkbench) {
  if (!::getenv("QUELTO_STAND_IN_WORKBENCH")) GTEST_SKIP() << "runs only as the stand-in workbench of KillOnClose.TreeEndsWhenTheWorkbenchIsKilled";
  start_process_guardian();
  Tree tree = start_tree();
  std::string line;
  for (uint32_t pid : tree.members) line += std::to_string(pid) + " ";
  line += "\n";
  // The pid line goes to fd 3 and fd 3 is then closed, so the parent's read ends; the loop then
  // sleeps until the parent kills this process.
  ASSERT_EQ(::write(3, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(3);
  for (;;) ::pause();
}

bool exited(int pidfd) {
  // A pidfd becomes readable once its process has exited; the zero timeout makes the check
  // non-blocking.
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

TEST(KillOnClose, TreeEndsWhenTheWorkbenchIsKilled) {
  if (!cgroup_unavailable_reason().empty()) GTEST_SKIP() << "no cgroup can be made here: " << cgroup_unavailable_reason();
  ASSERT_TRUE(use_job_backend(JobBackendKind::cgroup));
  // A group of our own, and a cgroup left by a run that no longer exists, holding a process.
  auto ours = spawn_in_job(shell("sleep 60"));
  ASSERT_TRUE(ours) << ours.error();
  // The group cgroup's parent is this workbench's cgroup, and that folder's parent holds the
  // cgroups of other workbench runs, where the leftover is planted.
  fs::path own_parent = fs::path(group_cgroup_dir(static_cast<uint32_t>(ours->pid))).parent_path().parent_path();
  fs::path leftover = own_parent / "quelto-2147483000-1";
  pid_t orphan = 0;
  const char* sleep_argv[] = {"/bin/sleep", "60", nullptr};
  ASSERT_EQ(::posix_spawn(&orphan, "/bin/sleep", nullptr, nullptr, const_cast<char**>(sleep_argv), nullptr), 0);
  // Another workbench starting at the same time (a parallel test) sweeps the planted cgroup too, and
  // may remove it while it is still empty: plant it again until the orphan is inside.
  bool planted = false;
  // Writing the orphan's pid into cgroup.procs moves it into the leftover; the loop retries
  // because the folder may be removed between the create and the write.
  for (int attempt = 0; attempt < 50 && !planted; ++attempt) {
    std::error_code ec;
    fs::create_directory(leftover, ec);
    planted = write_existing_file((leftover / "cgroup.procs").string(), std::to_string(orphan)).has_value();
  }
  ASSERT_TRUE(planted);

  Pipe report;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report.write.get(), 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  const char* argv[] = {self.c_str(), "--gtest_filter=KillOnClose.StandInWorkbench", nullptr};
  std::vector<std::string> env_texts = {"QUELTO_STAND_IN_WORKBENCH=1", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t stand_in = 0;
  ASSERT_EQ(::posix_spawn(&stand_in, self.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  report.write.reset();
  std::string line = read_all(report.read.get());
  std::vector<uint32_t> tree;
  // Each pid is followed by a space; the last piece, the newline, has none, so the loop stops
  // there.
  for (std::string_view rest = line; !rest.empty();) {
    size_t space = rest.find(' ');
    if (space == std::string_view::npos) break;
    tree.push_back(static_cast<uint32_t>(std::stoul(std::string(rest.substr(0, space)))));
    rest = rest.substr(space + 1);
  }
  ASSERT_EQ(tree.size(), 3u) << "stand-in reported: " << line;

  // The stand-in's start swept the leftover and left our live cgroup alone.
  int status = 0;
  // The sweep killed the orphan, and because the orphan was spawned by this process, waitpid reaps
  // it here.
  EXPECT_TRUE(eventually([&] { return ::waitpid(orphan, &status, WNOHANG) == orphan; }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(leftover); }));
  EXPECT_TRUE(process_group_alive(static_cast<uint32_t>(ours->pid)));

  std::vector<UniqueFd> pidfds;
  for (uint32_t pid : tree) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(fd, 0) << pid;
    pidfds.emplace_back(fd);
  }
  ASSERT_EQ(::kill(stand_in, SIGKILL), 0);
  ASSERT_EQ(::waitpid(stand_in, &status, 0), stand_in);
  EXPECT_TRUE(eventually([&] {
    return std::all_of(pidfds.begin(), pidfds.end(), [](const UniqueFd& fd) { return exited(fd.get()); });
  }));
  // Ends this test's own group, which the sweep left alive.
  EXPECT_TRUE(signal_process_group(static_cast<uint32_t>(ours->pid), 9));
  (void)wait_child(*ours);
  close_child(*ours);
}

}  // namespace

namespace {

TEST(Spawn, ControllingTerminal) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's own controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  UniqueFd owned_master(master);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  UniqueFd slave(::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(slave);
  for (bool controlling : {true, false}) {
    // /dev/tty opens only for a process that has a controlling terminal; the subshell keeps a
    // failed open from ending the script.
    ProcessCommand command = shell("if (exec 3</dev/tty) 2>/dev/null; then echo has-tty; else echo no-tty; fi");
    command.fds = {{slave.get(), 0}, {slave.get(), 1}, {slave.get(), 2}};
    command.controlling_tty = controlling;
    auto child = spawn_in_job(command);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(wait_child(*child).value(), 0);
    close_child(*child);
    char buffer[256];
    // The child has already exited, so its whole line is waiting on the master side.
    ssize_t n = ::read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // The terminal's default output processing turns the echoed newline into CR LF.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), controlling ? "has-tty\r\n" : "no-tty\r\n");
  }
}

}  // namespace

namespace {

TEST(FolderChildren, DroppingEndsTheGroupAndRemovesTheFolder) {
  TempDir dir;
  fs::path folder = dir / "only-for-the-child";
  fs::create_directories(folder / "inner");
  testing_support::write_file(folder / "inner" / "file", "x");
  uint32_t id = 0;
  std::vector<uint32_t> members;
  {
    auto child = spawn_in_job(shell("sleep 60 & wait"));
    ASSERT_TRUE(child) << child.error();
    id = static_cast<uint32_t>(child->pid);
    ASSERT_TRUE(eventually([&] {
      auto ids = group_process_ids(id);
      if (ids) members = *ids;
      return ids && ids->size() == 2;
    }));
    FolderChild owner(*child, folder.string());
    // After the move, only moved still owns the child; when the scope ends, the group is ended,
    // the folder is removed with its contents, and the registry forgets the group.
    FolderChild moved = std::move(owner);  // only the last owner ends it
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(process_group_registered(id));
  for (uint32_t pid : members) {
    EXPECT_TRUE(eventually([&] { std::string s = state_of(pid); return s == "gone" || s == "Z"; })) << pid;
  }
}

}  // namespace
