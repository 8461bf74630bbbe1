// The start itself is vfork-style: clone with a shared address space and the parent held until the
// child has called exec, so no page tables are copied. The child runs only async-signal-safe system
// calls on a stack of its own and reports a failing step through memory the two share.
#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/job.h"
#include "platform/os.h"
#include "platform/programs.h"

namespace {

// What the child needs, all prepared by the parent (the child may not allocate).
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  const int* sources = nullptr;   // parent fds, in the order of targets
  const int* targets = nullptr;   // child fds
  int* scratch = nullptr;         // one slot per mapping
  int mapping_count = 0;
  int fd_base = 3;                // the lowest fd number above every target
  int procs_fd = -1;              // cgroup layer: join this group first
  bool death_signal = false;      // session layer: end with the spawning thread
  pid_t parent_pid = 0;
  bool controlling_tty = false;
  sigset_t parent_mask;
  // Written by the child when a step fails.
  volatile int error = 0;
};

[[noreturn]] void child_fail(ChildPlan* plan) {
  plan->error = errno ? errno : EINVAL;
  ::_exit(127);
}

int child_main(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  errno = 0;
  // Enter the group before anything else, so whatever the child starts is inside it too.
  if (plan->procs_fd >= 0) {
    ssize_t n;
    do n = ::write(plan->procs_fd, "0", 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) child_fail(plan);
  }
  // Handlers of the parent must not run in the child (they would run on the parent's memory).
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  if (::setsid() < 0) child_fail(plan);
  if (plan->death_signal) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan);
    if (::getppid() != plan->parent_pid) ::_exit(127);
  }
  // Move every source above the targets first, so that no dup2 overwrites a later source.
  for (int i = 0; i < plan->mapping_count; ++i) {
    plan->scratch[i] = ::fcntl(plan->sources[i], F_DUPFD, plan->fd_base);
    if (plan->scratch[i] < 0) child_fail(plan);
  }
  for (int i = 0; i < plan->mapping_count; ++i) {
    if (::dup2(plan->scratch[i], plan->targets[i]) < 0) child_fail(plan);
  }
  // Close everything else: the gaps below the base, then all from the base up.
  for (int fd = 0; fd < plan->fd_base; ++fd) {
    bool mapped = false;
    for (int i = 0; i < plan->mapping_count; ++i) mapped = mapped || plan->targets[i] == fd;
    if (!mapped) ::close(fd);
  }
  if (::close_range(static_cast<unsigned>(plan->fd_base), ~0U, 0) != 0) {
    for (int fd = plan->fd_base; fd < 65536; ++fd) ::close(fd);
  }
  if (plan->controlling_tty && ::ioctl(0, TIOCSCTTY, 0) != 0) child_fail(plan);
  if (plan->cwd && ::chdir(plan->cwd) != 0) child_fail(plan);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(plan->path, plan->argv, plan->envp);
  child_fail(plan);
}

struct Started {
  pid_t pid = 0;
  UniqueFd pidfd;
};

// The arguments of clone3 (the kernel's struct clone_args, version 2 with the cgroup field).
struct CloneArgs {
  uint64_t flags = 0;
  uint64_t pidfd = 0;
  uint64_t child_tid = 0;
  uint64_t parent_tid = 0;
  uint64_t exit_signal = 0;
  uint64_t stack = 0;
  uint64_t stack_size = 0;
  uint64_t tls = 0;
  uint64_t set_tid = 0;
  uint64_t set_tid_size = 0;
  uint64_t cgroup = 0;
};
constexpr uint64_t kCloneIntoCgroup = 0x200000000ULL;

#if defined(__x86_64__)
// clone3 that runs fn(arg) in the child on the stack given in the arguments, then exits with its
// result. The child must not return into C code of the parent: with CLONE_VM it would run on frames
// the parent still needs. Returns the child's pid in the parent, or -errno.
extern "C" long quelto_clone3_run(CloneArgs* args, size_t size, int (*fn)(void*), void* arg);
asm(R"(
  .text
  .globl quelto_clone3_run
  .type quelto_clone3_run, @function
quelto_clone3_run:
  .cfi_startproc
  mov %rdx, %r8
  mov %rcx, %r9
  mov $435, %eax
  syscall
  test %rax, %rax
  jz 1f
  ret
1:
  .cfi_undefined rip
  xor %ebp, %ebp
  mov %r9, %rdi
  call *%r8
  mov %eax, %edi
  mov $60, %eax
  syscall
  hlt
  .cfi_endproc
  .size quelto_clone3_run, .-quelto_clone3_run
)");
#endif

// Runs the start; on a failed step the child is reaped and the step's error returned. With a cgroup
// folder the child is born inside that cgroup (clone3 with CLONE_INTO_CGROUP), which costs far less
// than moving it there; without clone3 it moves itself through the group's cgroup.procs.
Result<Started> start_child(ChildPlan& plan, int cgroup_dir_fd, int procs_fd) {
  constexpr size_t kStackBytes = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail_errno();

  // No signal handler may run in the child before it has reset them.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &plan.parent_mask);
  int pidfd = -1;
  pid_t pid = -1;
  int clone_errno = 0;
  bool started = false;
#if defined(__x86_64__)
  if (cgroup_dir_fd >= 0) {
    CloneArgs args;
    args.flags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | kCloneIntoCgroup;
    args.pidfd = reinterpret_cast<uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    args.stack = reinterpret_cast<uintptr_t>(stack);
    args.stack_size = kStackBytes;
    args.cgroup = static_cast<uint64_t>(cgroup_dir_fd);
    plan.procs_fd = -1;  // born inside: nothing to join
    long result = quelto_clone3_run(&args, sizeof args, child_main, &plan);
    if (result >= 0) {
      pid = static_cast<pid_t>(result);
      started = true;
    } else if (result != -ENOSYS && result != -E2BIG && result != -EINVAL && result != -EOPNOTSUPP) {
      clone_errno = static_cast<int>(-result);
      started = true;  // a real failure, not a missing clone3
    }
  }
#endif
  if (!started) {
    plan.procs_fd = procs_fd;
    if (cgroup_dir_fd >= 0 && procs_fd < 0) {
      clone_errno = ENOSYS;
    } else {
      pid = ::clone(child_main, static_cast<char*>(stack) + kStackBytes, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                    &plan, &pidfd);
      clone_errno = pid < 0 ? errno : 0;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &plan.parent_mask, nullptr);
  ::munmap(stack, kStackBytes);
  if (pid < 0) return fail(sys_error_text(clone_errno ? clone_errno : EAGAIN));

  Started child{pid, UniqueFd(pidfd)};
  if (plan.error != 0) {
    siginfo_t info;
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
    }
    return fail(sys_error_text(plan.error));
  }
  return child;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

Result<std::string> current_folder() {
  std::error_code ec;
  auto folder = std::filesystem::current_path(ec);
  if (ec) return fail(sys_error_text(ec.value()));
  return folder.string();
}

// The program's file: a text with a slash names it; a bare name is looked up on the command's PATH
// (the workbench's own PATH when the command has none).
Result<std::string> program_file(const ProcessCommand& command) {
  if (command.program.empty()) return fail(sys_error_text(ENOENT));
  if (command.program.find('/') != std::string::npos) return command.program;
  std::string path_value;
  if (auto value = command_env(command, "PATH")) path_value = std::string(*value);
  else if (const char* own = ::getenv("PATH")) path_value = own;
  if (auto found = resolve_program_in_path(command.program, path_value)) return *found;
  return fail(sys_error_text(ENOENT));
}

}  // namespace

Result<SpawnedChild> spawn_in_job(const ProcessCommand& command) {
  start_process_guardian();
  // The folder to record, read before anything starts.
  std::string folder = command.cwd ? *command.cwd : TRY(current_folder());
  // A NUL cannot pass through exec: refuse rather than hand the child a cut text.
  auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (has_nul(command.program) || std::any_of(command.args.begin(), command.args.end(), has_nul) ||
      std::any_of(command.env.begin(), command.env.end(), has_nul) || (command.cwd && has_nul(*command.cwd))) {
    return fail(sys_error_text(EINVAL));
  }
  std::string path = TRY(program_file(command));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  for (const auto& arg : command.args) argv_texts.push_back(arg);
  std::vector<std::string> env_texts = command.env;
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);

  // Standard streams the caller did not map read and write the null device.
  UniqueFd null_fd;
  std::vector<int> sources, targets;
  int fd_base = 3;
  for (const auto& mapping : command.fds) {
    if (mapping.parent_fd < 0 || mapping.child_fd < 0) return fail(sys_error_text(EBADF));
    sources.push_back(mapping.parent_fd);
    targets.push_back(mapping.child_fd);
    fd_base = std::max(fd_base, mapping.child_fd + 1);
  }
  for (int standard = 0; standard < 3; ++standard) {
    if (std::find(targets.begin(), targets.end(), standard) != targets.end()) continue;
    if (!null_fd) {
      null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null_fd) return fail_errno();
    }
    sources.push_back(null_fd.get());
    targets.push_back(standard);
  }
  std::vector<int> scratch(sources.size());

  const JobBackend& backend = active_backend();
  GroupSlot slot = TRY(backend.prepare());

  ChildPlan plan;
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = command.cwd ? command.cwd->c_str() : nullptr;
  plan.sources = sources.data();
  plan.targets = targets.data();
  plan.scratch = scratch.data();
  plan.mapping_count = static_cast<int>(sources.size());
  plan.fd_base = fd_base;
  plan.controlling_tty = command.controlling_tty;

  Result<Started> started = fail("The process could not be started.");
  if (backend.kind == JobBackendKind::session) {
    plan.death_signal = true;
    plan.parent_pid = ::getpid();
    Status posted = run_on_spawner_thread([&] { started = start_child(plan, -1, -1); });
    if (!posted) started = fail(posted.error());
  } else {
    started = start_child(plan, slot.dir_fd.get(), slot.procs_fd.get());
  }
  if (!started) {
    backend.discard(slot);
    return fail(started.error());
  }

  JobGroup group;
  group.id = static_cast<uint32_t>(started->pid);
  group.backend = &backend;
  group.folder = std::move(folder);
  group.cgroup_dir = slot.cgroup_dir;
  auto stat = read_proc_stat(group.id);
  group.root = ProcessIdentity{group.id, stat ? stat->start_ticks : 0};
  group.pidfd.reset(::fcntl(started->pidfd.get(), F_DUPFD_CLOEXEC, 3));
  register_group(std::move(group));
  return SpawnedChild{started->pid, started->pidfd.release()};
}

namespace {

int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

}  // namespace

Result<std::optional<int>> try_wait_child(SpawnedChild& child) {
  if (child.pidfd < 0) return fail(sys_error_text(EBADF));
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOWAIT | WNOHANG) == 0) break;
    if (errno != EINTR) return fail_errno();
  }
  if (info.si_pid == 0) return std::optional<int>();
  int code = exit_code_of(info);
  settle_waited_root(child.pid, child.pidfd);
  return std::optional<int>(code);
}

Result<int> wait_child(SpawnedChild& child) {
  if (child.pidfd < 0) return fail(sys_error_text(EBADF));
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return fail_errno();
  }
  int code = exit_code_of(info);
  settle_waited_root(child.pid, child.pidfd);
  return code;
}

void close_child(SpawnedChild& child) {
  if (child.pidfd >= 0) ::close(child.pidfd);
  child.pidfd = -1;
}

std::optional<std::string_view> command_env(const ProcessCommand& command, std::string_view name) {
  for (const auto& entry : command.env) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name)) {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

void set_command_env(ProcessCommand& command, std::string_view name, std::string_view value) {
  std::string entry = fmt::format("{}={}", name, value);
  for (auto& existing : command.env) {
    if (existing.size() > name.size() && existing[name.size()] == '=' && std::string_view(existing).starts_with(name)) {
      existing = std::move(entry);
      return;
    }
  }
  command.env.push_back(std::move(entry));
}

void remove_command_env(ProcessCommand& command, std::string_view name) {
  std::erase_if(command.env, [&](const std::string& entry) {
    return entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name);
  });
}
