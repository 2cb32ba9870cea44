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

// Registers per channel in one wide tile. With sixteen vector registers,
// three channels take three registers per channel and eight channels one: the
// accumulators, the loaded inputs and one weight then fit without spilling.
// With thirty-two registers the tiles can be wider.
template <class Ops, int C>
constexpr int tile_vectors = Ops::registers >= 32 ? (C <= 4 ? 4 : 2) : (C <= 4 ? 3 : 1);

// Frames [begin, end) of one layer in tiles of TV registers per channel (the
// last tile may run past end): per tile, the dilated convolution with its bias, the mixin of the
// condition, LeakyReLU, the head accumulation and the 1x1 residual update,
// all while the tile stays in registers.
template <class Ops, int C, int K, int TV>
inline void layer_tiles(const LayerKernelArgs& a, int begin, int end) {
  using V = typename Ops::V;
  constexpr int W = Ops::width;
  const int stride = a.history_stride;
  const int rows = a.block_stride;
  for (int t0 = begin; t0 < end; t0 += TV * W) {
    V acc[C][TV];
#pragma GCC unroll 8
    for (int o = 0; o < C; ++o) {
      const V b = Ops::set1(a.bias[o]);
#pragma GCC unroll 4
      for (int q = 0; q < TV; ++q) acc[o][q] = b;
    }
    for (int j = 0; j < K; ++j) {
      const float* tap_input = a.history + a.tap_start[j] + t0;
      const float* w = a.taps + j * C * C;
#pragma GCC unroll 8
      for (int i = 0; i < C; ++i) {
        V x[TV];
#pragma GCC unroll 4
        for (int q = 0; q < TV; ++q) x[q] = Ops::load(tap_input + i * stride + q * W);
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o) {
          const V weight = Ops::set1(w[i * C + o]);
#pragma GCC unroll 4
          for (int q = 0; q < TV; ++q) acc[o][q] = Ops::fmadd(weight, x[q], acc[o][q]);
        }
      }
    }
    const V slope = Ops::set1(kernel_leaky_slope);
#pragma GCC unroll 8
    for (int o = 0; o < C; ++o) {
      const V mixin = Ops::set1(a.mixin[o]);
      float* head = a.head_accumulator + o * rows + t0;
#pragma GCC unroll 4
      for (int q = 0; q < TV; ++q) {
        const V z = Ops::fmadd(mixin, Ops::load(a.condition + t0 + q * W), acc[o][q]);
        const V activated = Ops::leaky(z, slope);
        acc[o][q] = activated;
        Ops::store(head + q * W, Ops::add(Ops::load(head + q * W), activated));
      }
    }
#pragma GCC unroll 8
    for (int o = 0; o < C; ++o) {
      V update[TV];
      const V b = Ops::set1(a.layer1x1_bias[o]);
#pragma GCC unroll 4
      for (int q = 0; q < TV; ++q) update[q] = b;
#pragma GCC unroll 8
      for (int i = 0; i < C; ++i) {
        const V weight = Ops::set1(a.layer1x1[i * C + o]);
#pragma GCC unroll 4
        for (int q = 0; q < TV; ++q) update[q] = Ops::fmadd(weight, acc[i][q], update[q]);
      }
      float* residual = a.residual + o * rows + t0;
#pragma GCC unroll 4
      for (int q = 0; q < TV; ++q) Ops::store(residual + q * W, Ops::add(Ops::load(residual + q * W), update[q]));
    }
  }
}

// One layer over the block: whole wide tiles, then the rest in narrow ones,
// so a short block computes few frames beyond its end.
template <class Ops, int C, int K>
inline void layer_kernel_body(const LayerKernelArgs& a) {
  constexpr int wide = tile_vectors<Ops, C> * Ops::width;
  static_assert(wide <= kernel_slack);
  const int whole = a.frames / wide * wide;
  layer_tiles<Ops, C, K, tile_vectors<Ops, C>>(a, 0, whole);
  if (whole < a.frames) layer_tiles<Ops, C, K, 1>(a, whole, a.frames);
}

// The 16-tap head over the accumulator ring, times the scale.
template <class Ops, int C>
inline void head_kernel_body(const HeadKernelArgs& a) {
  using V = typename Ops::V;
  constexpr int W = Ops::width;
  constexpr int TV = 32 / W > 0 ? 32 / W : 1;
  const V scale = Ops::set1(a.scale);
  for (int t0 = 0; t0 < a.frames; t0 += TV * W) {
    V y[TV];
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) y[q] = Ops::set1(a.bias);
    for (int j = 0; j < 16; ++j) {
#pragma GCC unroll 8
      for (int c = 0; c < C; ++c) {
        const V weight = Ops::set1(a.weights[j * C + c]);
        const float* x = a.history + c * a.history_stride + a.tap_start[j] + t0;
#pragma GCC unroll 4
        for (int q = 0; q < TV; ++q) y[q] = Ops::fmadd(weight, Ops::load(x + q * W), y[q]);
      }
    }
#pragma GCC unroll 4
    for (int q = 0; q < TV; ++q) Ops::store(a.output + t0 + q * W, Ops::mul(y[q], scale));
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
  // z where z >= 0, else slope * z; a NaN stays NaN.
  static V leaky(V z, V slope) {
    const V keep = _mm_cmpge_ps(z, _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(keep, z), _mm_andnot_ps(keep, _mm_mul_ps(z, slope)));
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
  static V leaky(V z, V slope) { return z >= 0.0f ? z : z * slope; }
};

#endif

}  // namespace
}  // namespace amp::wavenet::a2_fast
