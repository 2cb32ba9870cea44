#pragma once

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "engine/activations.h"
#include "engine/dsp.h"
#include "engine/layers/conv1d.h"
#include "engine/model_config.h"
#include "engine/weight_cursor.h"

namespace amp::convnet {

// The convolution histories (model input history plus each block's lookback)
// may hold at most this many values: dilations take no weights, so without a
// limit one number in a document could ask for any amount of memory.
inline constexpr long long max_history_values = 67108864;

struct ConvNetConfig : ModelConfig {
  int channels = 0;
  std::vector<int> dilations;
  bool batchnorm = false;
  activations::ActivationConfig activation;
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;

  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

std::unique_ptr<ModelConfig> create_convnet_config(const nlohmann::json& config, double expected_sample_rate);

// Batch normalisation folded into one scale and one offset per channel.
class BatchNorm {
 public:
  BatchNorm() = default;
  // Reads running mean, running variance, weight, bias (dim values each), eps.
  BatchNorm(int dim, WeightCursor& weights);
  void process(Eigen::MatrixXf& x, int num_frames) const;

  Eigen::VectorXf scale;
  Eigen::VectorXf offset;
};

// Kernel-2 dilated convolution, optional batch norm, activation.
class ConvNetBlock {
 public:
  void set_weights(int in_channels, int out_channels, int dilation, bool batchnorm, int groups,
                   const activations::ActivationConfig& activation, WeightCursor& weights);
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
  void set_max_buffer_size(int max_frames);
  int get_out_channels() const { return conv.get_out_channels(); }

  Conv1D conv;
  BatchNorm batchnorm;
  bool has_batchnorm = false;
  std::shared_ptr<activations::Activation> activation;
  Eigen::MatrixXf output;
};

class ConvNetHead {
 public:
  ConvNetHead() = default;
  ConvNetHead(int channels, int out_channels, WeightCursor& weights);
  // output's first (end_column - first_column) columns = weight x those input
  // columns + bias.
  void process(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int first_column, int end_column) const;

  Eigen::MatrixXf weight;
  Eigen::VectorXf bias;
};

class ConvNet : public Buffer {
 public:
  ConvNet(int in_channels, int out_channels, int channels, std::vector<int> dilations, bool batchnorm,
          activations::ActivationConfig activation, std::vector<float>& weights, double expected_sample_rate,
          int groups = 1);
  ~ConvNet() override = default;

  // Blocks longer than the announced maximum are run in slices of that size.
  void process(double** input, double** output, int num_frames) override;
  int prewarm_samples() override { return prewarm_sample_count; }
  // Sizes every work buffer (and the input history) for blocks of up to
  // max_frames and clears the blocks' convolution histories.
  void set_max_buffer_size(int max_frames) override;

  // Number of weights a configuration reads; double so that absurd sizes
  // compare as "too many" instead of overflowing.
  static double required_weight_count(int in_channels, int out_channels, int channels,
                                      const std::vector<int>& dilations, bool batchnorm, int groups);

 private:
  void prepare(int max_frames);
  void process_slice(double** input, double** output, int num_frames);

  std::vector<ConvNetBlock> blocks;
  Eigen::MatrixXf block_input;  // in_channels x max frames: the slice's history samples
  Eigen::MatrixXf head_output;
  ConvNetHead head;
  int prewarm_sample_count = 1;
  int prepared_frames = 0;
  std::vector<double*> input_slices;
  std::vector<double*> output_slices;
};

}  // namespace amp::convnet
