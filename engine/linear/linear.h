#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>
#include <unsupported/Eigen/FFT>

#include "engine/dsp.h"
#include "engine/model_config.h"

namespace amp::linear {

enum class LinearImplementation { Auto = 0, Direct = 1, PartitionedFft = 2 };

// Channel and history limits: a filter has no weights per channel, so without
// them a document could ask for any amount of memory.
inline constexpr int max_channels = 1024;
inline constexpr long long max_history_taps = 2097152;  // in_channels x receptive_field

struct LinearConfig : ModelConfig {
  LinearConfig() = default;
  explicit LinearConfig(const nlohmann::json& config);

  int receptive_field = 0;
  bool bias = false;
  int in_channels = 1;
  int out_channels = 1;
  LinearImplementation implementation = LinearImplementation::Auto;

  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

std::unique_ptr<ModelConfig> create_linear_config(const nlohmann::json& config, double expected_sample_rate);
LinearImplementation parse_linear_implementation(const std::string& name);

// 256 taps per block up to 2048 taps, 512 up to 8192, 1024 beyond.
int partitioned_fft_block_size(int taps);
inline int ceil_div(int a, int b) { return (a + b - 1) / b; }

struct PartitionedFftChannel {
  std::vector<float> block;                                        // N: B samples, then B zeros
  std::vector<std::vector<std::complex<float>>> spectrum_history;  // P most recent block spectra
  std::vector<float> output_ring;                                  // R future output contributions
  int fill = 0;
  int history_slot = 0;
};

struct PartitionedFftState {
  Eigen::FFT<float> fft;
  int block_size = 0;       // B
  int fft_size = 0;         // N = 2B
  int head_length = 0;      // H = min(B, taps)
  int partition_count = 0;  // P
  int ring_size = 0;        // R = 4B
  std::int64_t frame_counter = 0;
  std::vector<std::vector<std::complex<float>>> partition_spectra;
  std::vector<PartitionedFftChannel> channels;
  std::vector<std::complex<float>> accumulator;
  std::vector<float> time_buffer;
};

}  // namespace amp::linear

namespace amp {

// A finite impulse response filter with an optional bias, applied per
// channel: y[t] = bias + sum_m tap[m] x[t - m]. Long filters run as a
// zero-latency partitioned FFT convolution: the newest taps directly, the rest
// through frequency-domain blocks added into a ring of future outputs.
class Linear : public Buffer {
 public:
  Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
         double expected_sample_rate, linear::LinearImplementation implementation);
  ~Linear() override = default;

  // Blocks longer than the announced maximum run in slices of that size.
  void process(double** input, double** output, int num_frames) override;
  // Reselects the implementation (rebuilding the partitioned state from
  // silence) and sizes the input history; the history itself is kept.
  void set_max_buffer_size(int size) override;

  linear::LinearImplementation get_effective_implementation() const { return effective_implementation; }
  const linear::PartitionedFftState* get_fft_state() const { return fft_state.get(); }

 private:
  void select_implementation();
  void build_partitioned_fft();
  void process_direct(double** input, double** output, int num_frames);
  void process_partitioned_fft(double** input, double** output, int num_frames);
  void process_fft_block(int channel);

  Eigen::VectorXf reversed_taps;
  Eigen::VectorXf fft_head_taps;
  float bias = 0.0f;
  std::vector<float> taps;
  linear::LinearImplementation requested_implementation;
  linear::LinearImplementation effective_implementation = linear::LinearImplementation::Direct;
  std::unique_ptr<linear::PartitionedFftState> fft_state;
  std::vector<double*> input_slices;
  std::vector<double*> output_slices;
};

}  // namespace amp
