// The fixed-shape WaveNet's kernels compiled for AVX2 with FMA: eight floats
// per register and fused multiply-adds. Only the code below the target pragma
// uses those instructions; the model calls it only after the processor has
// reported both (see a2_fast_kernel_set.cpp), so the library still runs on any
// x86-64 processor.
#include "engine/wavenet/a2_fast_kernel_set.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define AMP_A2_FAST_AVX2 1
#include <immintrin.h>
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include "engine/wavenet/a2_fast_kernels.h"

namespace amp::wavenet::a2_fast {
namespace {

struct Avx2Ops {
  using V = __m256;
  static constexpr int width = 8;
  static constexpr int registers = 16;
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V set1(float x) { return _mm256_set1_ps(x); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  // b when either is NaN.
  static V max(V a, V b) { return _mm256_max_ps(a, b); }
  // The value in a register from here on (see Avx512Ops::in_register).
  static V in_register(V v) {
    __asm__("" : "+x"(v));
    return v;
  }
};

template <int C, int K>
void avx2_layer(const LayerKernelArgs& layer, const BlockArgs& block) {
  layer_kernel_body<Avx2Ops, C, K>(layer, block);
}

template <int C>
void avx2_head(const HeadKernelArgs& head, int offset, int frames, float* output) {
  head_kernel_body<Avx2Ops, C>(head, offset, frames, output);
}

}  // namespace
}  // namespace amp::wavenet::a2_fast

#pragma GCC pop_options
#endif

namespace amp::wavenet::a2_fast {

LayerKernel avx2_layer_kernel(int channels, int kernel_size) {
#if defined(AMP_A2_FAST_AVX2)
  if (channels == 3 && kernel_size == 6) return &avx2_layer<3, 6>;
  if (channels == 3 && kernel_size == 15) return &avx2_layer<3, 15>;
  if (channels == 8 && kernel_size == 6) return &avx2_layer<8, 6>;
  if (channels == 8 && kernel_size == 15) return &avx2_layer<8, 15>;
#else
  (void)channels;
  (void)kernel_size;
#endif
  return nullptr;
}

HeadKernel avx2_head_kernel(int channels) {
#if defined(AMP_A2_FAST_AVX2)
  if (channels == 3) return &avx2_head<3>;
  if (channels == 8) return &avx2_head<8>;
#else
  (void)channels;
#endif
  return nullptr;
}

}  // namespace amp::wavenet::a2_fast
