// The core's multiply-add peak as its own benchmark, so every report shows the
// figure that the other benchmarks' "peak_fraction" counters divide by, and
// how steady it was over the repetitions.
#include <benchmark/benchmark.h>

#include "bench/fma_peak.h"

namespace {

void BM_FmaPeak(benchmark::State& state) {
  float sink = 0.0f;
  double operations = 0.0;
  for (auto _ : state) operations += bench_support::fma_loop(100'000, &sink);
  benchmark::DoNotOptimize(sink);
  state.counters["fma_per_second"] = benchmark::Counter(operations, benchmark::Counter::kIsRate);
  state.counters["peak_fraction"] =
      benchmark::Counter(operations / bench_support::measured_fma_peak(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FmaPeak)->Apply(bench_support::add_extreme_statistics);

}  // namespace
