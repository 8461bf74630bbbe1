// The invoke bridge: round trips of a no-op command measured in the page (from the call to the
// resolved answer), through the real command handler; and a burst of small events to one page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

#include "ipc/command.h"
#include "ipc/router.h"
#include "shell_bench_support.h"

namespace {

// Its title "bench" is what the load check waits for.
const char* kPage = "<!doctype html><title>bench</title><body><div id=root></div></body>";

// Serves the same HTML for every path requested, so whatever URL the window opens gets this page.
AssetSource page() {
  return [](std::string_view) -> std::optional<ServedAsset> { return ServedAsset{kPage, "text/html"}; };
}

// state.range(0): 1 goes through the command handler (a registered no-op row), 0 answers at once.
void BridgeRoundTrip(benchmark::State& state) {
  (void)register_command("ui_pong", [](const CommandArgs&) -> Result<Json> { return Json(); });
  auto profile = shell_bench::fresh_folder("quelto-bench-bridge");
  shell_bench::BenchShell bench;
  // With range 0 the router is replaced by a handler that resolves null at once, so the gap
  // between the two runs is the cost of routing and the no-op body.
  std::function<bool(Invoke)> handler = handle_invoke;
  if (state.range(0) == 0) handler = [](Invoke invoke) {
      invoke.resolver.resolve(Json());
      return true;
    };
  if (!bench.start(profile, page(), handler)) return state.SkipWithError("the shell did not start");
  if (!build_window(*bench.shell, WindowDef{.label = "main"})) return state.SkipWithError("no window");
  // The page counts as loaded only once the bridge object is injected and this page's title is
  // set.
  if (!bench.wait_for("window.__QUELTO__ && document.title === 'bench'")) return state.SkipWithError("the page did not load");
  const int batch = 500;
  std::vector<double> all;
  for (auto _ : state) {
    // The async loop of 500 awaited invokes is started, and the comma makes the script return 0 at
    // once, so eval does not wait; the times arrive later in window.__times, which wait_for polls.
    auto times = bench.eval(R"JS((async () => {
      const out = [];
      for (let i = 0; i < )JS" + std::to_string(batch) + R"JS(; ++i) {
        const t = performance.now();
        await window.__QUELTO__.invoke('ui_pong', {});
        out.push(performance.now() - t);
      }
      return out;
    })().then((v) => { window.__times = v; }), 0)JS");
    if (!times || !bench.wait_for("window.__times")) return state.SkipWithError("the round trips did not finish");
    // Reading also clears window.__times, so the next iteration's wait cannot see the previous
    // array.
    auto values = bench.eval("(() => { const v = window.__times; window.__times = undefined; return v; })()");
    if (!values || !values->is_array()) return state.SkipWithError("no times");
    double total = 0;
    for (auto& v : *values) {
      all.push_back(v.get<double>());
      total += v.get<double>();
    }
    // Page times are in milliseconds; for example, 500 calls of 0.1 ms sum to 50 ms, which is set
    // as 0.05 s of manual time.
    state.SetIterationTime(total / 1000.0);
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    // Percentiles index the sorted times of every iteration: 10 iterations of 500 give 5000
    // values, so p90 is all[4500] and p99 is all[4950].
    state.counters["p50_ms"] = all[all.size() / 2];
    state.counters["p90_ms"] = all[all.size() * 9 / 10];
    state.counters["p99_ms"] = all[all.size() * 99 / 100];
  }
  state.SetItemsProcessed(static_cast<int64_t>(all.size()));
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
}
BENCHMARK(BridgeRoundTrip)->Arg(1)->Arg(0)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void EventBurst(benchmark::State& state) {
  auto profile = shell_bench::fresh_folder("quelto-bench-events");
  std::atomic<int> bursts_done{0};
  shell_bench::BenchShell bench;
  // Answers only "burst_done"; any other name returns false.
  auto on_invoke = [&](Invoke invoke) {
    if (invoke.name != "burst_done") return false;
    ++bursts_done;
    invoke.resolver.resolve(Json());
    return true;
  };
  if (!bench.start(profile, page(), on_invoke)) return state.SkipWithError("the shell did not start");
  if (!build_window(*bench.shell, WindowDef{.label = "main"})) return state.SkipWithError("no window");
  if (!bench.wait_for("window.__QUELTO__ && document.title === 'bench'")) return state.SkipWithError("the page did not load");
  const int burst = 10000;
  // The listener counts tick events and, on the 10000th, resets its count and invokes burst_done,
  // so each burst signals once.
  if (!bench.eval("window.__n = 0; window.__QUELTO__.listen('tick', () => { if (++window.__n === " + std::to_string(burst) +
                  ") { window.__n = 0; window.__QUELTO__.invoke('burst_done', {}); } }); 0"))
    return state.SkipWithError("no listener");
  double events = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The count is taken before emitting, and the wait sleeps in 200 us steps until it moves, so
    // the timed span covers both emitting and delivery to the page.
    int before = bursts_done.load();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < burst; ++i) bench.app.emit("tick", Json{{"i", i}});
    while (bursts_done.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    events += burst;
    seconds += took;
  }
  // The total events over the summed seconds of every iteration, e.g. 5 bursts of 10000 in 2 s
  // give 25000 per second.
  state.counters["events_per_s"] = events / seconds;
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
}
BENCHMARK(EventBurst)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
