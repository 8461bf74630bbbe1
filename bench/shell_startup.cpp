// From spawn to the page's own first paint: the workbench's main page from the asset table through
// the shell (a warm profile), against bare Chromium painting the same files from a file:// folder
// (its own warm profile). Both read the paint time from the page's paint timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "shell/assets.h"
#include "shell/browser_process.h"
#include "shell/cdp.h"
#include "shell/reply_channel.h"
#include "shell_bench_support.h"

extern char** environ;

namespace {

double now_epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* kPaintProbe =
    "(() => { const p = performance.getEntriesByName('first-paint')[0] || "
    "performance.getEntriesByName('first-contentful-paint')[0]; return p ? performance.timeOrigin + p.startTime : 0; })()";

// The embedded files, written out so that bare Chromium can open them as files.
std::filesystem::path write_files() {
  auto folder = shell_bench::fresh_folder("quelto-bench-files");
  for (auto key : asset_keys()) {
    auto asset = find_asset(key);
    if (!asset) continue;
    std::string bytes = asset->bytes;
    if (key.ends_with(".html")) {
      // Root-relative names do not resolve inside a folder of files.
      for (size_t at = 0; (at = bytes.find("\"/", at)) != std::string::npos;) bytes.replace(at, 2, "\"./");
      // A file page has no origin: cross-origin requests for its own files would be refused.
      for (size_t at = 0; (at = bytes.find(" crossorigin", at)) != std::string::npos;) bytes.erase(at, 12);
    }
    auto path = folder / std::string(key.substr(1));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  return folder;
}

// One start of the workbench's shell; the milliseconds from spawn to first paint.
double shell_start(const std::filesystem::path& profile) {
  shell_bench::BenchShell bench;
  double spawned = now_epoch_ms();
  if (!bench.start(profile, embedded_asset_source(), [](Invoke invoke) {
        invoke.resolver.resolve(Json());
        return true;
      }))
    return -1;
  if (!build_window(*bench.shell, WindowDef{.label = "main", .url = "index.html", .width = 1120, .height = 780})) return -1;
  double painted = 0;
  for (int i = 0; i < 3000 && painted == 0; ++i) {
    auto v = bench.eval(kPaintProbe, std::chrono::seconds(5));
    if (v && v->is_number()) painted = v->get<double>();
    if (painted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return painted == 0 ? -1 : painted - spawned;
}

// One start of bare Chromium on a file:// page, observed over its own pipe.
double bare_start(const std::filesystem::path& profile, const std::string& url) {
  BrowserLaunch launch;
  launch.profile = profile;
  launch.headless = true;
  int commands[2], answers[2];
  if (::pipe2(commands, O_CLOEXEC) || ::pipe2(answers, O_CLOEXEC)) return -1;
  ProcessCommand command;
  command.program = launch.program;
  command.args.push_back("--remote-debugging-pipe");
  for (auto& f : browser_flags(launch)) command.args.push_back(f);
  command.args.push_back(url);
  for (char** e = environ; *e; ++e) command.env.emplace_back(*e);
  command.fds = {{commands[0], 3}, {answers[1], 4}};
  double spawned = now_epoch_ms();
  auto child = spawn_in_job(command);
  ::close(commands[0]);
  ::close(answers[1]);
  if (!child) return -1;
  std::mutex mutex;
  std::string session;
  auto cdp = CdpConnection::open(
      commands[1], answers[0],
      [&](std::string method, std::string, Json params) {
        if (method != "Target.attachedToTarget") return;
        if (params["targetInfo"].value("url", "") != url) return;
        std::lock_guard lock(mutex);
        session = params.value("sessionId", "");
      },
      nullptr);
  if (!cdp) return -1;
  (*cdp)->call("Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
  double painted = 0;
  for (int i = 0; i < 3000 && painted == 0; ++i) {
    std::string s;
    {
      std::lock_guard lock(mutex);
      s = session;
    }
    if (!s.empty()) {
      auto v = (*cdp)->call_wait("Runtime.evaluate", Json{{"expression", kPaintProbe}, {"returnByValue", true}}, s,
                                 std::chrono::seconds(5), "late");
      if (v && (*v)["result"]["value"].is_number()) painted = (*v)["result"]["value"].get<double>();
    }
    if (painted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  (void)(*cdp)->call_wait("Browser.close", Json::object(), {}, std::chrono::seconds(3), "");
  (*cdp)->close();
  (void)wait_child(*child);
  if (child->pidfd >= 0) ::close(child->pidfd);
  return painted == 0 ? -1 : painted - spawned;
}

void run_starts(benchmark::State& state, const std::function<double()>& start) {
  (void)start();  // warms the profile
  std::vector<double> all;
  for (auto _ : state) {
    double ms = start();
    if (ms < 0) return state.SkipWithError("the page did not paint");
    all.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  std::sort(all.begin(), all.end());
  state.counters["median_ms"] = all[all.size() / 2];
}

void ShellStartToFirstPaint(benchmark::State& state) {
  auto profile = shell_bench::fresh_folder("quelto-bench-profile");
  run_starts(state, [&] { return shell_start(profile); });
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
}

void BareChromiumStartToFirstPaint(benchmark::State& state) {
  auto files = write_files();
  auto profile = shell_bench::fresh_folder("quelto-bench-bare");
  std::string url = "file://" + (files / "index.html").string();
  run_starts(state, [&] { return bare_start(profile, url); });
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  std::filesystem::remove_all(files, ec);
}

BENCHMARK(BareChromiumStartToFirstPaint)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(ShellStartToFirstPaint)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
