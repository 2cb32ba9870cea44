// Speed of the general WaveNet on the shipped profiles' layer shape (one array
// of 23 layers, 3 channels, 16-tap head), so the fixed-shape model can be
// compared against it. Items are frames: items_per_second is frames/s.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wavenet/wavenet_config.h"

namespace {

// One layer array whose 23 kernel sizes and 23 dilations pair up layer by layer. The two 15-tap
// layers sit at dilations 1 and 13, and every layer uses LeakyReLU with no gating and an active
// 1x1 mixer.
nlohmann::json fixed_shape_like_config(int channels) {
  nlohmann::json array = {
      {"input_size", 1},
      {"condition_size", 1},
      {"channels", channels},
      {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}},
      {"kernel_sizes", {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6}},
      {"dilations", {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239}},
      {"activation", "LeakyReLU"},
      {"gating_mode", "none"},
      {"layer1x1", {{"active", true}, {"groups", 1}}}};
  return {{"layers", {array}}, {"head_scale", 0.02}, {"in_channels", 1}};
}

void BM_GeneralWaveNet(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  // 179 is the 156 taps summed over the 23 kernel sizes plus 23, one 1x1 mixer per layer. For 3
  // channels the count is 179 * 9 + 86 * 3 + 2 = 1871.
  const std::size_t weight_count = 179 * channels * channels + 86 * channels + 2;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  std::vector<float> weights(weight_count);
  for (float& w : weights) w = dist(rng);

  auto config = amp::wavenet::parse_wavenet_config(fixed_shape_like_config(channels), 48000.0);
  auto model = config.create(std::move(weights), 48000.0);
  // Sizes the model's internal buffers for this block length before the first process call.
  model->set_max_buffer_size(block);

  std::vector<double> buffer(block);
  std::uniform_real_distribution<double> signal(-0.5, 0.5);
  for (double& s : buffer) s = signal(rng);
  double* pointer = buffer.data();
  for (auto _ : state) {
    // Runs in place on one buffer, so each iteration's input is the previous iteration's output.
    model->process(&pointer, &pointer, block);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// The six cases are each block size with 3 and 8 channels, named "block" and "channels" in the
// report.
BENCHMARK(BM_GeneralWaveNet)->ArgNames({"block", "channels"})->ArgsProduct({{32, 256, 2048}, {3, 8}});

}  // namespace
