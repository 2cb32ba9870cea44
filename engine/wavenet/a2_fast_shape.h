#pragma once

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/model_config.h"

namespace amp::wavenet::a2_fast {

// The one layer shape every shipped profile uses: a single layer array of 23
// layers. The fast model is compiled for exactly these tables, and the
// fixed-shape test accepts a document only when it states them verbatim.
inline constexpr int a2_layer_count = 23;
inline constexpr int a2_head_taps = 16;

inline constexpr std::array<int, a2_layer_count> a2_dilations = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                                                 101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

inline constexpr std::array<int, a2_layer_count> a2_kernel_sizes = {6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                                                    6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};

// Frames of silence after which every ring of the fast model holds its
// response to silence: all layer lookbacks plus the head's 16 taps.
inline constexpr int a2_prewarm_samples = [] {
  int total = a2_head_taps;
  for (int i = 0; i < a2_layer_count; ++i) total += (a2_kernel_sizes[i] - 1) * a2_dilations[i];
  return total;
}();
static_assert(a2_prewarm_samples == 6347);

// True when a WaveNet "config" has exactly the fixed shape (with 3 or 8
// channels); then the channel count is stored through `channels` when it is not
// null. Reads only the configuration. A key holding a value of the wrong JSON
// type makes the library's type error leave this function instead of a false.
bool matches_a2_shape(const nlohmann::json& config, int* channels);

// The fast model's configuration for a document that passes the test above;
// throws std::runtime_error for one that does not.
std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config, double expected_sample_rate);

}  // namespace amp::wavenet::a2_fast
