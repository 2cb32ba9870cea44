/*
 * Cuts a full WaveNet's layer-array records and flat weight list down to smaller per-array channel
 * counts. slice_weights walks the full list once through a WeightCursor, block by block in the
 * WaveNet's reading order. Each copy helper reads every value of its block but appends only the
 * kept ones, so the cursor stays aligned. slice_layer_array_params builds the matching records,
 * deriving the chained sizes the same way, so both results describe one model.
 */
#include "engine/wavenet/slimmable_slicing.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace amp::slimmable_wavenet {
namespace {

using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Scales the bottleneck by the channel ratio, rounding down but never below 1: bottleneck 8 of 16
// channels cut to 5 gives 40 / 16 = 2, and cut to 1 gives 0, raised to 1. Without the layer 1x1
// the result is the new channel count itself.
int sliced_bottleneck(const LayerArrayParams& array, int new_channels) {
  if (!array.layer1x1.active) return new_channels;
  return std::max(1, (new_channels * array.bottleneck) / array.channels);
}

// The dilated convolution: out_full rows, each in_full columns of kernel_size
// taps (tap fastest), then out_full biases. All taps of a kept (row, column)
// pair are kept.
void copy_sliced_conv1d(WeightCursor& cursor, int in_full, int out_full, int kernel_size, int in_kept, int out_kept,
                        std::vector<float>& out) {
  // Every value is read from the cursor, kept or not, so the next block starts at the right place.
  for (int row = 0; row < out_full; ++row) {
    for (int column = 0; column < in_full; ++column) {
      for (int tap = 0; tap < kernel_size; ++tap) {
        const float value = cursor.next();
        if (row < out_kept && column < in_kept) out.push_back(value);
      }
    }
  }
  for (int row = 0; row < out_full; ++row) {
    const float value = cursor.next();
    if (row < out_kept) out.push_back(value);
  }
}

// A FiLM block is a 1x1 convolution from the condition (all of whose columns
// stay) to dim scale rows, plus dim shift rows when it shifts. The first
// factor x dim_kept rows are kept, biases alike, whatever half they belong to.
void copy_sliced_film(WeightCursor& cursor, const FiLMParams& film, int condition_size, int dim_full, int dim_kept,
                      std::vector<float>& out) {
  const int factor = film.shift ? 2 : 1;
  // FiLM blocks always carry one bias per row, so bias is passed as true.
  copy_sliced_conv1x1(cursor, condition_size, factor * dim_full, condition_size, factor * dim_kept, true, out);
}

// Each refusal throws before any of this array's values are read, since slice_weights calls this
// at the start of the array.
void check_array_can_be_cut(const LayerArrayParams& array) {
  if (array.head_kernel_size != 1) {
    throw std::runtime_error(
        "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
        "implemented)");
  }
  if (array.groups_input != 1) throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
  if (array.groups_input_mixin != 1) throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
  if (array.layer1x1.active && array.layer1x1.groups != 1)
    throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
  if (array.head1x1.active && array.head1x1.groups != 1)
    throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
  // The walk reads every FiLM block as a single-group 1x1 convolution; a
  // grouped one stores fewer values, so the walk would not match the list.
  const struct {
    const char* key;
    const FiLMParams& film;
    bool exists;
  } films[] = {
      {"conv_pre_film", array.conv_pre_film, array.conv_pre_film.active},
      {"conv_post_film", array.conv_post_film, array.conv_post_film.active},
      {"input_mixin_pre_film", array.input_mixin_pre_film, array.input_mixin_pre_film.active},
      {"input_mixin_post_film", array.input_mixin_post_film, array.input_mixin_post_film.active},
      {"activation_pre_film", array.activation_pre_film, array.activation_pre_film.active},
      {"activation_post_film", array.activation_post_film, array.activation_post_film.active},
      {"layer1x1_post_film", array.layer1x1_post_film, array.layer1x1_post_film.active && array.layer1x1.active},
      {"head1x1_post_film", array.head1x1_post_film, array.head1x1_post_film.active && array.head1x1.active},
  };
  // exists mirrors the conditions under which slice_weights reads each block, so a post-1x1 FiLM
  // whose 1x1 is off is not checked.
  for (const auto& entry : films) {
    if (entry.exists && entry.film.groups != 1)
      throw std::runtime_error(std::string("SlimmableWavenet: ") + entry.key + " groups > 1 not supported");
  }
}

// Two empty lists pass; otherwise there must be one count per array, each from 1 to that array's
// full channels, so nothing is ever widened.
void check_channel_vector(const std::vector<LayerArrayParams>& arrays, const std::vector<int>& channels) {
  if (channels.size() != arrays.size())
    throw std::runtime_error("SlimmableWavenet: one channel count per layer array is required for slicing");
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (channels[i] < 1 || channels[i] > arrays[i].channels) {
      throw std::runtime_error("SlimmableWavenet: channel count " + std::to_string(channels[i]) + " for layer array " +
                               std::to_string(i) + " is outside 1.." + std::to_string(arrays[i].channels));
    }
  }
}

}  // namespace

void copy_sliced_conv1x1(WeightCursor& cursor, int in_full, int out_full, int in_kept, int out_kept, bool bias,
                         std::vector<float>& out) {
  // Weights are row-major: out_full rows of in_full columns, column fastest.
  for (int row = 0; row < out_full; ++row) {
    for (int column = 0; column < in_full; ++column) {
      const float value = cursor.next();
      if (row < out_kept && column < in_kept) out.push_back(value);
    }
  }
  if (!bias) return;
  for (int row = 0; row < out_full; ++row) {
    const float value = cursor.next();
    if (row < out_kept) out.push_back(value);
  }
}

std::vector<LayerArrayParams> slice_layer_array_params(const std::vector<LayerArrayParams>& arrays,
                                                       const std::vector<int>& channels) {
  check_channel_vector(arrays, channels);
  std::vector<LayerArrayParams> result;
  result.reserve(arrays.size());
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const LayerArrayParams& full = arrays[i];
    const int c = channels[i];
    // Arrays are chained: a later array's input is the previous array's cut channel count, and an
    // earlier array's head size is the next array's cut count; only the first input and the last
    // head keep their full sizes. For channels {4, 6}, array 0 keeps its input and gets head 6,
    // while array 1 gets input 4 and keeps its full head.
    const int input_size = i == 0 ? full.input_size : channels[i - 1];
    const int head_size = i + 1 < arrays.size() ? channels[i + 1] : full.head_size;
    result.emplace_back(input_size, full.condition_size, head_size, full.head_dilation, full.head_kernel_size, c,
                        sliced_bottleneck(full, c), full.kernel_sizes, full.dilations, full.activation_configs,
                        full.gating_modes, full.head_bias, full.groups_input, full.groups_input_mixin, full.layer1x1,
                        full.head1x1, full.secondary_activation_configs, full.conv_pre_film, full.conv_post_film,
                        full.input_mixin_pre_film, full.input_mixin_post_film, full.activation_pre_film,
                        full.activation_post_film, full.layer1x1_post_film, full.head1x1_post_film);
  }
  return result;
}

std::vector<float> slice_weights(const std::vector<LayerArrayParams>& arrays, const std::vector<float>& full_weights,
                                 const std::vector<int>& channels) {
  check_channel_vector(arrays, channels);
  // The cursor throws with this message if the full list runs out mid-walk.
  WeightCursor cursor(full_weights, "SlimmableWavenet: the weight list ends before every layer array has been cut");
  std::vector<float> out;
  out.reserve(full_weights.size());

  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const LayerArrayParams& a = arrays[i];
    check_array_can_be_cut(a);

    const int C = a.channels;
    const int c = channels[i];
    const int B = a.bottleneck;
    const int b = sliced_bottleneck(a, c);
    const int I = a.input_size;
    const int i_new = i == 0 ? a.input_size : channels[i - 1];
    const int H = a.head_size;
    const int h = i + 1 < arrays.size() ? channels[i + 1] : a.head_size;
    const int cs = a.condition_size;
    const int O = a.head1x1.out_channels;
    // The head rechannel reads the head 1x1's outputs when it is active, else the bottleneck
    // outputs; the head 1x1's out_channels are never cut.
    const int head_rows_full = a.head1x1.active ? O : B;
    const int head_rows_kept = a.head1x1.active ? O : b;

    copy_sliced_conv1x1(cursor, I, C, i_new, c, false, out);  // rechannel

    // Blocks are visited in the order their values lie in the full list; any change to this order
    // misaligns every later read.
    for (std::size_t layer = 0; layer < a.dilations.size(); ++layer) {
      // A gated or blended layer keeps the first 2b of its 2B rows as one
      // range, not the first b rows of each half.
      const bool doubled = a.gating_modes[layer] != GatingMode::NONE;
      const int R = doubled ? 2 * B : B;
      // With B = 8 and b = 3, a gated layer reads 16 rows and keeps rows 0 to 5.
      const int r = doubled ? 2 * b : b;
      copy_sliced_conv1d(cursor, C, R, a.kernel_sizes[layer], c, r, out);
      // The condition side is never cut, so all cs columns stay.
      copy_sliced_conv1x1(cursor, cs, R, cs, r, false, out);  // input mixin
      if (a.layer1x1.active) copy_sliced_conv1x1(cursor, B, C, b, c, true, out);
      // Rows stay at O; only the bottleneck columns are cut.
      if (a.head1x1.active) copy_sliced_conv1x1(cursor, B, O, b, O, true, out);
      if (a.conv_pre_film.active) copy_sliced_film(cursor, a.conv_pre_film, cs, C, c, out);
      if (a.conv_post_film.active) copy_sliced_film(cursor, a.conv_post_film, cs, R, r, out);
      if (a.input_mixin_pre_film.active) copy_sliced_film(cursor, a.input_mixin_pre_film, cs, cs, cs, out);
      if (a.input_mixin_post_film.active) copy_sliced_film(cursor, a.input_mixin_post_film, cs, R, r, out);
      if (a.activation_pre_film.active) copy_sliced_film(cursor, a.activation_pre_film, cs, R, r, out);
      // Applies after the activation, where the width is B rather than R.
      if (a.activation_post_film.active) copy_sliced_film(cursor, a.activation_post_film, cs, B, b, out);
      if (a.layer1x1_post_film.active && a.layer1x1.active)
        copy_sliced_film(cursor, a.layer1x1_post_film, cs, C, c, out);
      if (a.head1x1_post_film.active && a.head1x1.active) copy_sliced_film(cursor, a.head1x1_post_film, cs, O, O, out);
    }

    // Columns are the head 1x1 outputs or the bottleneck; rows are cut to the next array's
    // channels or, for the last array, kept at the full head size.
    copy_sliced_conv1x1(cursor, head_rows_full, H, head_rows_kept, h, a.head_bias, out);  // head rechannel
  }

  // One head_scale value follows the last array; it is read and kept as is.
  out.push_back(cursor.next());  // head_scale
  return out;
}

}  // namespace amp::slimmable_wavenet
