/*
 * Turns an "LSTM" configuration and a flat weight list into a stacked LSTM that runs one frame at
 * a time. The constructor checks every size and the total weight count, then a WeightCursor hands
 * out the weights in order: for each layer its gate matrix, biases, initial hidden and initial
 * cell values, and after all layers the head's weights and biases. Each frame goes through the
 * layers from first to last, and a linear head maps the last hidden state to the outputs. Each
 * cell uses a fixed-size kernel when one exists for its shape and the Eigen path otherwise, and it
 * picks exact or fast tanh at every step.
 */
#include "engine/lstm/lstm.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/activations.h"
#include "engine/json_read.h"
#include "engine/registry.h"

namespace amp::lstm {

namespace {

// This is the message the cursor raises if the list runs out before the last value is read.
const char* const kWeightsExhausted = "LSTM weight list ended before the head bias";

int read_int(const nlohmann::json& value, const char* key) { return read_int_in_range(value, "LSTM", key); }

// An absent key gives the fallback, and a present key is range-checked like any other. A
// non-object config goes through at() so it fails with the library's error instead of quietly
// taking the fallback.
int read_int_or(const nlohmann::json& config, const char* key, int fallback) {
  if (!config.is_object()) return read_int(config.at(key), key);  // the library's type error
  const auto found = config.find(key);
  return found == config.end() ? fallback : read_int(*found, key);
}

inline float sigmoid_exact(float v) { return 1.0f / (1.0f + std::exp(-v)); }
// This uses the identity sigmoid(v) = (tanh(v/2) + 1) / 2, so the fast mode needs only fast_tanh;
// at v = 0 it gives (0 + 1) / 2 = 0.5.
inline float sigmoid_fast(float v) { return (activations::fast_tanh(0.5f * v) + 1.0f) * 0.5f; }

}  // namespace

// at() throws the library's out_of_range when a required key is missing. The sample rate is not
// used while parsing.
std::unique_ptr<ModelConfig> create_lstm_config(const nlohmann::json& config, double /*expected_sample_rate*/) {
  auto out = std::make_unique<LSTMConfig>();
  out->num_layers = read_int(config.at("num_layers"), "num_layers");
  out->input_size = read_int(config.at("input_size"), "input_size");
  out->hidden_size = read_int(config.at("hidden_size"), "hidden_size");
  out->in_channels = read_int_or(config, "in_channels", 1);
  out->out_channels = read_int_or(config, "out_channels", 1);
  return out;
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double expected_sample_rate) {
  auto model = std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                      expected_sample_rate);
  // By now the LSTM has copied every value it reads into its own matrices, so releasing the list's
  // storage frees that memory for as long as the model lives.
  weights.clear();
  weights.shrink_to_fit();
  return model;
}

static const ConfigParserRegistration register_config_parser{"LSTM", create_lstm_config};

LSTMCell::LSTMCell(int input_size_, int hidden_size_, WeightCursor& weights)
    : input_size(input_size_), hidden_size(hidden_size_) {
  // For I = 1 and H = 16 this is a 64 x 17 matrix of 1088 weights, then 64 biases, 16 hidden and
  // 16 cell values: 1184 in all, which matches required_weight_count.
  const int rows = 4 * hidden_size;
  const int cols = input_size + hidden_size;
  weight.resize(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) weight(r, k) = weights.next();
  bias.resize(rows);
  for (int r = 0; r < rows; ++r) bias(r) = weights.next();
  input_and_hidden = Eigen::VectorXf::Zero(cols);
  // The initial hidden state goes straight into the tail of input_and_hidden, so the first step
  // reads it as the previous output.
  for (int j = 0; j < hidden_size; ++j) input_and_hidden(input_size + j) = weights.next();
  cell_state.resize(hidden_size);
  for (int j = 0; j < hidden_size; ++j) cell_state(j) = weights.next();
  gates = Eigen::VectorXf::Zero(rows);
  exact_kernel = fixed_cell_kernel(input_size, hidden_size, false);
  fast_kernel = fixed_cell_kernel(input_size, hidden_size, true);
  // Both kernels must exist, or both are dropped, so that exact and fast mode always take the same
  // path. The column copy puts entry (r, k) at k * rows + r; with H = 16, column 1 starts at index
  // 64.
  if (exact_kernel != nullptr && fast_kernel != nullptr) {
    columns.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (int k = 0; k < cols; ++k)
      for (int r = 0; r < rows; ++r) columns[static_cast<size_t>(k) * rows + r] = weight(r, k);
  } else {
    exact_kernel = fast_kernel = nullptr;
  }
}

void LSTMCell::process(const float* input) {
  for (int k = 0; k < input_size; ++k) input_and_hidden(k) = input[k];
  // The switch is read at every step, so enabling it takes effect at the next
  // frame without rebuilding the model.
  const bool fast = activations::fast_tanh_enabled.load(std::memory_order_relaxed);
  if (exact_kernel != nullptr) {
    const CellKernelArgs args{columns.data(), bias.data(), input_and_hidden.data(), cell_state.data()};
    (fast ? fast_kernel : exact_kernel)(args);
    return;
  }
  // The gates form four blocks of H rows: input, forget, candidate, output.
  gates.noalias() = weight * input_and_hidden;
  gates += bias;

  const int H = hidden_size;
  float* h = input_and_hidden.data() + input_size;
  if (fast) {
    // The new cell state, sigma(i) tanh(g) + sigma(f) c, is finished before h is written. Writing
    // h over the tail is safe because the gates were already computed from the old h.
    for (int j = 0; j < H; ++j)
      cell_state(j) = sigmoid_fast(gates(j)) * activations::fast_tanh(gates(2 * H + j)) +
                      sigmoid_fast(gates(H + j)) * cell_state(j);
    for (int j = 0; j < H; ++j) h[j] = sigmoid_fast(gates(3 * H + j)) * activations::fast_tanh(cell_state(j));
  } else {
    for (int j = 0; j < H; ++j)
      cell_state(j) =
          sigmoid_exact(gates(j)) * std::tanh(gates(2 * H + j)) + sigmoid_exact(gates(H + j)) * cell_state(j);
    for (int j = 0; j < H; ++j) h[j] = sigmoid_exact(gates(3 * H + j)) * std::tanh(cell_state(j));
  }
}

// Each layer has 4H(I + H) matrix weights and 4H biases, plus 2H initial values, which gives the
// 6H term. Later layers have I = H, so 8H^2 + 6H. The head has out_channels x (H + 1).
double LSTM::required_weight_count(int num_layers, int input_size, int hidden_size, int out_channels) {
  // In closed form: a document may claim two billion layers, and the count
  // decides whether it is refused before anything else is done.
  const double H = hidden_size;
  const double head = static_cast<double>(out_channels) * (H + 1.0);
  if (num_layers <= 0) return head;
  const double first_layer = 4.0 * H * (static_cast<double>(input_size) + H) + 6.0 * H;
  const double later_layer = 8.0 * H * H + 6.0 * H;
  return first_layer + static_cast<double>(num_layers - 1) * later_layer + head;
}

LSTM::LSTM(int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
           std::vector<float>& weights, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_) {
  // Every size is checked before anything sized by the document is allocated.
  if (num_layers < 0) throw std::runtime_error("LSTM: \"num_layers\" must not be negative");
  if (input_size < 1) throw std::runtime_error("LSTM: \"input_size\" must be at least 1");
  if (hidden_size < 1) throw std::runtime_error("LSTM: \"hidden_size\" must be at least 1");
  // Each frame fills in_channels entries of an input vector of input_size.
  if (in_channels > input_size)
    throw std::runtime_error("LSTM: \"in_channels\" (" + std::to_string(in_channels) +
                             ") must not exceed \"input_size\" (" + std::to_string(input_size) + ")");
  const double needed = required_weight_count(num_layers, input_size, hidden_size, out_channels);
  // A longer list is accepted, and the values after the head bias are never read.
  if (needed > static_cast<double>(weights.size())) {
    std::ostringstream message;
    message << "LSTM: the weight list has " << weights.size() << " values but the configuration needs " << std::fixed
            << std::setprecision(0) << needed;
    throw std::runtime_error(message.str());
  }

  input_vector = Eigen::VectorXf::Zero(input_size);
  output_vector = Eigen::VectorXf::Zero(out_channels);

  WeightCursor cursor(weights, kWeightsExhausted);
  cells.reserve(static_cast<size_t>(num_layers));
  // The first layer takes input_size inputs, and each later layer takes the H hidden values of the
  // layer before it.
  for (int l = 0; l < num_layers; ++l) cells.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, cursor);
  head_weight.resize(out_channels, hidden_size);
  for (int r = 0; r < out_channels; ++r)
    for (int k = 0; k < hidden_size; ++k) head_weight(r, k) = cursor.next();
  head_bias.resize(out_channels);
  for (int r = 0; r < out_channels; ++r) head_bias(r) = cursor.next();
}

void LSTM::process(double** input, double** output, int num_frames) {
  if (num_frames <= 0) return;
  for (int t = 0; t < num_frames; ++t) {
    // All inputs of a frame are read before any output is written, so the
    // model runs in place.
    for (int j = 0; j < in_channels; ++j) input_vector(j) = static_cast<float>(input[j][t]);
    process_sample();
    for (int k = 0; k < out_channels; ++k) output[k][t] = static_cast<double>(output_vector(k));
  }
}

void LSTM::process_sample() {
  // With no layers, the first min(in, out) channels pass through and the rest are zero. For
  // example, with 1 in and 2 out, output 0 is input 0 and output 1 is 0. The head weights read for
  // this case go unused.
  if (cells.empty()) {
    const int shared = std::min(in_channels, out_channels);
    for (int k = 0; k < out_channels; ++k) output_vector(k) = k < shared ? input_vector(k) : 0.0f;
    return;
  }
  cells.front().process(input_vector.data());
  // Each layer reads the previous layer's hidden tail through a pointer, with no copy.
  for (size_t l = 1; l < cells.size(); ++l) cells[l].process(cells[l - 1].hidden_state());
  const Eigen::Map<const Eigen::VectorXf> hidden(cells.back().hidden_state(), cells.back().get_hidden_size());
  // With a single output, one row dot product stands in for the matrix-vector product.
  if (out_channels == 1) {
    output_vector(0) = head_weight.row(0).dot(hidden) + head_bias(0);
  } else {
    output_vector.noalias() = head_weight * hidden;
    output_vector += head_bias;
  }
}

int LSTM::prewarm_samples() {
  // Half a second of silence settles the cells. A document may claim any
  // rate, but no audio runs faster than 768 kHz: beyond that, more prewarm
  // would only keep the loader busy for minutes and settle nothing further.
  constexpr double kHighestRealRate = 768000.0;
  // At 48000 Hz this gives 24000 frames; a claimed 1e9 Hz is capped at 384000.
  const double count = std::min(expected_sample_rate, kHighestRealRate) * 0.5;
  // NaN, negative and zero rates give one frame.
  if (!(count >= 1.0)) return 1;
  // The cast truncates: a rate of 3 gives 1.5 and so 1 frame.
  return static_cast<int>(count);
}

}  // namespace amp::lstm
