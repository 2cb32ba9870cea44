// Cost of the activations that run on every intermediate value of every layer.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/activations.h"

namespace {

// The activation is built once outside the timed loop. Inputs come from a fixed seed, uniformly
// over -4 to 4, so every activation and every run sees the same values.
void run_activation(benchmark::State& state, const char* name) {
  const auto activation = amp::activations::get_activation(amp::activations::parse_activation_config(name));
  std::vector<float> values(static_cast<size_t>(state.range(0)));
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
  for (auto& v : values) v = dist(rng);
  std::vector<float> work = values;
  for (auto _ : state) {
    // Restores the original inputs before each in-place apply. Otherwise each pass would work on
    // the previous pass's already squashed or zeroed output. This copy is part of the measured
    // time.
    work = values;
    activation->apply(work.data(), static_cast<int>(work.size()));
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Tanh(benchmark::State& state) { run_activation(state, "Tanh"); }
void BM_FastTanh(benchmark::State& state) { run_activation(state, "Fasttanh"); }
void BM_Sigmoid(benchmark::State& state) { run_activation(state, "Sigmoid"); }
void BM_ReLU(benchmark::State& state) { run_activation(state, "ReLU"); }

}  // namespace

BENCHMARK(BM_Tanh)->Arg(4096);
BENCHMARK(BM_FastTanh)->Arg(4096);
BENCHMARK(BM_Sigmoid)->Arg(4096);
BENCHMARK(BM_ReLU)->Arg(4096);
