// The fixed-size LSTM cell step, written once in plain loops of compile-time
// length so that the compiler vectorises them for whichever instruction set
// the including source file is compiled for. Everything here has internal
// linkage and includes nothing: the including file includes <cmath>, <bit>,
// <cstdint>, engine/activations.h and the kernel-set header before it
// switches the instruction set, and lstm_exact_activations.h after, so no
// shared inline function is ever compiled for a wider set than the baseline.
#pragma once

namespace amp::lstm {
namespace {

// Gates = weights x input-and-hidden, then + bias (the order of the general
// path), the products summed over two interleaved sets of columns so the
// additions of neighbouring columns do not wait on each other; then the
// activations over whole gate blocks, the cell state and the hidden state.
template <int I, int H, bool Fast>
void fixed_cell_step(const CellKernelArgs& a) {
  constexpr int G = 4 * H;
  constexpr int K = I + H;
  constexpr int kPadded = (H + 15) / 16 * 16;
  const float* const columns = a.columns;
  float* const xh = a.input_and_hidden;
  float* const c = a.cell_state;
  float even[G];
  float odd[G];
  for (int r = 0; r < G; ++r) {
    even[r] = 0.0f;
    odd[r] = 0.0f;
  }
  int k = 0;
  for (; k + 1 < K; k += 2) {
    const float x0 = xh[k];
    const float x1 = xh[k + 1];
    const float* col0 = columns + k * G;
    const float* col1 = col0 + G;
    for (int r = 0; r < G; ++r) {
      even[r] += col0[r] * x0;
      odd[r] += col1[r] * x1;
    }
  }
  if (k < K) {
    const float x0 = xh[k];
    const float* col0 = columns + k * G;
    for (int r = 0; r < G; ++r) even[r] += col0[r] * x0;
  }
  float gates[G];
  for (int r = 0; r < G; ++r) gates[r] = (even[r] + odd[r]) + a.bias[r];

  // Rows: input gate i, forget gate f, cell candidate g, output gate o.
  float act[2 * H];
  // The activations run on whole registers of sixteen: a loop whose length is
  // no multiple of the vector width leaves a scalar remainder, in which the
  // selects of the activations turn back into branches. The padding lanes
  // compute values nobody reads.
  const auto sigmoid = [](float v) {
    if constexpr (Fast) return (activations::fast_tanh(0.5f * v) + 1.0f) * 0.5f;
    return exact_sigmoid(v);
  };
  const auto squash = [](float v) {
    if constexpr (Fast) return activations::fast_tanh(v);
    return exact_tanh(v);
  };
  float candidate[kPadded], output_gate[kPadded];
  for (int r = 0; r < kPadded; ++r) {
    candidate[r] = r < H ? gates[2 * H + r] : 0.0f;
    output_gate[r] = r < H ? gates[3 * H + r] : 0.0f;
  }
  for (int r = 0; r < 2 * H; ++r) act[r] = sigmoid(gates[r]);
  for (int r = 0; r < kPadded; ++r) {
    candidate[r] = squash(candidate[r]);
    output_gate[r] = sigmoid(output_gate[r]);
  }
  for (int j = 0; j < H; ++j) c[j] = act[j] * candidate[j] + act[H + j] * c[j];
  float squashed[kPadded];
  for (int r = 0; r < kPadded; ++r) squashed[r] = squash(r < H ? c[r] : 0.0f);
  float* const h = xh + I;
  for (int j = 0; j < H; ++j) h[j] = output_gate[j] * squashed[j];
}

template <int I, int H>
CellKernel pick_fixed_cell(bool fast) {
  return fast ? &fixed_cell_step<I, H, true> : &fixed_cell_step<I, H, false>;
}

template <ExactActivation Which>
void exact_activation_block(const float* input, float* output, int n) {
  for (int i = 0; i < n; ++i) {
    if constexpr (Which == ExactActivation::exp) output[i] = exact_exp(input[i]);
    if constexpr (Which == ExactActivation::sigmoid) output[i] = exact_sigmoid(input[i]);
    if constexpr (Which == ExactActivation::tanh) output[i] = exact_tanh(input[i]);
  }
}

inline ActivationBlock exact_activation_for(ExactActivation which) {
  switch (which) {
    case ExactActivation::exp:
      return &exact_activation_block<ExactActivation::exp>;
    case ExactActivation::sigmoid:
      return &exact_activation_block<ExactActivation::sigmoid>;
    case ExactActivation::tanh:
      return &exact_activation_block<ExactActivation::tanh>;
  }
  return nullptr;
}

// The fixed sizes: one input (the first layer of a mono model) or H inputs
// (a later layer), with 16, 24 or 32 hidden units.
inline CellKernel fixed_cell_for(int input_size, int hidden_size, bool fast) {
  if (input_size == 1 && hidden_size == 16) return pick_fixed_cell<1, 16>(fast);
  if (input_size == 1 && hidden_size == 24) return pick_fixed_cell<1, 24>(fast);
  if (input_size == 1 && hidden_size == 32) return pick_fixed_cell<1, 32>(fast);
  if (input_size == 16 && hidden_size == 16) return pick_fixed_cell<16, 16>(fast);
  if (input_size == 24 && hidden_size == 24) return pick_fixed_cell<24, 24>(fast);
  if (input_size == 32 && hidden_size == 32) return pick_fixed_cell<32, 32>(fast);
  return nullptr;
}

}  // namespace
}  // namespace amp::lstm
