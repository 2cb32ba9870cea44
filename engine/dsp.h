#pragma once

#include <vector>

namespace amp {

// Every model prewarms itself on reset unless the thread that constructs it
// says otherwise. Model building overrides this for the duration of one build,
// so nested models follow the same setting as the outer one.
bool exchange_default_prewarm_on_reset(bool value);
void restore_default_prewarm_on_reset(bool value);
bool get_default_prewarm_on_reset();

// A history buffer has room for this many blocks plus the receptive field, so
// a steady stream of equal blocks rewinds at most once every 32 blocks.
inline constexpr int input_buffer_safety_factor = 32;

// Base of every amplifier model. Samples cross this boundary as doubles, one
// pointer per channel; input and output may be the same buffers.
class DSP {
 public:
  struct Level {
    bool known = false;
    float value = 0.0f;
  };

  DSP(int in_channels, int out_channels, double expected_sample_rate);
  virtual ~DSP() = default;

  DSP(const DSP&) = delete;
  DSP& operator=(const DSP&) = delete;

  // Runs silence through the model until its history has settled.
  virtual void prewarm();
  virtual void process(double** input, double** output, int num_frames);
  virtual int prewarm_samples() { return 0; }
  virtual void reset(double sample_rate, int max_buffer_size);
  virtual void set_prewarm_on_reset(bool prewarm) { prewarm_on_reset = prewarm; }
  virtual void set_max_buffer_size(int size) { max_buffer_size = size; }

  bool get_prewarm_on_reset() const { return prewarm_on_reset; }

  void set_loudness(double value);
  bool has_loudness() const { return loudness_known; }
  double get_loudness() const;

  void set_input_level(double value);
  bool has_input_level() const { return input_level.known; }
  double get_input_level() const { return input_level.value; }

  void set_output_level(double value);
  bool has_output_level() const { return output_level.known; }
  double get_output_level() const { return output_level.value; }

  int get_in_channels() const { return in_channels; }
  int get_out_channels() const { return out_channels; }
  double get_expected_sample_rate() const { return expected_sample_rate; }
  bool get_has_host_sample_rate() const { return has_host_sample_rate; }
  double get_host_sample_rate() const { return host_sample_rate; }
  int get_max_buffer_size() const { return max_buffer_size; }

 protected:
  bool loudness_known = false;
  double loudness = 0.0;
  double expected_sample_rate;
  bool has_host_sample_rate = false;
  double host_sample_rate = -1.0;
  int max_buffer_size = 0;
  bool prewarm_on_reset;
  int in_channels;
  int out_channels;
  Level input_level;
  Level output_level;
};

// A model that reads a fixed window of past input samples for every output
// sample (Linear, ConvNet). Keeps one float history per input channel.
class Buffer : public DSP {
 public:
  Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);
  ~Buffer() override;

  // Writes the block into the history (growing or rewinding it first) and
  // clears the per-output scratch buffers to num_frames zeros.
  virtual void update_input_buffers(double** input, int num_frames);
  // Moves the receptive_field samples before the write position to the front.
  virtual void rewind_input_buffers();

  void set_receptive_field(int receptive_field, int buffer_size);
  void set_receptive_field(int receptive_field);
  void reset_input_buffer_offset() { input_buffer_offset = receptive_field; }
  void advance_input_buffer(int num_frames) { input_buffer_offset += num_frames; }
  // Grows the history (keeping the receptive field before the write position)
  // and the output scratch for blocks of up to max_frames, so that
  // update_input_buffers never allocates while processing such blocks.
  void reserve_input_history(int max_frames);

  int get_receptive_field() const { return receptive_field; }
  int get_input_buffer_offset() const { return input_buffer_offset; }
  const std::vector<std::vector<float>>& get_input_buffers() const { return input_buffers; }
  const std::vector<std::vector<float>>& get_outputs() const { return outputs; }

 protected:
  int receptive_field = 0;
  int input_buffer_offset = 0;
  std::vector<std::vector<float>> input_buffers;
  std::vector<std::vector<float>> outputs;
};

// Models whose size can change while they run. The processor sets every such
// model to its smallest size before it is used.
class SlimmableModel {
 public:
  virtual ~SlimmableModel() = default;
  // value in [0, 1]: 0 is the smallest size, 1 the full size.
  virtual void set_slim_value(double value) = 0;
  // The values at which the chosen size changes, ascending, no duplicates.
  virtual std::vector<double> get_slim_breakpoints() = 0;
};

}  // namespace amp
