// The fixed-shape WaveNet of the shipped profiles, specialised for C = 3 and
// C = 8 channels. It computes the same function as the general WaveNet for
// documents of that shape (same weights, same order), without per-layer
// objects or run-time sized matrices.
//
// Internal layout, chosen so that every kernel vectorises across frames:
// blocks and rings are stored one channel after another (planar), each
// channel a contiguous run of frames. The kernels (a2_fast_kernels.h) compute
// frames in tiles whose accumulators stay in registers; a block's last tile
// may run past its end, so every block and ring carries `kernel_slack` frames
// of slack. Slack frames are computed from zeros and stale history and never
// reach an output, a ring frame that is read for a real frame, or the next
// block.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/dsp.h"
#include "engine/weight_cursor.h"
#include "engine/wavenet/a2_fast_kernel_set.h"
#include "engine/wavenet/a2_fast_kernels.h"
#include "engine/wavenet/a2_fast_shape.h"

namespace amp::wavenet::a2_fast {
namespace {

constexpr int kHeadTaps = a2_head_taps;
constexpr int kLayers = a2_layer_count;

#if defined(AMP_A2_FAST_X86)
using BaselineOps = Sse2Ops;
#else
using BaselineOps = ScalarOps;
#endif

template <int C, int K>
void baseline_layer(const LayerKernelArgs& args) {
  layer_kernel_body<BaselineOps, C, K>(args);
}

template <int C>
void baseline_head(const HeadKernelArgs& args) {
  head_kernel_body<BaselineOps, C>(args);
}

// Above this many frames a ring's index would no longer fit an int.
constexpr int kMaxFrames = 1 << 24;

int power_of_two_at_least(int frames) {
  int size = 1;
  while (size < frames) size *= 2;
  return size;
}

// A history ring over C planar channels: channel c holds its `frames` ring
// frames at [c * stride, c * stride + frames), followed by a copy of the first
// frames of the last block (so a tap reads its n frames as one contiguous run)
// and the slack.
struct Ring {
  std::vector<float> data;
  int frames = 0;
  int mask = 0;
  int stride = 0;
  int write_position = 0;

  void size(int channels, int lookback, int max_frames) {
    frames = power_of_two_at_least(lookback + max_frames);
    mask = frames - 1;
    stride = frames + max_frames + kernel_slack;
    data.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(stride), 0.0f);
    write_position = lookback;
  }

  // Stores n frames of every channel of a planar block at the write position
  // (wrapping) and moves the write position on.
  void write(const float* block, int block_stride, int channels, int n) {
    const int first = std::min(frames - write_position, n);
    for (int c = 0; c < channels; ++c) {
      float* ring = data.data() + static_cast<std::size_t>(c) * stride;
      const float* source = block + static_cast<std::size_t>(c) * block_stride;
      std::memcpy(ring + write_position, source, sizeof(float) * static_cast<std::size_t>(first));
      if (first < n) std::memcpy(ring, source + first, sizeof(float) * static_cast<std::size_t>(n - first));
    }
    write_position = (write_position + n) & mask;
  }

  // Refreshes the copy of ring frames 0 .. n-1 after the ring, which a tap
  // whose n frames run past the ring's end reads instead of wrapping. Only
  // such a block needs it; any later block that reads the copy refreshes it
  // itself.
  void mirror_start(int channels, int n) {
    for (int c = 0; c < channels; ++c) {
      float* ring = data.data() + static_cast<std::size_t>(c) * stride;
      std::memcpy(ring + frames, ring, sizeof(float) * static_cast<std::size_t>(n));
    }
  }

  // First ring frame of the n frames just written, `delay` frames back.
  int start(int n, int delay) const { return (write_position - n - delay) & mask; }
};

template <int C>
struct A2FastLayer {
  int kernel_size = 0;
  int dilation = 0;
  int lookback = 0;
  // Tap j, element (output o, input i) at j * C * C + i * C + o. Tap j sees
  // the input (kernel_size - 1 - j) * dilation frames back.
  std::vector<float> taps;
  std::array<float, C> bias{};
  std::array<float, C> mixin{};
  // Element (o, i) at i * C + o.
  std::array<float, C * C> layer1x1{};
  std::array<float, C> layer1x1_bias{};
  Ring ring;
};

template <int C>
class A2FastModel final : public DSP {
 public:
  A2FastModel(std::vector<float> weights, double expected_sample_rate) : DSP(1, 1, expected_sample_rate) {
    for (int l = 0; l < kLayers; ++l) {
      A2FastLayer<C>& layer = layers[l];
      layer.kernel_size = a2_kernel_sizes[l];
      layer.dilation = a2_dilations[l];
      layer.lookback = (layer.kernel_size - 1) * layer.dilation;
      layer.taps.assign(static_cast<std::size_t>(C * C * layer.kernel_size), 0.0f);
    }
    load_weights(weights);
    const KernelSet kernels = chosen_kernel_set();
    if (kernels == KernelSet::avx512) {
      kernel_6 = avx512_layer_kernel(C, 6);
      kernel_15 = avx512_layer_kernel(C, 15);
      head_kernel = avx512_head_kernel(C);
    } else if (kernels == KernelSet::avx2_fma) {
      kernel_6 = avx2_layer_kernel(C, 6);
      kernel_15 = avx2_layer_kernel(C, 15);
      head_kernel = avx2_head_kernel(C);
    }
    if (kernel_6 == nullptr || kernel_15 == nullptr || head_kernel == nullptr) {
      kernel_6 = &baseline_layer<C, 6>;
      kernel_15 = &baseline_layer<C, 15>;
      head_kernel = &baseline_head<C>;
    }
    prewarm_sample_count = 0;
    for (const A2FastLayer<C>& layer : layers) prewarm_sample_count += layer.lookback;
    prewarm_sample_count += kHeadTaps;
    std::vector<float>().swap(weights);
  }

  void process(double** input, double** output, int num_frames) override {
    if (num_frames <= 0) return;
    if (num_frames > max_buffer_size) set_max_buffer_size(num_frames);
    const int n = num_frames;
    const int padded = n + kernel_slack;

    const double* in = input[0];
    float* condition = input_block.data();
    for (int t = 0; t < n; ++t) condition[t] = static_cast<float>(in[t]);
    std::fill(condition + n, condition + padded, 0.0f);
    for (int c = 0; c < C; ++c) {
      float* residual_row = residual.data() + static_cast<std::size_t>(c) * block_stride;
      const float weight = rechannel[c];
      for (int t = 0; t < padded; ++t) residual_row[t] = condition[t] * weight;
      float* head_row = head_accumulator.data() + static_cast<std::size_t>(c) * block_stride;
      std::fill(head_row, head_row + padded, 0.0f);
    }

    for (int l = 0; l < kLayers; ++l) process_layer(l, condition, n);
    process_head(output_block.data(), n);

    double* out = output[0];
    for (int t = 0; t < n; ++t) out[t] = static_cast<double>(output_block[t]);
  }

  int prewarm_samples() override { return prewarm_sample_count; }

  void set_max_buffer_size(int max_frames) override {
    const int frames = std::max(max_frames, 0);
    if (frames > kMaxFrames) {
      throw std::length_error("A2FastModel: a block of " + std::to_string(frames) + " frames is too large");
    }
    // Everything is built aside first, so a failed allocation leaves the model
    // as it was.
    const int padded = frames + kernel_slack;
    std::array<Ring, kLayers> new_rings;
    for (int l = 0; l < kLayers; ++l) new_rings[l].size(C, layers[l].lookback, frames);
    Ring new_head_ring;
    new_head_ring.size(C, kHeadTaps - 1, frames);
    std::vector<float> new_residual(static_cast<std::size_t>(C) * padded, 0.0f);
    std::vector<float> new_head_accumulator(static_cast<std::size_t>(C) * padded, 0.0f);
    std::vector<float> new_input(static_cast<std::size_t>(padded), 0.0f);
    std::vector<float> new_output(static_cast<std::size_t>(padded), 0.0f);

    max_buffer_size = frames;
    for (int l = 0; l < kLayers; ++l) layers[l].ring = std::move(new_rings[l]);
    head_ring = std::move(new_head_ring);
    residual = std::move(new_residual);
    head_accumulator = std::move(new_head_accumulator);
    input_block = std::move(new_input);
    output_block = std::move(new_output);
    block_stride = padded;
  }

 private:
  void load_weights(const std::vector<float>& weights) {
    WeightCursor cursor(weights, "A2FastModel: weight stream exhausted");
    for (int c = 0; c < C; ++c) rechannel[c] = cursor.next();
    for (A2FastLayer<C>& layer : layers) {
      const int k = layer.kernel_size;
      for (int o = 0; o < C; ++o) {
        for (int i = 0; i < C; ++i) {
          for (int j = 0; j < k; ++j) layer.taps[static_cast<std::size_t>((j * C + i) * C + o)] = cursor.next();
        }
      }
      for (int o = 0; o < C; ++o) layer.bias[o] = cursor.next();
      for (int o = 0; o < C; ++o) layer.mixin[o] = cursor.next();
      for (int o = 0; o < C; ++o) {
        for (int i = 0; i < C; ++i) layer.layer1x1[i * C + o] = cursor.next();
      }
      for (int o = 0; o < C; ++o) layer.layer1x1_bias[o] = cursor.next();
    }
    for (int c = 0; c < C; ++c) {
      for (int j = 0; j < kHeadTaps; ++j) head_weights[j * C + c] = cursor.next();
    }
    head_bias = cursor.next();
    head_scale = cursor.next();
    if (!cursor.at_end()) {
      throw std::runtime_error("A2FastModel: weight stream has " + std::to_string(cursor.remaining()) +
                               " trailing bytes");
    }
  }

  void process_layer(int index, const float* condition, int num_frames) {
    A2FastLayer<C>& layer = layers[index];
    layer.ring.write(residual.data(), block_stride, C, num_frames);
    LayerKernel kernel = nullptr;
    switch (layer.kernel_size) {
      case 6:
        kernel = kernel_6;
        break;
      case 15:
        kernel = kernel_15;
        break;
      default:
        throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(layer.kernel_size));
    }
    // Tap j reads the layer input (kernel_size - 1 - j) x dilation frames back.
    int tap_start[15];
    bool runs_past_end = false;
    for (int j = 0; j < layer.kernel_size; ++j) {
      tap_start[j] = layer.ring.start(num_frames, (layer.kernel_size - 1 - j) * layer.dilation);
      runs_past_end |= tap_start[j] > layer.ring.frames - num_frames;
    }
    if (runs_past_end) layer.ring.mirror_start(C, num_frames);
    const LayerKernelArgs args{layer.ring.data.data(),
                               layer.ring.stride,
                               tap_start,
                               layer.taps.data(),
                               layer.bias.data(),
                               layer.mixin.data(),
                               layer.layer1x1.data(),
                               layer.layer1x1_bias.data(),
                               condition,
                               residual.data(),
                               head_accumulator.data(),
                               block_stride,
                               num_frames};
    kernel(args);
  }

  void process_head(float* out, int num_frames) {
    head_ring.write(head_accumulator.data(), block_stride, C, num_frames);
    // Tap j reads the accumulator 15 - j frames back.
    int tap_start[kHeadTaps];
    bool runs_past_end = false;
    for (int j = 0; j < kHeadTaps; ++j) {
      tap_start[j] = head_ring.start(num_frames, kHeadTaps - 1 - j);
      runs_past_end |= tap_start[j] > head_ring.frames - num_frames;
    }
    if (runs_past_end) head_ring.mirror_start(C, num_frames);
    const HeadKernelArgs args{head_ring.data.data(), head_ring.stride, tap_start, head_weights.data(),
                              head_bias,             head_scale,       out,       num_frames};
    head_kernel(args);
  }

  std::array<A2FastLayer<C>, kLayers> layers;
  std::array<float, C> rechannel{};
  // Tap j, channel c at j * C + c; tap j sees the accumulator 15 - j frames back.
  std::array<float, kHeadTaps * C> head_weights{};
  float head_bias = 0.0f;
  float head_scale = 1.0f;
  Ring head_ring;
  // Planar blocks: channel c at [c * block_stride, (c + 1) * block_stride).
  std::vector<float> residual;
  std::vector<float> head_accumulator;
  std::vector<float> input_block;
  std::vector<float> output_block;
  int block_stride = 0;
  int prewarm_sample_count = 0;
  LayerKernel kernel_6 = nullptr;
  LayerKernel kernel_15 = nullptr;
  HeadKernel head_kernel = nullptr;
};

class A2FastConfig final : public ModelConfig {
 public:
  explicit A2FastConfig(int channels) : channels(channels) {}

  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override {
    if (channels == 3) return std::make_unique<A2FastModel<3>>(std::move(weights), expected_sample_rate);
    if (channels == 8) return std::make_unique<A2FastModel<8>>(std::move(weights), expected_sample_rate);
    std::vector<float>().swap(weights);
    throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
  }

 private:
  int channels;
};

}  // namespace

std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config, double /*expected_sample_rate*/) {
  int channels = 0;
  if (!matches_a2_shape(config, &channels)) {
    throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
  }
  return std::make_unique<A2FastConfig>(channels);
}

}  // namespace amp::wavenet::a2_fast
