// Test support for the fixed-shape WaveNet: the shape, the flat weight order
// written out position by position, random and hand-designed weight sets, the
// model document, and a plain double-precision forward pass of the whole
// signal. Nothing here uses the engine's fast model.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "tests/support/random_values.h"

namespace a2_test {

// Indexed by layer together with kKernelSizes, so both lists must hold kLayers (23) entries. The
// two layers with kernel size 15 have dilations 1 and 13.
inline const std::vector<int> kDilations = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                            101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};
inline const std::vector<int> kKernelSizes = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
constexpr int kLayers = 23;
constexpr int kHeadTaps = 16;

// Equals WeightLayout(c).total(). The taps give 156c² (21 kernels of 6 and 2 of 15), the 1x1s give
// 23c², the conv biases, mixins and 1x1 biases give 69c, the rechannel gives c, the head gives
// 16c, and head bias and scale add 2. With c = 1 that is 267.
inline int weight_count(int c) { return 179 * c * c + 86 * c + 2; }

// Positions of every named weight in the flat list, walked in document order:
// rechannel; per layer taps (o, i, j), bias, mixin, 1x1 (o, i), 1x1 bias; head
// (c, j); head bias; head scale.
class WeightLayout {
 public:
  // Positions 0..c-1 hold the rechannel gains, so the first layer starts at c. Each layer then
  // takes c²k taps, c conv biases, c mixins, c² 1x1 weights and c 1x1 biases. For c = 2, layer 0
  // runs from 2 to 35: taps 2..25, biases 26-27, mixins 28-29, 1x1 30-33, 1x1 biases 34-35. Layer
  // 1 therefore starts at 36.
  explicit WeightLayout(int channels) : c_(channels) {
    int position = c_;
    for (int l = 0; l < kLayers; ++l) {
      layer_start_.push_back(position);
      position += c_ * c_ * kKernelSizes[l] + 3 * c_ + c_ * c_;
    }
    head_start_ = position;
    total_ = position + kHeadTaps * c_ + 2;
  }
  int channels() const { return c_; }
  int total() const { return total_; }
  int rechannel(int c) const { return c; }
  // Output channel is the outermost index, then input channel, then tap.
  int tap(int l, int o, int i, int j) const { return layer_start_[l] + (o * c_ + i) * kKernelSizes[l] + j; }
  int conv_bias(int l, int o) const { return layer_start_[l] + c_ * c_ * kKernelSizes[l] + o; }
  int mixin(int l, int o) const { return conv_bias(l, 0) + c_ + o; }
  int layer1x1(int l, int o, int i) const { return conv_bias(l, 0) + 2 * c_ + o * c_ + i; }
  int layer1x1_bias(int l, int o) const { return conv_bias(l, 0) + 2 * c_ + c_ * c_ + o; }
  int head(int c, int j) const { return head_start_ + c * kHeadTaps + j; }
  int head_bias() const { return head_start_ + kHeadTaps * c_; }
  int head_scale() const { return head_start_ + kHeadTaps * c_ + 1; }

 private:
  int c_;
  std::vector<int> layer_start_;
  int head_start_ = 0;
  int total_ = 0;
};

// Weights of a sensible scale (fan-in normalised), so the residual stream
// neither explodes nor vanishes over 23 layers.
inline std::vector<float> random_weights(int channels, unsigned seed) {
  // The weights depend only on the seed and the order of draws. Reordering these loops changes
  // every later value for the same seed. Every position in the layout is written, so none keeps
  // the initial zero.
  const WeightLayout layout(channels);
  std::mt19937 rng(seed);
  auto uniform = [&rng](double bound) { return static_cast<float>(test_support::uniform_value(rng, bound)); };
  std::vector<float> w(static_cast<std::size_t>(layout.total()), 0.0f);
  for (int c = 0; c < channels; ++c) w[layout.rechannel(c)] = uniform(1.0);
  for (int l = 0; l < kLayers; ++l) {
    // Bound of 1/sqrt(fan-in), where a layer's fan-in is channels times kernel taps.
    const double conv_bound = 1.0 / std::sqrt(channels * kKernelSizes[l]);
    for (int o = 0; o < channels; ++o) {
      for (int i = 0; i < channels; ++i) {
        for (int j = 0; j < kKernelSizes[l]; ++j) w[layout.tap(l, o, i, j)] = uniform(conv_bound);
        w[layout.layer1x1(l, o, i)] = uniform(0.6 / std::sqrt(channels));
      }
      w[layout.conv_bias(l, o)] = uniform(0.2);
      w[layout.mixin(l, o)] = uniform(0.8);
      w[layout.layer1x1_bias(l, o)] = uniform(0.1);
    }
  }
  for (int c = 0; c < channels; ++c) {
    for (int j = 0; j < kHeadTaps; ++j) w[layout.head(c, j)] = uniform(1.0 / std::sqrt(channels * kHeadTaps));
  }
  w[layout.head_bias()] = uniform(0.1);
  // The head scale is shifted by 0.5.
  w[layout.head_scale()] = 0.5f + uniform(0.25);
  return w;
}

// The "config" of a fixed-shape document, as the trainer writes it.
inline nlohmann::json a2_config(int channels, double head_scale = 1.0) {
  // Every layer uses LeakyReLU with slope 0.01 and no gating, matching the 0.01 * z in
  // reference_forward. The head's kernel_size is kHeadTaps, and bottleneck equals channels.
  nlohmann::json activations = nlohmann::json::array();
  nlohmann::json gating = nlohmann::json::array();
  for (int l = 0; l < kLayers; ++l) {
    activations.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    gating.push_back("none");
  }
  nlohmann::json array = {
      {"input_size", 1},
      {"condition_size", 1},
      {"channels", channels},
      {"bottleneck", channels},
      {"kernel_sizes", kKernelSizes},
      {"dilations", kDilations},
      {"activation", activations},
      {"gating_mode", gating},
      {"head", {{"out_channels", 1}, {"kernel_size", kHeadTaps}, {"head_dilation", 1}, {"bias", true}}},
      {"layer1x1", {{"active", true}, {"groups", 1}}},
      {"head1x1", {{"active", false}, {"out_channels", channels}, {"groups", 1}}},
      {"groups_input", 1},
      {"groups_input_mixin", 1},
  };
  // All 23 layers sit in one layer-array object, wrapped in the single-element "layers" list.
  return {{"layers", nlohmann::json::array({array})}, {"head_scale", head_scale}, {"in_channels", 1}};
}

// a2_config is called without head_scale, so the document's config always carries 1.0. The weights
// go in as a JSON array in layout order.
inline nlohmann::json a2_document(int channels, const std::vector<float>& weights) {
  return {{"version", "0.7.0"},
          {"architecture", "WaveNet"},
          {"config", a2_config(channels)},
          {"weights", weights},
          {"sample_rate", 48000}};
}

// The model's function in double precision over the whole signal at once,
// straight from its formulas: frames before the start read as zero layer
// input and zero head accumulator (a freshly sized model).
inline std::vector<double> reference_forward(int channels, const std::vector<float>& weights,
                                             const std::vector<double>& input) {
  const WeightLayout layout(channels);
  const int c_count = channels;
  const std::size_t frames = input.size();
  auto weight = [&weights](int position) { return static_cast<double>(weights[static_cast<std::size_t>(position)]); };
  std::vector<double> x(frames);
  // Each input sample is rounded to float precision first. The rechannel and the mixin term both
  // read this rounded x.
  for (std::size_t t = 0; t < frames; ++t) x[t] = static_cast<double>(static_cast<float>(input[t]));

  std::vector<std::vector<double>> residual(c_count, std::vector<double>(frames));
  std::vector<std::vector<double>> head(c_count, std::vector<double>(frames, 0.0));
  for (int c = 0; c < c_count; ++c) {
    // Rechannel: each residual channel starts as the input times that channel's own gain.
    for (std::size_t t = 0; t < frames; ++t) residual[c][t] = x[t] * weight(layout.rechannel(c));
  }
  std::vector<std::vector<double>> activation(c_count, std::vector<double>(frames));
  for (int l = 0; l < kLayers; ++l) {
    const int k = kKernelSizes[l];
    const int d = kDilations[l];
    for (int o = 0; o < c_count; ++o) {
      for (std::size_t t = 0; t < frames; ++t) {
        double z = weight(layout.conv_bias(l, o));
        for (int j = 0; j < k; ++j) {
          // Tap j reads (k-1-j)*d frames back, so the last tap reads frame t. With k = 6 and d =
          // 3, tap 0 reads t-15. Sources before frame 0 are skipped, which is the same as zero
          // history.
          const long long source = static_cast<long long>(t) - static_cast<long long>(k - 1 - j) * d;
          if (source < 0) continue;
          for (int i = 0; i < c_count; ++i) z += weight(layout.tap(l, o, i, j)) * residual[i][source];
        }
        z += weight(layout.mixin(l, o)) * x[t];
        activation[o][t] = z >= 0.0 ? z : 0.01 * z;
      }
    }
    // The 1x1 mixes all channels' activations at frame t. It therefore runs only after every
    // channel's convolution is done. Folding it into the loop above would let later output
    // channels convolve an already updated residual.
    for (int o = 0; o < c_count; ++o) {
      for (std::size_t t = 0; t < frames; ++t) {
        // The head accumulator adds each layer's raw activation before the 1x1 is applied.
        head[o][t] += activation[o][t];
        double update = weight(layout.layer1x1_bias(l, o));
        for (int i = 0; i < c_count; ++i) update += weight(layout.layer1x1(l, o, i)) * activation[i][t];
        residual[o][t] += update;
      }
    }
  }
  std::vector<double> y(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    double sum = weight(layout.head_bias());
    for (int j = 0; j < kHeadTaps; ++j) {
      // The head is a 16-tap convolution with dilation 1, and tap 15 reads the current frame.
      const long long source = static_cast<long long>(t) - (kHeadTaps - 1 - j);
      if (source < 0) continue;
      for (int c = 0; c < c_count; ++c) sum += weight(layout.head(c, j)) * head[c][source];
    }
    // The head scale multiplies the whole sum, bias included.
    y[t] = sum * weight(layout.head_scale());
  }
  return y;
}

// Runs a model over a signal cut into the given block sizes (cycled).
inline std::vector<double> run_in_blocks(amp::DSP& model, const std::vector<double>& input,
                                         const std::vector<int>& block_sizes) {
  // The model keeps its state between process calls, so this output can be compared with one
  // unbroken pass.
  std::vector<double> output(input.size(), 0.0);
  std::size_t position = 0;
  std::size_t which = 0;
  std::vector<double> in_block;
  std::vector<double> out_block;
  while (position < input.size()) {
    // Sizes are used in turn and wrap around. The last block is cut to what remains, so 10 frames
    // with {4, 3} run as 4, 3, 3. block_sizes must hold at least one positive entry, or the loop
    // never ends.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block_sizes[which++ % block_sizes.size()]),
                                                input.size() - position);
    // Each block is copied into its own buffer and handed to the model as a single channel.
    in_block.assign(input.begin() + static_cast<std::ptrdiff_t>(position),
                    input.begin() + static_cast<std::ptrdiff_t>(position + n));
    out_block.assign(n, 0.0);
    double* in_ptr = in_block.data();
    double* out_ptr = out_block.data();
    model.process(&in_ptr, &out_ptr, static_cast<int>(n));
    std::copy(out_block.begin(), out_block.end(), output.begin() + static_cast<std::ptrdiff_t>(position));
    position += n;
  }
  return output;
}

// A guitar-like test signal: decaying plucks over noise, amplitude below 1.
inline std::vector<double> test_signal(std::size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<double> x(frames);
  double phase = 0.0;
  for (std::size_t t = 0; t < frames; ++t) {
    // A new pluck starts every 3000 frames and decays with time constant 800 frames. The pitch
    // steps through 110, 140, 170, 200 and 230 Hz, one per pluck, and repeats every five plucks.
    const double envelope = std::exp(-static_cast<double>(t % 3000) / 800.0);
    // The phase accumulates across plucks, so a change of pitch does not jump the waveform.
    phase += 2.0 * 3.14159265358979 * (110.0 + 30.0 * static_cast<double>((t / 3000) % 5)) / 48000.0;
    x[t] = 0.6 * envelope * std::sin(phase) + noise(rng);
  }
  return x;
}

inline double rms(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  // An empty vector gives 0 instead of dividing by zero.
  return std::sqrt(sum / static_cast<double>(v.empty() ? 1 : v.size()));
}

// Largest absolute difference, relative to the reference's RMS.
inline double relative_max_error(const std::vector<double>& actual, const std::vector<double>& reference) {
  double worst = 0.0;
  // The loop runs over reference's length, so actual must be at least that long.
  for (std::size_t t = 0; t < reference.size(); ++t) worst = std::max(worst, std::fabs(actual[t] - reference[t]));
  // The 1e-30 floor keeps a silent reference from dividing by zero.
  return worst / std::max(rms(reference), 1e-30);
}

}  // namespace a2_test
