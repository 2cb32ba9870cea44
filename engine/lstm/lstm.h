#pragma once

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/lstm/lstm_cell_kernel_set.h"
#include "engine/model_config.h"
#include "engine/weight_cursor.h"

namespace amp::lstm {

struct LSTMConfig : ModelConfig {
  int num_layers = 0;
  int input_size = 0;
  int hidden_size = 0;
  int in_channels = 1;
  int out_channels = 1;

  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// Reads "num_layers", "input_size", "hidden_size" (required) and
// "in_channels", "out_channels" (default 1).
std::unique_ptr<ModelConfig> create_lstm_config(const nlohmann::json& config, double expected_sample_rate);

// One LSTM layer stepped one frame at a time. Gate rows are ordered input,
// forget, cell candidate, output; the hidden state lives behind the input in
// one vector so each step is a single matrix-vector product.
class LSTMCell {
 public:
  // Reads, in order: the 4H x (I + H) weight matrix row by row, 4H biases,
  // H initial hidden values and H initial cell values.
  LSTMCell(int input_size, int hidden_size, WeightCursor& weights);

  void process(const float* input);
  const float* hidden_state() const { return input_and_hidden.data() + input_size; }
  int get_hidden_size() const { return hidden_size; }

 private:
  int input_size;
  int hidden_size;
  Eigen::MatrixXf weight;
  Eigen::VectorXf bias;
  Eigen::VectorXf input_and_hidden;
  Eigen::VectorXf gates;
  Eigen::VectorXf cell_state;
  // For the common sizes: the weights column after column and the fixed-size
  // steps (exact and fast tanh); empty and null for any other size.
  std::vector<float> columns;
  CellKernel exact_kernel = nullptr;
  CellKernel fast_kernel = nullptr;
};

class LSTM : public DSP {
 public:
  LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size, std::vector<float>& weights,
       double expected_sample_rate);
  ~LSTM() override = default;

  void process(double** input, double** output, int num_frames) override;
  int prewarm_samples() override;

  // Number of weights a configuration reads; double so that absurd sizes
  // compare as "too many" instead of overflowing.
  static double required_weight_count(int num_layers, int input_size, int hidden_size, int out_channels);

 private:
  void process_sample();

  Eigen::MatrixXf head_weight;
  Eigen::VectorXf head_bias;
  std::vector<LSTMCell> cells;
  Eigen::VectorXf input_vector;
  Eigen::VectorXf output_vector;
};

}  // namespace amp::lstm
