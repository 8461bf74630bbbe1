// Throughput of a terminal's output path: 200 MB from `cat` through a real terminal into the
// "term-output" payload (serialised into a reused buffer, as the shell does before handing it to the
// page), against the same `cat` into a bare pty drained by a minimal read loop, in the same run.
// Goal: the terminal path at least 0.7x the bare pty, with memory bounded by the output ring.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app.h"
#include "platform/pty.h"
#include "platform/terminal.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = 200u * 1000 * 1000;

// A file of printable lines, written once per run and removed at exit.
struct SampleFile {
  std::string folder;
  std::string path;
  ~SampleFile() {
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
  }
};

const std::string& sample_file() {
  static const SampleFile sample = [] {
    std::string pattern = "/tmp/quelto-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    std::string file = pattern + "/sample.txt";
    std::ofstream out(file, std::ios::binary);
    std::string line;
    for (int i = 0; i < 79; ++i) line.push_back(static_cast<char>('!' + (i * 7) % 90));
    line.push_back('\n');
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    for (size_t written = 0; written < kFileBytes; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kFileBytes - written)));
    }
    return SampleFile{pattern, file};
  }();
  return sample.path;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// cat into a bare pty, read until the end; the bytes seen and the seconds taken.
std::pair<uint64_t, double> bare_pty_run() {
  auto pty = open_pty(80, 24);
  if (!pty) return {0, 0};
  const std::string cat = "/bin/cat";
  std::string file = sample_file();
  char* argv[] = {const_cast<char*>(cat.c_str()), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pty->slave.get(), 1);
  auto start = Clock::now();
  pid_t pid = 0;
  ::posix_spawn(&pid, cat.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  pty->slave.reset();
  static char buffer[1 << 16];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(pty->master.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {total, seconds};
}

// The same through a terminal. The shell's pages take JSON text, so the payload is written as
// text into the reader's reused buffer and copied into this reused buffer (`as_text`); the other
// road builds a JSON value and serialises it into the reused buffer (`as_json`).
struct TerminalRun {
  uint64_t bytes = 0;
  double seconds = 0;
};
TerminalRun terminal_run(int round, bool as_text) {
  App app;
  std::string buffer;
  std::mutex mutex;
  std::condition_variable closed_signal;
  bool closed = false;
  TerminalRun run;
  auto finish = [&](uint64_t offset) {
    std::lock_guard lock(mutex);
    run.bytes = offset;
    closed = true;
    closed_signal.notify_all();
  };
  app.emit = [&](std::string_view, const Json& payload) {
    buffer.clear();
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(buffer), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(payload, false, false, 0);
    benchmark::DoNotOptimize(buffer.data());
    if (payload["outputClosed"] == true) finish(payload["offset"].get<uint64_t>());
  };
  JsonTextEmit emit_text;
  if (as_text) {
    emit_text = [&](std::string_view, std::string_view payload) {
      buffer.assign(payload);
      benchmark::DoNotOptimize(buffer.data());
      // Only the last payload of a terminal is small and closed.
      if (payload.size() < 256 && payload.find("\"outputClosed\":true") != std::string_view::npos) {
        finish(Json::parse(payload)["offset"].get<uint64_t>());
      }
    };
  }
  install_terminal_output_sink(app, emit_text);
  const std::string session = "bench-" + std::to_string(round);
  auto start = Clock::now();
  auto id = start_terminal(session, "cat '" + sample_file() + "'", "", 80, 24, {});
  if (!id) return run;
  std::unique_lock lock(mutex);
  closed_signal.wait(lock, [&] { return closed; });
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  lock.unlock();
  kill_session_terminals(session);
  set_terminal_output_sink({});
  return run;
}

// range(0): 1 for the JSON-text road, 0 for the JSON-value road.
void BM_TerminalOutputAgainstBarePty(benchmark::State& state) {
  sample_file();
  const bool as_text = state.range(0) == 1;
  double bare_seconds = 0, terminal_seconds = 0;
  uint64_t bare_bytes = 0, terminal_bytes = 0;
  long rss_growth = 0;
  static int round = 0;
  for (auto _ : state) {
    auto [bytes, seconds] = bare_pty_run();
    bare_bytes += bytes;
    bare_seconds += seconds;
    long before = rss_kib();
    TerminalRun run = terminal_run(round++, as_text);
    rss_growth = std::max(rss_growth, rss_kib() - before);
    terminal_bytes += run.bytes;
    terminal_seconds += run.seconds;
  }
  double bare_rate = bare_bytes / bare_seconds / 1e6;
  double terminal_rate = terminal_bytes / terminal_seconds / 1e6;
  state.counters["bare_MBps"] = bare_rate;
  state.counters["terminal_MBps"] = terminal_rate;
  state.counters["ratio"] = terminal_rate / bare_rate;
  state.counters["rss_growth_MiB"] = rss_growth / 1024.0;
  state.SetLabel(as_text ? "payload as JSON text" : "payload as JSON value");
}

}  // namespace

BENCHMARK(BM_TerminalOutputAgainstBarePty)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
