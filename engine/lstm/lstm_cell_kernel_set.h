// Fixed-size forms of one LSTM cell step for the common hidden sizes, each
// compiled for the x86-64 baseline and, in their own source files, for AVX2
// and AVX-512, chosen at run time by what the processor has. Sizes without a
// fixed form run the cell's general path.
#pragma once

namespace amp::lstm {

// One step of one cell. The weights are stored column after column: column k
// (4H values, rows i, f, g, o) multiplies entry k of the input-and-hidden
// vector.
struct CellKernelArgs {
  const float* columns;
  const float* bias;
  float* input_and_hidden;  // I + H entries; the input already copied in
  float* cell_state;        // H entries
};

using CellKernel = void (*)(const CellKernelArgs&);

// The exact activations the fixed-size steps apply to whole gate vectors, over
// an array, per compiled form (null when this build has no such form).
enum class ExactActivation { exp, sigmoid, tanh };
using ActivationBlock = void (*)(const float* input, float* output, int n);
ActivationBlock baseline_exact_activation(ExactActivation which);
ActivationBlock avx2_exact_activation(ExactActivation which);
ActivationBlock avx512_exact_activation(ExactActivation which);

// The widest fixed-size step for I inputs and H hidden units, with the exact
// library activations or the fast rational tanh; null when there is none.
CellKernel fixed_cell_kernel(int input_size, int hidden_size, bool fast_tanh);

// Per compiled form (null when this build or size has none).
CellKernel baseline_cell_kernel(int input_size, int hidden_size, bool fast_tanh);
CellKernel avx2_cell_kernel(int input_size, int hidden_size, bool fast_tanh);
CellKernel avx512_cell_kernel(int input_size, int hidden_size, bool fast_tanh);

}  // namespace amp::lstm
