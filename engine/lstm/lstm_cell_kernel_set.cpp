// The baseline form of the fixed-size LSTM cell steps, and the choice of the
// widest form the processor runs.
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/activations.h"
#include "engine/lstm/lstm_cell_kernel_set.h"
#include "engine/lstm/lstm_exact_activations.h"
#include "engine/lstm/lstm_cell_kernels.h"

namespace amp::lstm {
namespace {

enum class Width { baseline, avx2, avx512 };

// Detection runs only on x86-64 with a GCC-compatible compiler. The AVX-512 level also needs AVX2,
// and every other platform gets the baseline.
Width detect_widest() {
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2")) return Width::avx512;
  if (__builtin_cpu_supports("avx2")) return Width::avx2;
#endif
  return Width::baseline;
}

}  // namespace

CellKernel baseline_cell_kernel(int input_size, int hidden_size, bool fast_tanh) {
  return fixed_cell_for(input_size, hidden_size, fast_tanh);
}

ActivationBlock baseline_exact_activation(ExactActivation which) { return exact_activation_for(which); }

CellKernel fixed_cell_kernel(int input_size, int hidden_size, bool fast_tanh) {
  // As a function-local static, the processor is probed once, on the first call.
  static const Width widest = detect_widest();
  CellKernel kernel = nullptr;
  // A null from a wider form, whether that form is absent from the build or has no kernel for the
  // size, falls through to the next narrower one. The baseline is null for other sizes too, so the
  // result can be null.
  if (widest == Width::avx512) kernel = avx512_cell_kernel(input_size, hidden_size, fast_tanh);
  if (kernel == nullptr && widest != Width::baseline) kernel = avx2_cell_kernel(input_size, hidden_size, fast_tanh);
  if (kernel == nullptr) kernel = baseline_cell_kernel(input_size, hidden_size, fast_tanh);
  return kernel;
}

}  // namespace amp::lstm
