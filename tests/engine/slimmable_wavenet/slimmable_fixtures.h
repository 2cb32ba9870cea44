#pragma once

// Small slimmable WaveNet documents shared by the slimmable WaveNet tests.
//
// Index fixtures: a model's weight i is the number i, so a cut weight list
// shows exactly which positions of the full list were kept. The expected
// lists in the tests are worked out by hand from the weight layout.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"

namespace slim_fixtures {

using nlohmann::json;

inline std::vector<float> index_weights(int count) {
  std::vector<float> weights(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) weights[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return weights;
}

// A smooth, bounded value for weight position i; the numerical tests use it
// instead of the raw index so that activations do not saturate.
inline float weight_value(int index) { return 0.35f * std::sin(1.7f * static_cast<float>(index) + 0.4f); }

inline std::vector<float> valued_weights(const std::vector<int>& indices) {
  std::vector<float> weights;
  for (const int i : indices) weights.push_back(weight_value(i));
  return weights;
}

inline std::vector<int> all_indices(int count) {
  std::vector<int> indices(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) indices[static_cast<std::size_t>(i)] = i;
  return indices;
}

inline json slimmable(const json& allowed) {
  return {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", allowed}}}};
}

// Plain layer: 1 input, condition 1, 3 channels, bottleneck 3 (layer1x1
// active), one layer of kernel 2, head 1 with bias. 44 weights.
inline json plain_config() {
  return json::parse(R"({
    "layers": [{"input_size": 1, "condition_size": 1, "channels": 3, "bottleneck": 3,
                "head_size": 1, "head_bias": true, "dilations": [1], "kernel_size": 2,
                "activation": "Tanh",
                "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 3]}}}],
    "head_scale": 0.5})");
}
inline constexpr int plain_weight_count = 44;
// The same layer cut to 2 channels, written out as an ordinary document.
inline json plain_config_cut_to_2() {
  return json::parse(R"({
    "layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "bottleneck": 2,
                "head_size": 1, "head_bias": true, "dilations": [1], "kernel_size": 2,
                "activation": "Tanh"}],
    "head_scale": 0.5})");
}

// Gated layer: 4 channels, bottleneck 2 (conv rows 4), kernel 1. 44 weights.
inline json gated_config() {
  return json::parse(R"({
    "layers": [{"input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 2,
                "head_size": 1, "head_bias": true, "dilations": [1], "kernel_size": 1,
                "activation": "Tanh", "gating_mode": "gated",
                "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 4]}}}],
    "head_scale": 0.5})");
}
inline constexpr int gated_weight_count = 44;
inline json gated_config_cut_to_2() {
  return json::parse(R"({
    "layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "bottleneck": 1,
                "head_size": 1, "head_bias": true, "dilations": [1], "kernel_size": 1,
                "activation": "Tanh", "gating_mode": "gated"}],
    "head_scale": 0.5})");
}

// FiLM layer: 2 channels, bottleneck 2, kernel 1; conv_pre_film with shift,
// input_mixin_pre_film with shift, activation_post_film without shift; head
// without bias. 35 weights.
inline json film_config() {
  return json::parse(R"({
    "layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "bottleneck": 2,
                "head_size": 1, "head_bias": false, "dilations": [1], "kernel_size": 1,
                "activation": "Tanh",
                "conv_pre_film": {}, "input_mixin_pre_film": {"shift": true},
                "activation_post_film": {"shift": false},
                "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [1, 2]}}}],
    "head_scale": 0.5})");
}
inline constexpr int film_weight_count = 35;
inline json film_config_cut_to_1() {
  return json::parse(R"({
    "layers": [{"input_size": 1, "condition_size": 1, "channels": 1, "bottleneck": 1,
                "head_size": 1, "head_bias": false, "dilations": [1], "kernel_size": 1,
                "activation": "Tanh",
                "conv_pre_film": {}, "input_mixin_pre_film": {"shift": true},
                "activation_post_film": {"shift": false}}],
    "head_scale": 0.5})");
}

// Two chained arrays of 3 channels each (layer1x1 active, bottleneck 3,
// kernel 1); the first array's head feeds the second's (3 rows, with bias).
// 83 weights. Allowed lists [1, 3] and [2, 3]: slim value 0 cuts to [1, 2].
inline json chained_config() {
  return json::parse(R"({
    "layers": [
      {"input_size": 1, "condition_size": 1, "channels": 3, "bottleneck": 3,
       "head_size": 3, "head_bias": true, "dilations": [1], "kernel_size": 1, "activation": "Tanh",
       "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [1, 3]}}},
      {"input_size": 3, "condition_size": 1, "channels": 3, "bottleneck": 3,
       "head_size": 1, "head_bias": true, "dilations": [1], "kernel_size": 1, "activation": "Tanh",
       "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 3]}}}],
    "head_scale": 0.5})");
}
inline constexpr int chained_weight_count = 83;
inline json chained_config_cut_to_1_2() {
  return json::parse(R"({
    "layers": [
      {"input_size": 1, "condition_size": 1, "channels": 1, "bottleneck": 1,
       "head_size": 2, "head_bias": true, "dilations": [1], "kernel_size": 1, "activation": "Tanh"},
      {"input_size": 1, "condition_size": 1, "channels": 2, "bottleneck": 2,
       "head_size": 1, "head_bias": true, "dilations": [1], "kernel_size": 1, "activation": "Tanh"}],
    "head_scale": 0.5})");
}

// A deeper model for size changes while running: 4 channels, bottleneck 2,
// three layers of kernel 3 with dilations 1, 2, 4, so prewarming matters.
// Allowed lists [1, 2, 4]. Weight count from the layout: rechannel 4, per
// layer conv 2*4*3 + 2, mixin 2, layer1x1 4*2 + 4 -> 40, head 2 + 1, scale 1.
inline json deep_config() {
  return json::parse(R"({
    "layers": [{"input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 2,
                "head_size": 1, "head_bias": true, "dilations": [1, 2, 4], "kernel_size": 3,
                "activation": "Tanh",
                "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [1, 2, 4]}}}],
    "head_scale": 0.5})");
}
inline constexpr int deep_weight_count = 4 + 3 * 40 + 3 + 1;

inline json document(const json& config, const std::vector<float>& weights,
                     const std::string& architecture = "WaveNet") {
  return {{"version", "0.7.0"},
          {"architecture", architecture},
          {"config", config},
          {"weights", weights},
          {"sample_rate", 48000}};
}

// A deterministic test signal, different for every frame of the stream.
inline double signal_at(long frame) {
  const double t = static_cast<double>(frame);
  return 0.6 * std::sin(0.031 * t) + 0.3 * std::sin(0.173 * t + 1.0) + 0.05 * std::cos(0.9 * t);
}

// Runs `blocks` blocks of `frames` frames of the signal (starting at stream
// frame `start`) through a one-in, one-out model and returns every output.
inline std::vector<double> run_blocks(amp::DSP& model, long start, int blocks, int frames) {
  std::vector<double> out;
  std::vector<double> buffer(static_cast<std::size_t>(frames));
  for (int b = 0; b < blocks; ++b) {
    for (int t = 0; t < frames; ++t) buffer[static_cast<std::size_t>(t)] = signal_at(start + b * frames + t);
    double* pointer = buffer.data();
    model.process(&pointer, &pointer, frames);
    out.insert(out.end(), buffer.begin(), buffer.end());
  }
  return out;
}

}  // namespace slim_fixtures
