// The fixed-shape WaveNet of the shipped profiles, specialised for C = 3 and
// C = 8 channels. It computes the same function as the general WaveNet for
// documents of that shape (same weights, same order), without per-layer
// objects or run-time sized matrices.
//
// Internal layout, chosen so that every kernel vectorises across frames:
// histories and blocks are stored one channel after another (planar), each
// channel a contiguous run of frames. A layer's input history is linear: the
// frames of a block follow the frames before it, so every tap reads its frames
// as one contiguous run, and each layer writes its output straight into the
// next layer's history. When a history's span is used up, its last lookback
// frames move back to its front (a short copy once every several blocks). The
// kernels (a2_fast_kernels.h) compute frames in tiles whose accumulators stay
// in registers; a block's last tile may run past its end, so every block and
// history carries `kernel_slack` frames of slack. Slack frames are computed
// from whatever stale frames lie there and never reach an output, a frame that
// is read for a real frame, or the next block.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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
// Each layer runs the kernel compiled for its size; there are two.
static_assert([] {
  for (int size : a2_kernel_sizes)
    if (size != 6 && size != 15) return false;
  return true;
}());

#if defined(AMP_A2_FAST_X86)
using BaselineOps = Sse2Ops;
#else
using BaselineOps = ScalarOps;
#endif

template <int C, int K>
void baseline_layer(const LayerKernelArgs& layer, const BlockArgs& block) {
  layer_kernel_body<BaselineOps, C, K>(layer, block);
}

template <int C>
void baseline_head(const HeadKernelArgs& head, int offset, int frames, float* output) {
  head_kernel_body<BaselineOps, C>(head, offset, frames, output);
}

// Above this many frames a history's index would no longer fit an int.
constexpr int kMaxFrames = 1 << 24;

// The fewest frames a history takes before its last lookback frames move
// back to its front; at least twice the largest block, so a move comes at most
// every other block and usually far less often.
constexpr int kMinHistorySpan = 2048;

// Floats per 64-byte cache line (one AVX-512 register).
constexpr int kLineFloats = 16;

constexpr int round_up_to_line(int frames) { return (frames + kLineFloats - 1) / kLineFloats * kLineFloats; }

// A zeroed float buffer whose first element starts a cache line: a heap
// buffer with room to spare, so that no over-aligned type or allocation is
// needed. Moving it keeps the heap block, so the start stays valid.
struct LineAlignedFloats {
  std::vector<float> storage;
  std::size_t offset = 0;

  void assign(std::size_t count) {
    storage.assign(count + kLineFloats, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    const std::uintptr_t line = sizeof(float) * kLineFloats;
    offset = ((line - address % line) % line) / sizeof(float);
  }
  float* data() { return storage.data() + offset; }
  const float* data() const { return storage.data() + offset; }
};

// The input history of one layer (or of the head) over C planar channels:
// channel c holds frames [c * stride, (c + 1) * stride). Frames are counted
// from the front, where a block goes after the lookback frames moved back:
// with the next block at offset p, the frames before it are
// [p - lookback, p), the block's own frames go to [p, p + n), followed by the
// slack, and a span of frames after the front takes blocks before the next
// move. Every history of a model has the same span and advances alike, so the
// model keeps one offset for all of them. Every channel and the front start a
// cache line, so a kernel's stores (and its loads of the newest frames) stay
// within lines whenever blocks are a multiple of sixteen frames long.
struct History {
  LineAlignedFloats data;
  int lookback = 0;
  int front = 0;
  int stride = 0;

  void size(int channels, int lookback_frames, int span) {
    lookback = lookback_frames;
    front = round_up_to_line(lookback);
    stride = round_up_to_line(front + span + kernel_slack);
    data.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(stride));
  }

  // Moves the lookback frames before offset p back to just before the front.
  void move_back(int channels, int p) {
    for (int c = 0; c < channels; ++c) {
      float* row = at_front(c);
      std::memmove(row - lookback, row + (p - lookback), sizeof(float) * static_cast<std::size_t>(lookback));
    }
  }

  // Copies from `source`, a history of the same size, the frames a block at
  // offset p that starts `early` frames before p can read: the lookback
  // frames before its first frame. Nothing after p is copied; it is written
  // before it is read.
  void copy_recent(const History& source, int channels, int p, int early) {
    const int count = lookback + early;
    if (count == 0) return;
    const int first = p - early - lookback;
    for (int c = 0; c < channels; ++c) {
      std::memcpy(at_front(c) + first, source.at_front(c) + first, sizeof(float) * static_cast<std::size_t>(count));
    }
  }

  float* channel(int c) { return data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(stride); }
  const float* channel(int c) const {
    return data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(stride);
  }
  float* at_front(int c) { return channel(c) + front; }
  const float* at_front(int c) const { return channel(c) + front; }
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
  // -(kernel_size - 1 - j) * dilation: where tap j reads, relative to the
  // frame computed.
  std::array<int, 15> tap_shift{};
  LayerKernel kernel = nullptr;
  History history;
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
      for (int j = 0; j < layer.kernel_size; ++j) layer.tap_shift[j] = -(layer.kernel_size - 1 - j) * layer.dilation;
      layer.taps.assign(static_cast<std::size_t>(C * C * layer.kernel_size), 0.0f);
    }
    load_weights(weights);
    const KernelSet kernels = chosen_kernel_set();
    if (kernels == KernelSet::avx512) {
      start_alignment = 16;
      short_block_kernel = avx512_short_block_kernel(C);
      kernel_6 = avx512_layer_kernel(C, 6);
      kernel_15 = avx512_layer_kernel(C, 15);
      head_kernel = avx512_head_kernel(C);
    } else if (kernels == KernelSet::avx2_fma) {
      start_alignment = 8;
      kernel_6 = avx2_layer_kernel(C, 6);
      kernel_15 = avx2_layer_kernel(C, 15);
      head_kernel = avx2_head_kernel(C);
    }
    if (kernel_6 == nullptr || kernel_15 == nullptr || head_kernel == nullptr) {
      start_alignment = 4;
      short_block_kernel = nullptr;
      kernel_6 = &baseline_layer<C, 6>;
      kernel_15 = &baseline_layer<C, 15>;
      head_kernel = &baseline_head<C>;
    }
    for (A2FastLayer<C>& layer : layers) layer.kernel = layer.kernel_size == 15 ? kernel_15 : kernel_6;
    prewarm_sample_count = 0;
    for (const A2FastLayer<C>& layer : layers) prewarm_sample_count += layer.lookback;
    prewarm_sample_count += kHeadTaps;
    bind_kernel_args();
    std::vector<float>().swap(weights);
  }

  void process(double** input, double** output, int num_frames) override {
    if (num_frames <= 0) return;
    if (num_frames > max_buffer_size) set_max_buffer_size(num_frames);
    const int n = num_frames;

    // Makes room for the block: when it would run past the span, every
    // history's last lookback frames move back to just before its front and
    // the block follows them there.
    if (block_offset + n > history_span) {
      for (A2FastLayer<C>& layer : layers) layer.history.move_back(C, block_offset);
      head_history.move_back(C, block_offset);
      block_offset = 0;
    }
    // Every history stands at the same offset within a cache line. The
    // kernels start that many frames early (modulo the kernels' register
    // width, a power of two), at a register boundary: the frames before the
    // block are computed again (the same tiles' arithmetic on the same inputs
    // gives the same values bit for bit), and in exchange no tile's stores or
    // newest-frame loads straddle two lines, even when blocks are not a
    // multiple of the register width.
    const int phase = block_offset & (start_alignment - 1);

    // The condition of frame t at condition[t]; the frames before the block
    // come from the previous blocks. Only these frames are written: what a
    // kernel's last tile reads past them (stale frames of earlier blocks)
    // reaches only slack frames, which nothing real ever reads.
    const double* in = input[0];
    float* condition = input_block.data() + kLineFloats + phase;
    for (int t = 1; t <= phase; ++t) condition[-t] = recent_condition[kLineFloats - t];
    for (int t = 0; t < n; ++t) condition[t] = static_cast<float>(in[t]);
    remember_condition(condition, n);

    // The first layer's input: the input on every channel, times its weight.
    History& first = layers[0].history;
    for (int c = 0; c < C; ++c) {
      float* row = first.at_front(c) + block_offset;
      const float weight = rechannel[c];
      for (int t = 0; t < n; ++t) row[t] = condition[t] * weight;
    }

    const BlockArgs block{condition - phase, head_history.at_front(0) + block_offset - phase, head_history.stride,
                          block_offset - phase, n + phase};
    if (block.frames <= short_block_frames && short_block_kernel != nullptr) {
      short_block_kernel(kernel_args.data(), kLayers, block);
    } else {
      // Each layer adds its activations to the head's accumulator history.
      for (int c = 0; c < C; ++c) {
        float* head_row = block.head_accumulator + static_cast<std::ptrdiff_t>(c) * head_history.stride;
        std::fill(head_row, head_row + block.frames, 0.0f);
      }
      for (int l = 0; l < kLayers; ++l) layers[l].kernel(kernel_args[l], block);
    }
    head_kernel(head_args, block_offset, n, output_block.data());
    block_offset += n;

    double* out = output[0];
    for (int t = 0; t < n; ++t) out[t] = static_cast<double>(output_block.data()[t]);
  }

  int prewarm_samples() override { return prewarm_sample_count; }

  // Copies only what the next block can read (see process): each history's
  // lookback frames before the next block and the few frames before it that
  // the kernels compute again, the last frames of the condition and the
  // block offset. Everything else a model holds is either fixed from one
  // sizing to the next (weights, records, sizes) or written before it is read
  // (the rest of the histories, the condition and output blocks), so the copy
  // stays a few lookbacks long however large the histories are.
  bool copy_state_from(const DSP& other) override {
    if (&other == this) return true;
    const auto* source = dynamic_cast<const A2FastModel*>(&other);
    if (source == nullptr || !same_layout_as(*source)) return false;
    const int early = source->block_offset & (start_alignment - 1);
    for (int l = 0; l < kLayers; ++l) {
      layers[l].history.copy_recent(source->layers[l].history, C, source->block_offset, early);
    }
    head_history.copy_recent(source->head_history, C, source->block_offset, early);
    recent_condition = source->recent_condition;
    block_offset = source->block_offset;
    return true;
  }

  void set_max_buffer_size(int max_frames) override {
    const int frames = std::max(max_frames, 0);
    if (frames > kMaxFrames) {
      throw std::length_error("A2FastModel: a block of " + std::to_string(frames) + " frames is too large");
    }
    // Everything is built aside first, so a failed allocation leaves the model
    // as it was.
    const int padded = frames + kernel_slack;
    const int span = std::max(2 * frames, kMinHistorySpan);
    std::array<History, kLayers> new_histories;
    for (int l = 0; l < kLayers; ++l) new_histories[l].size(C, layers[l].lookback, span);
    History new_head_history;
    new_head_history.size(C, kHeadTaps - 1, span);
    // Room for a line of earlier frames and the block at any offset in a line.
    LineAlignedFloats new_input;
    new_input.assign(static_cast<std::size_t>(2 * kLineFloats + padded));
    LineAlignedFloats new_output;
    new_output.assign(static_cast<std::size_t>(padded));

    max_buffer_size = frames;
    history_span = span;
    block_offset = 0;
    for (int l = 0; l < kLayers; ++l) layers[l].history = std::move(new_histories[l]);
    head_history = std::move(new_head_history);
    input_block = std::move(new_input);
    recent_condition.fill(0.0f);
    output_block = std::move(new_output);
    bind_kernel_args();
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

  // The last sixteen frames of the condition, oldest first.
  void remember_condition(const float* condition, int n) {
    if (n >= kLineFloats) {
      std::copy(condition + n - kLineFloats, condition + n, recent_condition.begin());
    } else {
      std::copy(recent_condition.begin() + n, recent_condition.end(), recent_condition.begin());
      std::copy(condition, condition + n, recent_condition.end() - n);
    }
  }

  // Whether `other` (of the same channel count) is sized alike, so that its
  // histories have the same frames at the same places, and computes with the
  // same compiled kernels, so that the same inputs give the same bits.
  bool same_layout_as(const A2FastModel& other) const {
    return max_buffer_size == other.max_buffer_size && history_span == other.history_span &&
           start_alignment == other.start_alignment && short_block_kernel == other.short_block_kernel &&
           kernel_6 == other.kernel_6 && kernel_15 == other.kernel_15 && head_kernel == other.head_kernel;
  }

  // The kernel records: histories, weights, strides. They change only when
  // the histories are sized anew.
  void bind_kernel_args() {
    for (int l = 0; l < kLayers; ++l) {
      A2FastLayer<C>& layer = layers[l];
      LayerKernelArgs& args = kernel_args[l];
      args.history = layer.history.at_front(0);
      args.history_stride = layer.history.stride;
      args.kernel_size = layer.kernel_size;
      args.tap_shift = layer.tap_shift.data();
      args.taps = layer.taps.data();
      args.bias = layer.bias.data();
      args.mixin = layer.mixin.data();
      args.layer1x1 = layer.layer1x1.data();
      args.layer1x1_bias = layer.layer1x1_bias.data();
      args.next_history = l + 1 < kLayers ? layers[l + 1].history.at_front(0) : nullptr;
      args.next_stride = l + 1 < kLayers ? layers[l + 1].history.stride : 0;
    }
    head_args =
        HeadKernelArgs{head_history.at_front(0), head_history.stride, head_weights.data(), head_bias, head_scale};
  }

  std::array<A2FastLayer<C>, kLayers> layers;
  std::array<float, C> rechannel{};
  // Tap j, channel c at j * C + c; tap j sees the accumulator 15 - j frames back.
  std::array<float, kHeadTaps * C> head_weights{};
  float head_bias = 0.0f;
  float head_scale = 1.0f;
  // The sums of the layers' activations, the head's input.
  History head_history;
  // Frames after each history's front that take blocks before the next move,
  // and where the next block goes, counted from the front.
  int history_span = 0;
  int block_offset = 0;
  LineAlignedFloats input_block;
  std::array<float, kLineFloats> recent_condition{};
  // The kernels' register width in frames (16 at most): where a block's
  // computation starts, relative to each history's front.
  int start_alignment = kLineFloats;
  LineAlignedFloats output_block;
  int prewarm_sample_count = 0;
  // Each layer's kernel record and the head's (see bind_kernel_args).
  std::array<LayerKernelArgs, kLayers> kernel_args{};
  HeadKernelArgs head_args{};
  ShortBlockKernel short_block_kernel = nullptr;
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
