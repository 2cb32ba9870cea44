// The fixed-shape WaveNet's kernels compiled for AVX-512: sixteen floats per
// register and fused multiply-adds. As with the AVX2 form, only the code below
// the target pragma uses those instructions, and the model calls it only after
// the processor (and its operating system) has reported them.
#include "engine/wavenet/a2_fast_kernel_set.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define AMP_A2_FAST_AVX512 1
#include <immintrin.h>
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
#include "engine/wavenet/a2_fast_kernels.h"

namespace amp::wavenet::a2_fast {
namespace {

struct Avx512Ops {
  using V = __m512;
  static constexpr int width = 16;
  static constexpr int registers = 32;
  static V load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static V set1(float x) { return _mm512_set1_ps(x); }
  static V add(V a, V b) { return _mm512_add_ps(a, b); }
  static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  // b when either is NaN.
  static V max(V a, V b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
  // The value in a register from here on. Without this the compiler folds
  // each use of a loaded input into its multiply-add as a memory operand, so
  // one input is loaded once per output channel; those repeated (mostly
  // cache-line-splitting) loads, not the multiply-adds, then bound the tap
  // loop.
  static V in_register(V v) {
    __asm__("" : "+v"(v));
    return v;
  }
};

template <int C, int K>
void avx512_layer(const LayerKernelArgs& layer, const BlockArgs& block) {
  layer_kernel_body<Avx512Ops, C, K>(layer, block);
}

template <int C>
void avx512_short_block(const LayerKernelArgs* layers, int layer_count, const BlockArgs& block) {
  short_block_kernel_body<Avx512Ops, C>(layers, layer_count, block);
}

template <int C>
void avx512_head(const HeadKernelArgs& head, int offset, int frames, float* output) {
  head_kernel_body<Avx512Ops, C>(head, offset, frames, output);
}

}  // namespace
}  // namespace amp::wavenet::a2_fast

#pragma GCC pop_options
#endif

namespace amp::wavenet::a2_fast {

LayerKernel avx512_layer_kernel(int channels, int kernel_size) {
#if defined(AMP_A2_FAST_AVX512)
  if (channels == 3 && kernel_size == 6) return &avx512_layer<3, 6>;
  if (channels == 3 && kernel_size == 15) return &avx512_layer<3, 15>;
  if (channels == 8 && kernel_size == 6) return &avx512_layer<8, 6>;
  if (channels == 8 && kernel_size == 15) return &avx512_layer<8, 15>;
#else
  (void)channels;
  (void)kernel_size;
#endif
  return nullptr;
}

ShortBlockKernel avx512_short_block_kernel(int channels) {
#if defined(AMP_A2_FAST_AVX512)
  if (channels == 3) return &avx512_short_block<3>;
#else
  (void)channels;
#endif
  return nullptr;
}

HeadKernel avx512_head_kernel(int channels) {
#if defined(AMP_A2_FAST_AVX512)
  if (channels == 3) return &avx512_head<3>;
  if (channels == 8) return &avx512_head<8>;
#else
  (void)channels;
#endif
  return nullptr;
}

}  // namespace amp::wavenet::a2_fast
