// One-layer LSTM models of the common hidden sizes (16, 24, 32; one input, one
// output) run frame by frame over a guitar-like signal, one block at a time.
// Counters as in bench/fma_peak.h: "rtf" at 48 kHz and "peak_fraction" for
// the cell's and head's multiply-adds.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/fma_peak.h"
#include "engine/model_document.h"

namespace bench_support {

inline std::unique_ptr<amp::DSP> make_lstm(int hidden) {
  const int h = hidden;
  // The count has to match what create_dsp reads for this config. For h = 16 it is 4 * 16 * 17 + 6
  // * 16 + 17 = 1088 + 96 + 17 = 1201 floats.
  const std::size_t count = static_cast<std::size_t>(4 * h * (1 + h) + 6 * h + (h + 1));
  std::mt19937 rng(5);
  // The weight range shrinks with the hidden size (h = 16 gives plus or minus 0.25). Seed 5 makes
  // every run build the same model.
  const float bound = 1.0f / std::sqrt(static_cast<float>(h));
  std::uniform_real_distribution<float> dist(-bound, bound);
  std::vector<float> weights(count);
  for (float& w : weights) w = dist(rng);
  const nlohmann::json document = {{"version", "0.5.0"},
                                   {"architecture", "LSTM"},
                                   {"config", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", h}}},
                                   {"weights", weights},
                                   {"sample_rate", 48000}};
  return amp::create_dsp(document, false);
}

inline void run_lstm(benchmark::State& state) {
  constexpr int kBlock = 64;
  constexpr double kRate = 48000.0;
  const int h = static_cast<int>(state.range(0));
  auto model = make_lstm(h);
  model->reset(kRate, kBlock);
  std::vector<double> signal(48000);
  // Two sines at 0.0137 and 0.171 radians per sample, periods of about 459 and 37 samples (roughly
  // 105 Hz and 1.3 kHz at 48 kHz). Their peak sum stays within plus or minus 0.6.
  for (std::size_t t = 0; t < signal.size(); ++t)
    signal[t] = 0.4 * std::sin(0.0137 * static_cast<double>(t)) + 0.2 * std::sin(0.171 * static_cast<double>(t));
  std::vector<double> output(kBlock);
  std::size_t position = 0;
  double frames = 0.0;
  for (auto _ : state) {
    // 48000 is 750 blocks of 64, so the blocks tile the second exactly and wrap back to 0 only
    // after the last full block.
    if (position + kBlock > signal.size()) position = 0;
    double* in = signal.data() + position;
    double* out = output.data();
    model->process(&in, &out, kBlock);
    position += kBlock;
    frames += kBlock;
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  // Counts the four gates' weights on the input and hidden state, 4h(1 + h), plus the h-weight
  // head. For h = 32 that is 4224 + 32 = 4256 per frame.
  const double per_frame = 4.0 * h * (1 + h) + h;
  set_speed_counters(state, frames / kRate, frames * per_frame);
}

// Each hidden size is registered as state.range(0), which run_lstm reads as h.
inline void lstm_sizes(benchmark::internal::Benchmark* b) {
  for (int h : {16, 24, 32}) b->Arg(h);
  add_extreme_statistics(b);
}

}  // namespace bench_support
