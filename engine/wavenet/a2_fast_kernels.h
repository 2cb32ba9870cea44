// The fixed-shape WaveNet's inner loops, written once over a small set of
// vector operations (`Ops`) so that the same source is compiled for the
// x86-64 baseline (SSE2) and, each in its own source file, for AVX2 with FMA
// and for AVX-512.
//
// Everything here has internal linkage: each source file that includes this
// header gets its own copies, compiled for that file's instruction set, so
// the compiled forms never mix at link time. Besides the argument records it
// includes only the intrinsics headers, which carry their own target
// attributes.
#pragma once

#include "engine/wavenet/a2_fast_kernel_set.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define AMP_A2_FAST_X86 1
#endif

namespace amp::wavenet::a2_fast {
namespace {

constexpr float kernel_leaky_slope = 0.01f;

// How one kernel cuts a block into tiles. A tile is TV registers per channel
// wide and sums its taps in S independent sets of accumulators (tap j into set
// j mod S), added together before the epilogue: C x TV x S multiply-add chains
// run side by side, enough to hide the multiply-add latency even in a narrow
// tile of one register per channel. Wide tiles serve the bulk of a block,
// middle and narrow ones its rest, so that a short block or a tail computes few frames
// past its end. Both use the same S, so every frame is summed in the same
// order whichever tile computes it (silence gives a constant output). With
// sixteen registers the accumulators, one loaded input per register of the
// tile and a weight must fit; with thirty-two the tiles can be wider.
template <class Ops, int C>
struct TilePlan {
  static constexpr bool many = Ops::registers >= 32;
  static constexpr bool small = C <= 4;
  static constexpr int wide_tv = small ? (many ? 4 : 3) : (many ? 2 : 1);
  static constexpr int mid_tv = small ? 2 : 1;
  static constexpr int narrow_tv = 1;
  static constexpr int sets = small && many ? 2 : 1;
};

// LeakyReLU as a maximum: slope * z is the larger of the two exactly when z
// is negative. A NaN z stays NaN (the maximum returns its second operand when
// either is NaN).
template <class Ops>
inline typename Ops::V leaky(typename Ops::V z, typename Ops::V slope) {
  return Ops::max(Ops::mul(z, slope), z);
}

// Short blocks run each tile through every layer in turn (see
// short_block_kernel_body); the tile body goes inline there.
#if defined(__GNUC__)
#define AMP_A2_FAST_INLINE inline __attribute__((always_inline))
#else
#define AMP_A2_FAST_INLINE inline
#endif

// The head sums of one tile, kept in registers across layers.
template <class Ops, int C, int TV>
using HeadRegisters = typename Ops::V (*)[TV];

// One tile of TV registers per channel at frame t0 of one layer: the dilated
// convolution with its bias, the mixin of the condition, LeakyReLU, the head
// accumulation and, unless this is the last layer, the 1x1 update added to the
// layer's input, written straight into the next layer's history. The
// activations go into `head_sums` or, when that is null, are added to the
// head's accumulator history; either way each layer adds in the same order.
template <class Ops, int C, int K, int TV, int S, bool Last>
AMP_A2_FAST_INLINE void layer_tile_body(const LayerKernelArgs& a, const BlockArgs& b, int t0,
                                        HeadRegisters<Ops, C, TV> head_sums) {
  using V = typename Ops::V;
  constexpr int W = Ops::width;
  // Everything the tile reads from the argument records, read once: the
  // vector stores may alias anything, so the compiler would otherwise read
  // the records again after every store. Each channel's row starts at the
  // tile's first frame.
  const float* const history = a.history + b.offset + t0;
  const int stride = a.history_stride;
  const int* const tap_shift = a.tap_shift;
  const float* const taps = a.taps;
  const float* const bias = a.bias;
  const float* const mixin = a.mixin;
  const float* const layer1x1 = a.layer1x1;
  const float* const layer1x1_bias = a.layer1x1_bias;
  const float* const condition_row = b.condition + t0;
  float* const head_accumulator = b.head_accumulator + t0;
  const int head_stride = b.head_stride;
  float* const next = Last ? nullptr : a.next_history + b.offset + t0;
  const int next_stride = a.next_stride;
  const float* rows[C];
#pragma GCC unroll 8
  for (int i = 0; i < C; ++i) rows[i] = history + i * stride;

  V acc[S][C][TV];
#pragma GCC unroll 8
  for (int o = 0; o < C; ++o) {
    const V initial = Ops::set1(bias[o]);
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) {
      acc[0][o][q] = initial;
#pragma GCC unroll 4
      for (int s = 1; s < S; ++s) acc[s][o][q] = Ops::set1(0.0f);
    }
  }
  // S taps per step, one into each set; only these S are unrolled, so the
  // code of a 15-tap layer stays small.
  for (int j0 = 0; j0 < K; j0 += S) {
#pragma GCC unroll 4
    for (int s = 0; s < S; ++s) {
      const int j = j0 + s;
      if (K % S != 0 && j >= K) break;
      const int shift = tap_shift[j];
      const float* w = taps + j * C * C;
#pragma GCC unroll 8
      for (int i = 0; i < C; ++i) {
        V x[TV];
#pragma GCC unroll 4
        for (int q = 0; q < TV; ++q) x[q] = Ops::in_register(Ops::load(rows[i] + shift + q * W));
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o) {
          const V weight = Ops::set1(w[i * C + o]);
#pragma GCC unroll 4
          for (int q = 0; q < TV; ++q) acc[s][o][q] = Ops::fmadd(weight, x[q], acc[s][o][q]);
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int s = 1; s < S; ++s) {
#pragma GCC unroll 8
    for (int o = 0; o < C; ++o) {
#pragma GCC unroll 4
      for (int q = 0; q < TV; ++q) acc[0][o][q] = Ops::add(acc[0][o][q], acc[s][o][q]);
    }
  }

  const V slope = Ops::set1(kernel_leaky_slope);
  V condition[TV];
#pragma GCC unroll 4
  for (int q = 0; q < TV; ++q) condition[q] = Ops::load(condition_row + q * W);
#pragma GCC unroll 8
  for (int o = 0; o < C; ++o) {
    const V mix = Ops::set1(mixin[o]);
    float* head = head_accumulator + o * head_stride;
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) {
      const V activated = leaky<Ops>(Ops::fmadd(mix, condition[q], acc[0][o][q]), slope);
      acc[0][o][q] = activated;
      if (head_sums != nullptr) {
        head_sums[o][q] = Ops::add(head_sums[o][q], activated);
      } else {
        Ops::store(head + q * W, Ops::add(Ops::load(head + q * W), activated));
      }
    }
  }
  if constexpr (!Last) {
    // The layer's input is what its last tap (delay 0) read.
#pragma GCC unroll 8
    for (int o = 0; o < C; ++o) {
      V update[TV];
      const V initial = Ops::set1(layer1x1_bias[o]);
#pragma GCC unroll 4
      for (int q = 0; q < TV; ++q) update[q] = initial;
#pragma GCC unroll 8
      for (int i = 0; i < C; ++i) {
        const V weight = Ops::set1(layer1x1[i * C + o]);
#pragma GCC unroll 4
        for (int q = 0; q < TV; ++q) update[q] = Ops::fmadd(weight, acc[0][i][q], update[q]);
      }
#pragma GCC unroll 4
      for (int q = 0; q < TV; ++q)
        Ops::store(next + o * next_stride + q * W, Ops::add(Ops::load(rows[o] + q * W), update[q]));
    }
  }
}

template <class Ops, int C, int K, int TV, int S, bool Last>
inline void layer_tile(const LayerKernelArgs& a, const BlockArgs& b, int t0) {
  layer_tile_body<Ops, C, K, TV, S, Last>(a, b, t0, nullptr);
}

// One layer over the block: wide tiles, then middle ones while more than a
// narrow tile remains, then at most one narrow tile. The last tile may run up
// to one tile width past the block's end.
template <class Ops, int C, int K, bool Last>
inline void layer_blocks(const LayerKernelArgs& a, const BlockArgs& b) {
  using P = TilePlan<Ops, C>;
  constexpr int wide = P::wide_tv * Ops::width;
  constexpr int mid = P::mid_tv * Ops::width;
  constexpr int narrow = P::narrow_tv * Ops::width;
  static_assert(wide <= kernel_slack && mid <= wide && narrow <= mid);
  const int n = b.frames;
  int t = 0;
  for (; t + wide <= n; t += wide) layer_tile<Ops, C, K, P::wide_tv, P::sets, Last>(a, b, t);
  for (; n - t > narrow; t += mid) layer_tile<Ops, C, K, P::mid_tv, P::sets, Last>(a, b, t);
  if (t < n) layer_tile<Ops, C, K, P::narrow_tv, P::sets, Last>(a, b, t);
}

template <class Ops, int C, int K>
inline void layer_kernel_body(const LayerKernelArgs& a, const BlockArgs& b) {
  if (a.next_history == nullptr) {
    layer_blocks<Ops, C, K, true>(a, b);
  } else {
    layer_blocks<Ops, C, K, false>(a, b);
  }
}

// One tile of frames through every layer in turn, the sums of the layers'
// activations kept in registers and written once into the head's
// accumulator history. Each layer adds to the sums in the same order as when
// it adds to that history, so the result is the same to the bit.
template <class Ops, int C, int TV, int S>
AMP_A2_FAST_INLINE void short_block_tile(const LayerKernelArgs* layers, int layer_count, const BlockArgs& b, int t0) {
  using V = typename Ops::V;
  constexpr int W = Ops::width;
  V head[C][TV];
#pragma GCC unroll 8
  for (int o = 0; o < C; ++o) {
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) head[o][q] = Ops::set1(0.0f);
  }
  for (int l = 0; l + 1 < layer_count; ++l) {
    if (layers[l].kernel_size == 15) {
      layer_tile_body<Ops, C, 15, TV, S, false>(layers[l], b, t0, head);
    } else {
      layer_tile_body<Ops, C, 6, TV, S, false>(layers[l], b, t0, head);
    }
  }
  const LayerKernelArgs& last = layers[layer_count - 1];
  if (last.kernel_size == 15) {
    layer_tile_body<Ops, C, 15, TV, S, true>(last, b, t0, head);
  } else {
    layer_tile_body<Ops, C, 6, TV, S, true>(last, b, t0, head);
  }
#pragma GCC unroll 8
  for (int o = 0; o < C; ++o) {
    float* const row = b.head_accumulator + o * b.head_stride + t0;
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) Ops::store(row + q * W, head[o][q]);
  }
}

// A short block (at most short_block_frames) through all layers, tile by
// tile: middle tiles while more than a narrow tile remains, then at most one
// narrow tile. Every tile width sums in the same order, so a frame comes out
// the same as from the layer-by-layer loop. All layers share the frame count,
// condition and head history of the block's record.
template <class Ops, int C>
inline void short_block_kernel_body(const LayerKernelArgs* layers, int layer_count, const BlockArgs& b) {
  using P = TilePlan<Ops, C>;
  constexpr int mid = P::mid_tv * Ops::width;
  constexpr int narrow = P::narrow_tv * Ops::width;
  const int n = b.frames;
  int t = 0;
  for (; n - t > narrow; t += mid) short_block_tile<Ops, C, P::mid_tv, P::sets>(layers, layer_count, b, t);
  if (t < n) short_block_tile<Ops, C, P::narrow_tv, P::sets>(layers, layer_count, b, t);
}

// The 16-tap head over the accumulator history, times the scale. The taps are
// summed in four independent sets, so the tile is not bound by the latency of
// one long chain of multiply-adds.
template <class Ops, int C>
inline void head_kernel_body(const HeadKernelArgs& a, int offset, int frames, float* output) {
  using V = typename Ops::V;
  constexpr int W = Ops::width;
  constexpr int TV = 32 / W > 0 ? (32 / W > 2 ? 2 : 32 / W) : 1;
  constexpr int S = 4;
  const V scale = Ops::set1(a.scale);
  // Tap j reads 15 - j frames back from the frame computed.
  const float* const history = a.history + offset - 15;
  const int stride = a.history_stride;
  const float* const weights = a.weights;
  for (int t0 = 0; t0 < frames; t0 += TV * W) {
    V y[S][TV];
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) {
      y[0][q] = Ops::set1(a.bias);
#pragma GCC unroll 4
      for (int s = 1; s < S; ++s) y[s][q] = Ops::set1(0.0f);
    }
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) {
        const V weight = Ops::set1(weights[j * C + c]);
        const float* x = history + c * stride + j + t0;
#pragma GCC unroll 4
        for (int q = 0; q < TV; ++q) y[j % S][q] = Ops::fmadd(weight, Ops::load(x + q * W), y[j % S][q]);
      }
    }
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) {
      const V sum = Ops::add(Ops::add(y[0][q], y[1][q]), Ops::add(y[2][q], y[3][q]));
      Ops::store(output + t0 + q * W, Ops::mul(sum, scale));
    }
  }
}

#if defined(AMP_A2_FAST_X86)

// x86-64 baseline: four floats per register, multiply then add.
struct Sse2Ops {
  using V = __m128;
  static constexpr int width = 4;
  static constexpr int registers = 16;
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V set1(float x) { return _mm_set1_ps(x); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V fmadd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  // b when either is NaN.
  static V max(V a, V b) { return _mm_max_ps(a, b); }
  // The value in a register from here on (see Avx512Ops::in_register).
  static V in_register(V v) {
#if defined(__GNUC__)
    __asm__("" : "+x"(v));
#endif
    return v;
  }
};

#else

// Any other processor: one float at a time; the compiler may still vectorise.
struct ScalarOps {
  using V = float;
  static constexpr int width = 1;
  static constexpr int registers = 16;
  static V load(const float* p) { return *p; }
  static void store(float* p, V v) { *p = v; }
  static V set1(float x) { return x; }
  static V add(V a, V b) { return a + b; }
  static V mul(V a, V b) { return a * b; }
  static V fmadd(V a, V b, V c) { return a * b + c; }
  // b when either is NaN, as the vector instructions do.
  static V max(V a, V b) { return a > b ? a : b; }
  static V in_register(V v) { return v; }
};

#endif

}  // namespace
}  // namespace amp::wavenet::a2_fast
