#pragma once

#include <Eigen/Dense>

#include "engine/weight_cursor.h"

namespace amp {

// Pointwise (kernel size 1) convolution, optionally grouped; no history.
// When groups == in_channels == out_channels it is depthwise: one weight per
// channel, applied element-wise.
class Conv1x1 {
 public:
  // Checks group divisibility (and refuses groups below 1 and negative channel counts
  // with std::runtime_error); zero weights and bias; empty output.
  Conv1x1(int in_channels, int out_channels, bool bias, int groups);
  // The constructor's checks alone, in the same order and with the same texts,
  // allocating nothing. The channel counts are wide so that a doubled count
  // cannot overflow.
  static void check_size(long long in_channels, long long out_channels, int groups);

  void set_weights(WeightCursor& weights);
  // Output block out_channels x max_frames; its contents are not cleared.
  void set_max_buffer_size(int max_frames);

  // input: in_channels rows and at least num_frames columns; a view with a
  // column stride larger than its row count (rows of a taller matrix) is
  // accepted. The first num_frames output columns are overwritten.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

  const Eigen::MatrixXf& get_output() const { return output_; }
  Eigen::MatrixXf& get_output() { return output_; }

  int get_in_channels() const { return depthwise_ ? channels_ : static_cast<int>(weight_.cols()); }
  int get_out_channels() const { return depthwise_ ? channels_ : static_cast<int>(weight_.rows()); }
  int get_groups() const { return groups_; }
  bool is_depthwise() const { return depthwise_; }
  bool has_bias() const { return do_bias_; }

  const Eigen::MatrixXf& get_weight() const { return weight_; }
  const Eigen::VectorXf& get_depthwise_weight() const { return depthwise_weight_; }
  const Eigen::VectorXf& get_bias() const { return bias_; }

 private:
  Eigen::MatrixXf weight_;
  Eigen::VectorXf depthwise_weight_;
  bool depthwise_ = false;
  int channels_ = 0;
  Eigen::VectorXf bias_;
  int groups_ = 1;
  Eigen::MatrixXf output_;
  bool do_bias_ = false;
};

}  // namespace amp
