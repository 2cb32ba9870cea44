#pragma once

// A plain double-precision causal convolution over a whole signal, with the
// weights taken from a flat list in the documented order, for comparing the
// block-wise float layers against.

#include <vector>

namespace conv_reference {

// Signal: rows are channels, each row holds every frame.
using Signal = std::vector<std::vector<double>>;

struct Weights {
  // taps[k][row][column], full matrices with zeros outside the group blocks.
  std::vector<std::vector<std::vector<double>>> taps;
  std::vector<double> bias;
};

// Reads kernel_size x out x in / groups values (tap fastest, then input column,
// then output row, group by group), then out biases when bias is set. Returns
// the number of values read through `consumed`.
inline Weights read_weights(const std::vector<float>& list, std::size_t& position, int in, int out, int kernel_size,
                            int groups, bool bias) {
  Weights w;
  w.taps.assign(kernel_size, std::vector<std::vector<double>>(out, std::vector<double>(in, 0.0)));
  const int o = out / groups;
  const int i = in / groups;
  for (int row = 0; row < out; ++row) {
    const int g = row / o;
    for (int j = 0; j < i; ++j)
      for (int k = 0; k < kernel_size; ++k) w.taps[k][row][g * i + j] = list.at(position++);
  }
  if (bias)
    for (int row = 0; row < out; ++row) w.bias.push_back(list.at(position++));
  return w;
}

inline Signal convolve(const Weights& w, const Signal& x, int dilation) {
  const int kernel_size = static_cast<int>(w.taps.size());
  const int out = static_cast<int>(w.taps[0].size());
  const int in = static_cast<int>(w.taps[0][0].size());
  const int frames = x.empty() ? 0 : static_cast<int>(x[0].size());
  Signal y(out, std::vector<double>(frames, 0.0));
  for (int t = 0; t < frames; ++t)
    for (int r = 0; r < out; ++r) {
      double sum = w.bias.empty() ? 0.0 : w.bias[r];
      for (int k = 0; k < kernel_size; ++k) {
        const int source = t - (kernel_size - 1 - k) * dilation;
        if (source < 0) continue;
        for (int c = 0; c < in; ++c) sum += w.taps[k][r][c] * x[c][source];
      }
      y[r][t] = sum;
    }
  return y;
}

}  // namespace conv_reference
