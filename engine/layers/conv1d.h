#pragma once

#include <vector>

#include <Eigen/Dense>

#include "engine/layers/ring_buffer.h"
#include "engine/weight_cursor.h"

namespace amp {

// Causal, dilated, optionally grouped 1-D convolution over blocks of frames
// (rows are channels, columns are frames). It keeps its own input history, so
// a signal cut into blocks of any size (each at most the last
// set_max_buffer_size) convolves exactly like one long signal.
//
// Tap k multiplies the input (kernel_size - 1 - k) x dilation frames in the
// past: the last tap sees the current frame. When groups == in_channels ==
// out_channels the layer is depthwise and keeps one weight per channel and tap.
class Conv1D {
 public:
  // Checks the group divisibility, chooses the mode and zeroes every weight
  // and the bias. Leaves the history and the output block alone. Refuses
  // groups below 1, negative channel counts, kernel_size below 1 and a negative
  // dilation (std::runtime_error), which would divide by zero or index out of
  // range later.
  void set_size(int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups);
  // The checks of set_size alone, in the same order and with the same texts,
  // allocating nothing: a model runs them for all its layers before it builds
  // any. The channel counts are wide so that a doubled count cannot overflow.
  static void check_size(long long in_channels, long long out_channels, int kernel_size, int dilation, int groups);
  // Reads the weights (tap index fastest inside each output row and input
  // column, group by group), then the biases.
  void set_weights(WeightCursor& weights);
  // Note the argument order: dilation before bias, unlike set_size.
  void set_size_and_weights(int in_channels, int out_channels, int kernel_size, int dilation, bool bias, int groups,
                            WeightCursor& weights);
  // Sizes and clears the history and the output block.
  void set_max_buffer_size(int max_frames);

  // input: in_channels rows; its first num_frames columns are the new frames
  // (0 <= num_frames <= the last set_max_buffer_size). The result is in the
  // first num_frames columns of get_output(). Allocates nothing.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

  const Eigen::MatrixXf& get_output() const { return output_; }
  Eigen::MatrixXf& get_output() { return output_; }

  int get_in_channels() const;
  int get_out_channels() const;
  int get_kernel_size() const;
  int get_dilation() const { return dilation_; }
  int get_groups() const { return groups_; }
  bool is_depthwise() const { return depthwise_; }
  bool has_bias() const { return bias_.size() > 0; }
  int get_max_frames() const { return history_.get_max_frames(); }

  const std::vector<Eigen::MatrixXf>& get_weights() const { return weights_; }
  const std::vector<Eigen::VectorXf>& get_depthwise_weights() const { return depthwise_weights_; }
  const Eigen::VectorXf& get_bias() const { return bias_; }
  const RingBuffer& get_history() const { return history_; }

 private:
  std::vector<Eigen::MatrixXf> weights_;
  std::vector<Eigen::VectorXf> depthwise_weights_;
  bool depthwise_ = false;
  int channels_ = 0;
  Eigen::VectorXf bias_;
  int dilation_ = 1;
  int groups_ = 1;
  RingBuffer history_;
  Eigen::MatrixXf output_;
};

}  // namespace amp
