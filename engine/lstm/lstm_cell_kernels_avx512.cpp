// The fixed-size LSTM cell steps compiled for AVX-512: sixteen floats per
// register. Only the code below the target pragma uses those instructions,
// and it is chosen only when the processor has reported them (lstm_cell_kernel_set.cpp). Without fused
// multiply-adds the results equal the baseline form's.
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/activations.h"
#include "engine/lstm/lstm_cell_kernel_set.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define AMP_LSTM_CELL_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,prefer-vector-width=512")
#include "engine/lstm/lstm_exact_activations.h"
#include "engine/lstm/lstm_cell_kernels.h"

#pragma GCC pop_options
#endif

namespace amp::lstm {

CellKernel avx512_cell_kernel(int input_size, int hidden_size, bool fast_tanh) {
#if defined(AMP_LSTM_CELL_WIDE)
  return fixed_cell_for(input_size, hidden_size, fast_tanh);
#else
  (void)input_size;
  (void)hidden_size;
  (void)fast_tanh;
  return nullptr;
#endif
}

ActivationBlock avx512_exact_activation(ExactActivation which) {
#if defined(AMP_LSTM_CELL_WIDE)
  return exact_activation_for(which);
#else
  (void)which;
  return nullptr;
#endif
}

}  // namespace amp::lstm
