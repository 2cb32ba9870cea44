#pragma once

#include <memory>
#include <optional>

#include <Eigen/Dense>

#include "engine/activations.h"
#include "engine/layers/conv1d.h"
#include "engine/layers/conv1x1.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/weight_cursor.h"

namespace amp::wavenet {

// What a part of the model will cost, worked out from its parameters before
// anything is built. Counted in double, so no size a document gives can
// overflow it.
struct Footprint {
  double weights = 0.0;         // values read from the weight list
  double stored_values = 0.0;   // weight and bias values kept (grouped matrices whole, zero blocks included)
  double history_values = 0.0;  // history kept beyond the block: input rows x 2 x lookback per convolution
  double block_rows = 0.0;      // rows of the buffers sized by the maximum block (one value per frame each)

  Footprint& operator+=(const Footprint& other);
};

// The footprints of the two convolutions, in the layout their set_weights read.
Footprint conv1d_footprint(double in_channels, double out_channels, double kernel_size, double dilation, double groups,
                           bool bias);
Footprint conv1x1_footprint(double in_channels, double out_channels, double groups, bool bias);

// Parameters of one layer: the array's shared settings plus the i-th entry of
// each per-layer list.
struct LayerParams {
  int condition_size = 1;
  int channels = 1;
  int bottleneck = 1;
  int kernel_size = 1;
  int dilation = 1;
  activations::ActivationConfig activation;
  GatingMode gating_mode = NONE;
  int groups_input = 1;
  int groups_input_mixin = 1;
  Layer1x1Params layer1x1;
  Head1x1Params head1x1;
  activations::ActivationConfig secondary_activation;
  FiLMParams conv_pre_film;
  FiLMParams conv_post_film;
  FiLMParams input_mixin_pre_film;
  FiLMParams input_mixin_post_film;
  FiLMParams activation_pre_film;
  FiLMParams activation_post_film;
  FiLMParams layer1x1_post_film;
  FiLMParams head1x1_post_film;

  // Layer i of a layer array.
  static LayerParams from_array(const LayerArrayParams& array, int layer_index);
};

// Feature-wise modulation: a 1x1 convolution of the condition gives per-frame
// scales (rows 0..dim-1) and, with shift, per-frame shifts (rows dim..2dim-1).
class FiLM {
 public:
  FiLM(int condition_size, int dim, bool shift, int groups);

  void set_max_buffer_size(int frames);
  void set_weights(WeightCursor& weights);
  // output = input * scale (+ shift), first `frames` columns; input has dim rows.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
               int frames);
  // process, then copy the result back into matrix.
  void process_in_place(Eigen::Ref<Eigen::MatrixXf> matrix, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                        int frames);

  const Eigen::MatrixXf& get_output() const { return output_; }
  int get_dim() const { return dim_; }
  bool has_shift() const { return shift_; }

 private:
  Conv1x1 conv_;
  Eigen::MatrixXf output_;
  bool shift_;
  int dim_;
};

// output = primary(top half) * secondary(bottom half), column by column.
// The output may be the top half of the input itself.
class GatingActivation {
 public:
  GatingActivation(std::shared_ptr<activations::Activation> primary, std::shared_ptr<activations::Activation> secondary,
                   int channels);
  void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);

 private:
  std::shared_ptr<activations::Activation> primary_;
  std::shared_ptr<activations::Activation> secondary_;
  int channels_;
  Eigen::MatrixXf first_;
  Eigen::MatrixXf second_;
};

// output = a * primary(top) + (1 - a) * top, a = secondary(bottom half),
// column by column. The output may be the top half of the input itself.
class BlendingActivation {
 public:
  BlendingActivation(std::shared_ptr<activations::Activation> primary,
                     std::shared_ptr<activations::Activation> secondary, int channels);
  void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);

 private:
  std::shared_ptr<activations::Activation> primary_;
  std::shared_ptr<activations::Activation> secondary_;
  int channels_;
  Eigen::MatrixXf raw_;
  Eigen::MatrixXf activated_;
  Eigen::MatrixXf blend_;
};

// One residual layer. C = channels, B = bottleneck, S = condition_size,
// G = 2B in GATED and BLENDED mode, else B.
//
// Without layer1x1 (which requires B == C) the layer behaves as if its 1x1
// convolution were the identity: output = input + A, so the activated signal
// still feeds the next layer and the stack stays a residual stack.
class Layer {
 public:
  // Runs check_params first, so a failed layer allocates nothing.
  explicit Layer(const LayerParams& params);

  // Every check of the construction, in its order and with its texts, without
  // allocating anything.
  static void check_params(const LayerParams& params);
  // The layer's cost, following set_weights for the weights. Valid for
  // parameters that pass check_params.
  static Footprint footprint(const LayerParams& params);

  void set_max_buffer_size(int frames);
  void set_weights(WeightCursor& weights);
  // input: C rows, condition: S rows, 0 <= frames <= the last maximum.
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
               int frames);

  const Eigen::MatrixXf& get_output() const { return output_; }
  // z (NONE mode without head1x1), else head_output.
  const Eigen::MatrixXf& get_head_output() const { return head_from_z_ ? z_ : head_output_; }
  int get_head_rows() const;

  int get_channels() const { return conv_.get_in_channels(); }
  int get_kernel_size() const { return conv_.get_kernel_size(); }
  int get_dilation() const { return conv_.get_dilation(); }
  const Conv1D& get_conv() const { return conv_; }

 private:
  Conv1D conv_;
  Conv1x1 input_mixin_;
  std::unique_ptr<Conv1x1> layer1x1_;
  std::unique_ptr<Conv1x1> head1x1_;
  Eigen::MatrixXf z_;
  Eigen::MatrixXf output_;
  Eigen::MatrixXf head_output_;
  std::shared_ptr<activations::Activation> activation_;
  GatingMode gating_mode_;
  int bottleneck_;
  int channels_;
  bool head_from_z_;
  std::unique_ptr<GatingActivation> gating_activation_;
  std::unique_ptr<BlendingActivation> blending_activation_;
  std::unique_ptr<FiLM> conv_pre_film_;
  std::unique_ptr<FiLM> conv_post_film_;
  std::unique_ptr<FiLM> input_mixin_pre_film_;
  std::unique_ptr<FiLM> input_mixin_post_film_;
  std::unique_ptr<FiLM> activation_pre_film_;
  std::unique_ptr<FiLM> activation_post_film_;
  std::unique_ptr<FiLM> layer1x1_post_film_;
  std::unique_ptr<FiLM> head1x1_post_film_;
};

}  // namespace amp::wavenet
