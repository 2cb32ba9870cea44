// The LSTM with the rational fast tanh, as the plug-in runs it. In a program
// of its own: the switch is one-way for the whole process and would otherwise
// change every other benchmark that uses tanh.
#include "bench/lstm_bench.h"
#include "engine/activations.h"

namespace {

void BM_LSTM_FastTanh(benchmark::State& state) {
  amp::activations::enable_fast_tanh();
  bench_support::run_lstm(state);
}

BENCHMARK(BM_LSTM_FastTanh)->Apply(bench_support::lstm_sizes);

}  // namespace
