#pragma once

#include <vector>

#include "engine/wavenet/wavenet_config.h"
#include "engine/weight_cursor.h"

namespace amp::slimmable_wavenet {

// Cutting a WaveNet down to fewer channels per layer array. Every kept range is
// the lowest indices of its dimension, so channel k of the small model is
// channel k of the full one and the small weight list is a sub-selection of
// the full list, in the full list's order.

// The layer-array records of the cut model: channels[i] is the new channel
// count of array i. The records go through the LayerArrayParams constructor, so
// its checks apply.
std::vector<wavenet::LayerArrayParams> slice_layer_array_params(const std::vector<wavenet::LayerArrayParams>& arrays,
                                                                const std::vector<int>& channels);

// The values of full_weights that the cut model reads, in one pass over the
// full list in the order the WaveNet reads it. Refuses arrays it cannot cut
// (head kernel size above 1, any group count above 1) with std::runtime_error,
// checked array by array before the array's values are read; the refusal
// leaves nothing behind.
std::vector<float> slice_weights(const std::vector<wavenet::LayerArrayParams>& arrays,
                                 const std::vector<float>& full_weights, const std::vector<int>& channels);

// Reads one dense 1x1 block of out_full rows by in_full columns (then out_full
// biases when bias is set) and copies the weights with row < out_kept and
// column < in_kept, then the first out_kept biases.
void copy_sliced_conv1x1(WeightCursor& cursor, int in_full, int out_full, int in_kept, int out_kept, bool bias,
                         std::vector<float>& out);

}  // namespace amp::slimmable_wavenet
