// The LSTM with the exact library tanh and sigmoid. The fast-tanh form has its
// own program (bench/fast_tanh/), since the switch cannot be turned back off.
#include "bench/lstm_bench.h"

namespace {

void BM_LSTM_Exact(benchmark::State& state) { bench_support::run_lstm(state); }

BENCHMARK(BM_LSTM_Exact)->Apply(bench_support::lstm_sizes);

}  // namespace
