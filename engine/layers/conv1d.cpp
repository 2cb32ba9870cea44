/*
 * Implements the causal convolution in a fixed order of calls. check_size validates the shape,
 * set_size picks depthwise storage (one vector per tap) or dense storage (one out x in matrix per
 * tap) and zeroes it, and set_weights fills it from the cursor. set_max_buffer_size must follow:
 * it sizes the history with a lookback of (kernel_size - 1) x dilation and the output block, and
 * until then process returns at once because the history's maximum is 0. process writes the block
 * into the history, adds each tap's weights times its delayed view, adds the bias and only then
 * advances the history.
 */
#include "engine/layers/conv1d.h"

#include <stdexcept>
#include <string>

#include "engine/layers/block_product.h"

namespace amp {

void Conv1D::check_size(long long in_channels, long long out_channels, int kernel_size, int dilation, int groups) {
  // The divisibility checks below divide by groups, so this one comes first.
  if (groups < 1) throw std::runtime_error("numGroups (" + std::to_string(groups) + ") must be >= 1");
  // With in_channels 6 and groups 4, 6 % 4 = 2, so the shape is refused.
  if (in_channels % groups != 0)
    throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  if (out_channels % groups != 0)
    throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups (" +
                             std::to_string(groups) + ")");
  // Sizes that would make process index outside its buffers. A channel count
  // of 0 only makes empty matrices and is left to the owning model to refuse.
  if (in_channels < 0)
    throw std::runtime_error("Conv1D: in_channels (" + std::to_string(in_channels) + ") must not be negative");
  if (out_channels < 0)
    throw std::runtime_error("Conv1D: out_channels (" + std::to_string(out_channels) + ") must not be negative");
  if (kernel_size < 1)
    throw std::runtime_error("Conv1D: kernel_size (" + std::to_string(kernel_size) + ") must be >= 1");
  if (dilation < 0) throw std::runtime_error("Conv1D: dilation (" + std::to_string(dilation) + ") must be >= 0");
}

void Conv1D::set_size(int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups) {
  check_size(in_channels, out_channels, kernel_size, dilation, groups);

  groups_ = groups;
  dilation_ = dilation;
  if (groups == in_channels && in_channels == out_channels) {
    depthwise_ = true;
    channels_ = in_channels;
    depthwise_weights_.assign(kernel_size, Eigen::VectorXf::Zero(channels_));
    weights_.clear();
  } else {
    depthwise_ = false;
    channels_ = 0;
    // Grouped layers still store the full out x in matrix. Entries outside the diagonal group
    // blocks stay zero, so process needs no group logic.
    weights_.assign(kernel_size, Eigen::MatrixXf::Zero(out_channels, in_channels));
    depthwise_weights_.clear();
  }
  if (bias)
    bias_.setZero(out_channels);
  else
    bias_.resize(0);
}

void Conv1D::set_weights(WeightCursor& weights) {
  const int kernel_size = get_kernel_size();
  if (depthwise_) {
    for (int c = 0; c < channels_; ++c)
      for (int k = 0; k < kernel_size; ++k) depthwise_weights_[k](c) = weights.next();
  } else if (!weights_.empty()) {
    // o and i are the rows and columns per group. With in 4, out 6 and groups 2, o = 3 and i = 2,
    // and group 1's first weight for tap k lands at (3, 2) of weights_[k].
    const int o = static_cast<int>(weights_[0].rows()) / groups_;
    const int i = static_cast<int>(weights_[0].cols()) / groups_;
    for (int g = 0; g < groups_; ++g)
      for (int r = 0; r < o; ++r)
        for (int j = 0; j < i; ++j)
          for (int k = 0; k < kernel_size; ++k) weights_[k](g * o + r, g * i + j) = weights.next();
  }
  // Biases come after all weights; an empty bias consumes nothing.
  for (Eigen::Index b = 0; b < bias_.size(); ++b) bias_(b) = weights.next();
}

void Conv1D::set_size_and_weights(int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                                  int groups, WeightCursor& weights) {
  set_size(in_channels, out_channels, kernel_size, bias, dilation, groups);
  set_weights(weights);
}

void Conv1D::set_max_buffer_size(int max_frames) {
  const int kernel_size = get_kernel_size();
  // Kernel 3 with dilation 2 keeps 4 past frames; the guard gives 0 when no set_size has run.
  history_.set_lookback(kernel_size > 0 ? (kernel_size - 1) * dilation_ : 0);
  history_.reset(get_in_channels(), max_frames);
  output_.setZero(get_out_channels(), std::max(0, max_frames));
}

void Conv1D::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames) {
  // Blocks outside the announced maximum would write past the history and the
  // output block; they are ignored rather than corrupting memory.
  if (num_frames <= 0 || num_frames > history_.get_max_frames()) return;
  history_.write(input, num_frames);
  auto out = output_.leftCols(num_frames);
  // Cleared first because every tap adds into it.
  out.setZero();
  const int kernel_size = get_kernel_size();
  for (int k = 0; k < kernel_size; ++k) {
    // With kernel 3 and dilation 2, tap 0 reads 4 frames back, tap 1 two back, and tap 2 the
    // current frames just written.
    const auto view = history_.read(num_frames, (kernel_size - 1 - k) * dilation_);
    if (depthwise_)
      out.noalias() += depthwise_weights_[k].asDiagonal() * view;
    else
      accumulate_product(out, weights_[k], view, num_frames);
  }
  if (bias_.size() > 0) out.colwise() += bias_;
  // Advancing only after all taps have read keeps the current block at the write position for
  // them; the next block then sees it as history.
  history_.advance(num_frames);
}

int Conv1D::get_in_channels() const {
  if (depthwise_) return channels_;
  return weights_.empty() ? 0 : static_cast<int>(weights_[0].cols());
}

int Conv1D::get_out_channels() const {
  if (depthwise_) return channels_;
  return weights_.empty() ? 0 : static_cast<int>(weights_[0].rows());
}

int Conv1D::get_kernel_size() const {
  return depthwise_ ? static_cast<int>(depthwise_weights_.size()) : static_cast<int>(weights_.size());
}

}  // namespace amp
