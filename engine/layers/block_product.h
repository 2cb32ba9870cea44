#pragma once

#include <algorithm>

#include <Eigen/Dense>

namespace amp {

// out (+)= weight x input over `frames` columns, cut into column chunks.
// Eigen's general product packs its right-hand operand into a buffer of
// depth x columns values that lives on the stack only while it stays small;
// a whole block of a few thousand frames would make it allocate on the heap,
// which the audio thread must never do. Chunks of at most 16384 values keep it
// on the stack and cost nothing measurable.
inline int product_chunk_columns(Eigen::Index depth) {
  return static_cast<int>(std::max<Eigen::Index>(16, 16384 / std::max<Eigen::Index>(1, depth)));
}

template <typename Out, typename Weight, typename In>
inline void accumulate_product(Out&& out, const Weight& weight, const In& input, int frames) {
  const int chunk = product_chunk_columns(weight.cols());
  for (int start = 0; start < frames; start += chunk) {
    const int n = std::min(chunk, frames - start);
    out.middleCols(start, n).noalias() += weight * input.middleCols(start, n);
  }
}

template <typename Out, typename Weight, typename In>
inline void assign_product(Out&& out, const Weight& weight, const In& input, int frames) {
  const int chunk = product_chunk_columns(weight.cols());
  for (int start = 0; start < frames; start += chunk) {
    const int n = std::min(chunk, frames - start);
    out.middleCols(start, n).noalias() = weight * input.middleCols(start, n);
  }
}

}  // namespace amp
