// Which compiled form of the fixed-shape WaveNet's inner loops a model runs,
// and the argument records those loops take. The baseline form runs on every
// x86-64 processor; the AVX2/FMA and AVX-512 forms, each compiled in its own
// source file, are chosen at run time when the processor has those
// instructions.
#pragma once

#include <optional>

namespace amp::wavenet::a2_fast {

// What one layer's kernel reads and writes, fixed from one sizing of the model
// to the next. Histories and blocks are planar (channel after channel) and
// carry `kernel_slack` frames beyond the largest block, so a kernel's last
// tile may run past the block's end. A layer's history is linear: the block's
// frames follow the frames before them without wrapping, so every tap reads
// its frames as one contiguous run. Every history is addressed from its
// front, the frame where a block goes after the lookback frames moved back;
// all histories advance alike, so one offset from the front (BlockArgs) places
// a block in every one of them.
struct LayerKernelArgs {
  const float* history;  // this layer's input history at its front; channel c at history + c * history_stride
  int history_stride;
  int kernel_size;       // 6 or 15
  const int* tap_shift;  // where tap j reads, relative to the frame computed: minus its delay;
                         // the last tap (shift 0) is the layer's input itself
  const float* taps;     // tap j, element (o, i) at j * C * C + i * C + o
  const float* bias;
  const float* mixin;
  const float* layer1x1;  // element (o, i) at i * C + o
  const float* layer1x1_bias;
  // Where the layer's output (its input plus the 1x1 update), the next
  // layer's input, goes: the next layer's history at its front, channel c at
  // next_history + c * next_stride. Null for the last layer, whose output
  // nothing reads.
  float* next_history;
  int next_stride;
};

// What changes from block to block, the same for every layer.
struct BlockArgs {
  const float* condition;   // the condition at the first frame computed
  float* head_accumulator;  // the head's accumulator history at the first frame computed;
                            // channel c at head_accumulator + c * head_stride
  int head_stride;
  int offset;  // the first frame computed, counted from every history's front
  int frames;
};

struct HeadKernelArgs {
  const float* history;  // the head's accumulator history at its front, planar and linear like a layer's
  int history_stride;
  const float* weights;  // tap j, channel c at j * C + c; tap j reads 15 - j frames back
  float bias;
  float scale;
};

// The widest tile of any kernel, in frames.
inline constexpr int kernel_slack = 64;

using LayerKernel = void (*)(const LayerKernelArgs& layer, const BlockArgs& block);
// The head over frames [offset, offset + frames) of its history (counted from
// its front), into output[0, frames).
using HeadKernel = void (*)(const HeadKernelArgs& head, int offset, int frames, float* output);
// Every layer of a short block at once: the layers' records in order.
using ShortBlockKernel = void (*)(const LayerKernelArgs* layers, int layer_count, const BlockArgs& block);

// Blocks up to this many frames go through the short-block kernel where there
// is one: it runs each tile through every layer in turn, so the sums for the
// head stay in registers and one call serves all layers. Longer blocks run
// each layer over the whole block in turn, which keeps each layer's recent
// history in the first-level cache while its taps read it.
inline constexpr int short_block_frames = 32;

// In order of width; a processor that runs one set runs those before it.
enum class KernelSet { baseline = 0, avx2_fma = 1, avx512 = 2 };

// The widest set this processor runs.
KernelSet widest_kernel_set();

// The set that models built from now on use: the widest one, unless a test
// asked for a narrower one. Tests use this to check every compiled form
// against the same reference; it must not change while a model is being
// built on another thread.
KernelSet chosen_kernel_set();
void choose_kernel_set_for_testing(std::optional<KernelSet> set);

// The wide kernels for C = 3 or 8 and kernel size 6 or 15 (null for any
// other shape, or when this build has no such form).
LayerKernel avx2_layer_kernel(int channels, int kernel_size);
HeadKernel avx2_head_kernel(int channels);
LayerKernel avx512_layer_kernel(int channels, int kernel_size);
HeadKernel avx512_head_kernel(int channels);
// The short-block kernel, for AVX-512 and C = 3 only (null otherwise): with
// sixteen registers, or eight channels, the head sums do not fit beside the
// accumulators, and the layer-by-layer order is as fast.
ShortBlockKernel avx512_short_block_kernel(int channels);

}  // namespace amp::wavenet::a2_fast
