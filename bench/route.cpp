// Routing one call of a synchronous no-op row, its arguments already parsed: the whole road from
// handle_invoke to the answer (name match, argument checks, body, resolver). Goal: under 1 us per
// call. Also the bare name match over every name of the table.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipc/command.h"
#include "ipc/command_table.h"
#include "ipc/router.h"

namespace {

App g_app;

Invoke make_call(const char* name, const Json& args) {
  Invoke call;
  call.name = name;
  call.args = args;
  call.view = WebViewRef{&g_app, "main", "main"};
  call.resolver = Resolver([](Result<Json> answer) { benchmark::DoNotOptimize(answer); });
  return call;
}

// Routes prepared calls; preparing them (copying the parsed arguments) is left out of the time.
void route_prepared(benchmark::State& state, const char* name, const Json& args) {
  if (!register_command(name, [](const CommandArgs&) -> Result<Json> { return Json(); })) {
    state.SkipWithError("the row could not get a body");
    return;
  }
  constexpr size_t kBatch = 2048;
  std::vector<Invoke> calls;
  calls.reserve(kBatch);
  size_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      calls.clear();
      for (size_t i = 0; i < kBatch; ++i) calls.push_back(make_call(name, args));
      next = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(handle_invoke(std::move(calls[next++])));
  }
}

void BM_RouteNoArguments(benchmark::State& state) { route_prepared(state, "ui_pong", Json::object()); }
BENCHMARK(BM_RouteNoArguments);

void BM_RouteThreeArguments(benchmark::State& state) {
  route_prepared(state, "term_resize", Json{{"id", "term-1"}, {"cols", 120}, {"rows", 40}});
}
BENCHMARK(BM_RouteThreeArguments);

void BM_MatchEveryName(benchmark::State& state) {
  std::vector<std::string> names;
  for (const CommandRow& row : command_rows()) names.emplace_back(row.name);
  for (auto _ : state)
    for (const std::string& name : names) benchmark::DoNotOptimize(find_command(name));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_MatchEveryName);

}  // namespace

BENCHMARK_MAIN();
