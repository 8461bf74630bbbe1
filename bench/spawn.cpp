// Start-to-exit of /bin/true: in an owned group through spawn_in_job, against a plain posix_spawn
// and waitpid of the same program in the same run. The goal is under 1.5 times the plain start.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_groups.h"
#include "platform/spawn.h"

extern char** environ;

namespace {

void BM_PlainPosixSpawn(benchmark::State& state) {
  const char* argv[] = {"/bin/true", nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

void spawn_in_job_loop(benchmark::State& state, JobBackendKind kind) {
  if (!use_job_backend(kind)) {
    state.SkipWithError("this job layer cannot be used here");
    return;
  }
  ProcessCommand command;
  command.program = "/bin/true";
  for (auto _ : state) {
    auto child = spawn_in_job(command);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    (void)wait_child(*child);
    // Ending the group also forgets it, as a caller does when its run is over.
    (void)kill_group_if_owned(static_cast<uint32_t>(child->pid));
    close_child(*child);
  }
}

void BM_SpawnInJobCgroup(benchmark::State& state) { spawn_in_job_loop(state, JobBackendKind::cgroup); }
void BM_SpawnInJobSession(benchmark::State& state) { spawn_in_job_loop(state, JobBackendKind::session); }

}  // namespace

BENCHMARK(BM_PlainPosixSpawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnInJobCgroup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnInJobSession)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  start_process_guardian();  // before any thread, as the workbench does
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
