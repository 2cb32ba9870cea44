/*
 * Implements the pointwise convolution. The constructor checks the shape and zeroes depthwise or
 * dense weights, set_weights fills them group by group and then the bias, and set_max_buffer_size
 * sizes the output block. process needs that block first: until it has columns, process returns
 * without writing.
 */
#include "engine/layers/conv1x1.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/layers/block_product.h"

namespace amp {

void Conv1x1::check_size(long long in_channels, long long out_channels, int groups) {
  // The divisibility checks below divide by groups, so this one comes first.
  if (groups < 1) throw std::runtime_error("numGroups (" + std::to_string(groups) + ") must be >= 1");
  if (in_channels % groups != 0)
    throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  if (out_channels % groups != 0)
    throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  if (in_channels < 0)
    throw std::runtime_error("Conv1x1: in_channels (" + std::to_string(in_channels) + ") must not be negative");
  if (out_channels < 0)
    throw std::runtime_error("Conv1x1: out_channels (" + std::to_string(out_channels) + ") must not be negative");
}

Conv1x1::Conv1x1(int in_channels, int out_channels, bool bias, int groups) {
  check_size(in_channels, out_channels, groups);

  groups_ = groups;
  do_bias_ = bias;
  if (groups == in_channels && in_channels == out_channels) {
    depthwise_ = true;
    channels_ = in_channels;
    depthwise_weight_.setZero(channels_);
  } else {
    depthwise_ = false;
    channels_ = 0;
    weight_.setZero(out_channels, in_channels);
  }
  // With no bias the vector stays empty, and do_bias_ keeps set_weights and process from touching
  // it.
  if (bias) bias_.setZero(out_channels);
}

void Conv1x1::set_weights(WeightCursor& weights) {
  if (depthwise_) {
    for (int c = 0; c < channels_; ++c) depthwise_weight_(c) = weights.next();
  } else if (weight_.size() > 0) {
    const int o = static_cast<int>(weight_.rows()) / groups_;
    // With in 6, out 4 and groups 2, o = 2 and i = 3: each group fills a 2 x 3 block on the
    // diagonal, and the other entries stay zero.
    const int i = static_cast<int>(weight_.cols()) / groups_;
    for (int g = 0; g < groups_; ++g)
      for (int r = 0; r < o; ++r)
        for (int j = 0; j < i; ++j) weight_(g * o + r, g * i + j) = weights.next();
  }
  if (do_bias_)
    for (Eigen::Index b = 0; b < bias_.size(); ++b) bias_(b) = weights.next();
}

void Conv1x1::set_max_buffer_size(int max_frames) { output_.resize(get_out_channels(), std::max(0, max_frames)); }

void Conv1x1::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) {
  // Blocks beyond the output block are ignored rather than written past it.
  if (num_frames <= 0 || num_frames > output_.cols()) return;
  auto out = output_.leftCols(num_frames);
  if (depthwise_)
    out.noalias() = depthwise_weight_.asDiagonal() * input.leftCols(num_frames);
  else
    assign_product(out, weight_, input, num_frames);
  if (do_bias_) out.colwise() += bias_;
}

}  // namespace amp
