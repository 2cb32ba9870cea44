/*
 * Builds and runs a stack of dilated kernel-2 convolution blocks followed by a dense head, all
 * filled from one weight list in a fixed order. checked_receptive_field runs in the Buffer base
 * initialiser, so a document with bad sizes or the wrong weight count is refused before any
 * history or layer is allocated. Each block and then the head pull their values through one
 * WeightCursor. set_max_buffer_size calls prepare to size every scratch matrix and the input
 * history, and process runs blocks of up to that many frames through process_slice, splitting
 * longer ones.
 */
#include "engine/convnet/convnet.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/layers/block_product.h"

namespace amp::convnet {

namespace {

const char* const kWeightsExhausted = "ConvNet weight list ended before the head bias";
// Raised both when the up-front count is below the list's length and when the cursor has values
// left after the head.
const char* const kWeightsLeftOver = "Didn't touch all the weights when initializing ConvNet";

// Checks every size the document controls before the input history (sized by
// the largest dilation) or any layer is allocated; returns that dilation.
int checked_receptive_field(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                            bool batchnorm, int groups, const std::vector<float>& weights) {
  if (in_channels < 1 || out_channels < 1) throw std::runtime_error("Channel counts must be positive");
  if (channels < 1) throw std::runtime_error("ConvNet: \"channels\" must be at least 1");
  if (groups < 1) throw std::runtime_error("ConvNet: \"groups\" must be at least 1");
  if (dilations.empty()) throw std::runtime_error("ConvNet: \"dilations\" must not be empty");
  for (const int d : dilations)
    if (d < 0) throw std::runtime_error("ConvNet: \"dilations\" must not be negative");

  // The group divisibility is the first block's convolution's own check; the
  // count below assumes it holds.
  if (in_channels % groups == 0 && channels % groups == 0) {
    // Example: one input and output, 2 channels, dilations {1, 2}, no batch norm, one group: block
    // 0 needs 2*2*1 + 2 = 6, block 1 needs 2*2*2 + 2 = 10, the head 2 + 1 = 3, so the list must
    // hold exactly 19 values.
    const double needed =
        ConvNet::required_weight_count(in_channels, out_channels, channels, dilations, batchnorm, groups);
    if (needed < static_cast<double>(weights.size())) throw std::runtime_error(kWeightsLeftOver);
    if (needed > static_cast<double>(weights.size())) {
      std::ostringstream message;
      // Fixed notation with zero precision prints the double count as a whole number rather than
      // in exponent form.
      message << "ConvNet: the weight list has " << weights.size() << " values but the configuration needs "
              << std::fixed << std::setprecision(0) << needed;
      throw std::runtime_error(message.str());
    }
  }

  // The largest dilation becomes the Buffer's receptive field; the list was checked non-empty
  // above, so max_element points at a value.
  const int largest = *std::max_element(dilations.begin(), dilations.end());
  // Model input history (32 x the receptive field per input channel) plus the
  // lookback each block's convolution keeps for its input channels.
  double history = static_cast<double>(in_channels) * input_buffer_safety_factor * largest;
  // Example: one input channel, 16 channels, dilations {1, 2}: 1*32*2 = 64, plus 2*1*1 = 2 for
  // block 0 and 2*16*2 = 64 for block 1, giving 130 values.
  for (size_t i = 0; i < dilations.size(); ++i)
    history += 2.0 * static_cast<double>(i == 0 ? in_channels : channels) * dilations[i];
  // The sum is kept in double so huge channel counts or dilations cannot overflow before this
  // comparison.
  if (history > static_cast<double>(max_history_values))
    throw std::runtime_error("ConvNet: \"dilations\" too large: the convolution histories would exceed " +
                             std::to_string(max_history_values) + " values");
  return largest;
}

}  // namespace

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double expected_sample_rate) {
  auto model = std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                         expected_sample_rate, groups);
  weights.clear();
  weights.shrink_to_fit();
  return model;
}

// Folds the statistics into y = x * scale + offset, equal to weight * (x - mean) / sqrt(var + eps)
// + bias. Example: weight 2, var 3, eps 1, mean 0.5, bias 1 give scale 2 / 2 = 1 and offset 1 -
// 0.5 = 0.5.
BatchNorm::BatchNorm(int dim, WeightCursor& weights) {
  Eigen::VectorXf running_mean(dim), running_var(dim), weight(dim), bias(dim);
  for (int c = 0; c < dim; ++c) running_mean(c) = weights.next();
  for (int c = 0; c < dim; ++c) running_var(c) = weights.next();
  for (int c = 0; c < dim; ++c) weight(c) = weights.next();
  for (int c = 0; c < dim; ++c) bias(c) = weights.next();
  // A single eps follows all four per-channel arrays and serves every channel.
  const float eps = weights.next();
  scale.resize(dim);
  offset.resize(dim);
  for (int c = 0; c < dim; ++c) {
    scale(c) = weight(c) / std::sqrt(eps + running_var(c));
    offset(c) = bias(c) - running_mean(c) * scale(c);
  }
}

// Only the first num_frames columns change; later columns keep what they held.
void BatchNorm::process(Eigen::MatrixXf& x, int num_frames) const {
  for (int j = 0; j < num_frames; ++j) {
    x.col(j).array() *= scale.array();
    x.col(j).array() += offset.array();
  }
}

void ConvNetBlock::set_weights(int in_channels, int out_channels, int dilation, bool with_batchnorm, int groups,
                               const activations::ActivationConfig& activation_config, WeightCursor& weights) {
  // The convolution gets its own bias only without batch norm, whose offset takes that role; this
  // matches the channels term per block in required_weight_count. The convolution reads from the
  // cursor before the batch norm does, so the list must follow that order.
  conv.set_size_and_weights(in_channels, out_channels, 2, dilation, !with_batchnorm, groups, weights);
  has_batchnorm = with_batchnorm;
  if (with_batchnorm) batchnorm = BatchNorm(out_channels, weights);
  activation = activations::get_activation(activation_config);
  // Checked here so a document naming an unknown activation fails at load rather than on the first
  // block.
  if (!activation) throw std::runtime_error("ConvNet: unknown activation");
}

void ConvNetBlock::set_max_buffer_size(int max_frames) {
  conv.set_max_buffer_size(max_frames);
  output.setZero(conv.get_out_channels(), max_frames);
}

void ConvNetBlock::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) {
  conv.process(input, num_frames);
  // Copied into the block's own matrix so batch norm and the activation work in place without
  // touching the convolution's buffer.
  output.leftCols(num_frames) = conv.get_output().leftCols(num_frames);
  if (has_batchnorm) batchnorm.process(output, num_frames);
  // A view of the first num_frames columns; column-major columns are contiguous, which the true
  // inner-panel flag states.
  activation->apply(
      Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>(output, 0, 0, output.rows(), num_frames));
}

// Reads the weight matrix row by row (all channels for output 0, then output 1, and so on), then
// out_channels biases, the last values in the list.
ConvNetHead::ConvNetHead(int channels, int out_channels, WeightCursor& weights) {
  weight.resize(out_channels, channels);
  for (int o = 0; o < out_channels; ++o)
    for (int c = 0; c < channels; ++c) weight(o, c) = weights.next();
  bias.resize(out_channels);
  for (int o = 0; o < out_channels; ++o) bias(o) = weights.next();
}

void ConvNetHead::process(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int first_column,
                          int end_column) const {
  const int frames = end_column - first_column;
  assign_product(output, weight, input.middleCols(first_column, frames), frames);
  output.leftCols(frames).colwise() += bias;
}

// Per block: 2 * channels * in / groups kernel weights, plus channels biases or, with batch norm,
// four statistics per channel and one eps; then the head's out_channels x channels matrix and its
// biases.
double ConvNet::required_weight_count(int in_channels, int out_channels, int channels,
                                      const std::vector<int>& dilations, bool batchnorm, int groups) {
  double count = 0.0;
  for (size_t i = 0; i < dilations.size(); ++i) {
    const double in = i == 0 ? in_channels : channels;
    count += 2.0 * channels * in / groups;
    count += batchnorm ? 4.0 * channels + 1.0 : static_cast<double>(channels);
  }
  return count + static_cast<double>(out_channels) * channels + out_channels;
}

ConvNet::ConvNet(int in_channels_, int out_channels_, int channels, std::vector<int> dilations, bool batchnorm,
                 activations::ActivationConfig activation, std::vector<float>& weights, double expected_sample_rate_,
                 int groups)
    : Buffer(in_channels_, out_channels_,
             checked_receptive_field(in_channels_, out_channels_, channels, dilations, batchnorm, groups, weights),
             expected_sample_rate_) {
  WeightCursor cursor(weights, kWeightsExhausted);
  blocks.resize(dilations.size());
  // The first block reads the model's input channels, every later block the previous block's
  // channels.
  for (size_t i = 0; i < dilations.size(); ++i)
    blocks[i].set_weights(i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, groups, activation,
                          cursor);
  head = ConvNetHead(channels, out_channels, cursor);
  // Any value left after the head means the list does not fit this configuration.
  if (!cursor.at_end()) throw std::runtime_error(kWeightsLeftOver);

  // Warm-up is one frame plus every dilation: dilations {1, 2, 4, 8} give 16. The sum is taken in
  // long long, and the history limit keeps it within int.
  long long warm = 1;
  for (const int d : dilations) warm += d;
  prewarm_sample_count = static_cast<int>(warm);  // bounded by the history limit

  // Sized once so process can point these at slice starts without allocating.
  input_slices.resize(static_cast<size_t>(in_channels));
  output_slices.resize(static_cast<size_t>(out_channels));
  // Usable before any size is announced: blocks then run one frame at a time.
  prepare(1);
}

void ConvNet::set_max_buffer_size(int max_frames) {
  DSP::set_max_buffer_size(max_frames);
  // Clamped so a zero or negative size still leaves one-frame buffers and a positive slice length.
  prepare(std::max(max_frames, 1));
}

void ConvNet::prepare(int max_frames) {
  for (auto& block : blocks) block.set_max_buffer_size(max_frames);
  block_input.setZero(in_channels, max_frames);
  head_output.setZero(out_channels, max_frames);

  reserve_input_history(max_frames);
  // process hands process_slice at most this many frames, so no buffer sized above is outgrown.
  prepared_frames = max_frames;
}

void ConvNet::process(double** input, double** output, int num_frames) {
  if (num_frames <= 0) return;
  if (num_frames <= prepared_frames) {
    process_slice(input, output, num_frames);
    return;
  }
  // In place, slice k writes only frames that no later slice reads.
  for (int start = 0; start < num_frames; start += prepared_frames) {
    // Example: prepared_frames 64 and num_frames 150 give slices of 64, 64 and 22 frames.
    const int n = std::min(prepared_frames, num_frames - start);
    for (int c = 0; c < in_channels; ++c) input_slices[c] = input[c] + start;
    for (int c = 0; c < out_channels; ++c) output_slices[c] = output[c] + start;
    process_slice(input_slices.data(), output_slices.data(), n);
  }
}

void ConvNet::process_slice(double** input, double** output, int n) {
  // Writes the slice into the history first; the offset is read only afterwards because this call
  // may rewind the history and move it.
  update_input_buffers(input, n);
  const int offset = input_buffer_offset;
  for (int c = 0; c < in_channels; ++c) {
    const float* history = input_buffers[c].data() + offset;
    for (int k = 0; k < n; ++k) block_input(c, k) = history[k];
  }

  blocks.front().process(block_input.leftCols(n), n);
  // Each block reads the previous block's output matrix, so the blocks must run in order.
  for (size_t i = 1; i < blocks.size(); ++i) blocks[i].process(blocks[i - 1].output.leftCols(n), n);

  head.process(blocks.back().output, head_output, 0, n);
  // The network computes in float; the caller's buffers take doubles.
  for (int o = 0; o < out_channels; ++o)
    for (int k = 0; k < n; ++k) output[o][k] = static_cast<double>(head_output(o, k));
  // Moves the write position past this slice so the next slice lands after it.
  advance_input_buffer(n);
}

}  // namespace amp::convnet
