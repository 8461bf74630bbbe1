#include <benchmark/benchmark.h>

// Placeholder so the benchmark build is exercised until real benchmarks land.
static void BM_Nothing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Nothing);
BENCHMARK_MAIN();
