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
  // Makes this model's running state a copy of `other`'s: everything it
  // carries from one block to the next (histories, their positions, the
  // recent input), so that from here on both give the same output, bit for
  // bit, for the same input. This lets one model stand in for two that see
  // the same samples (two channels of one signal): when their inputs part,
  // the second is first brought to the state the first has reached, then both
  // run.
  //
  // Contract: `other` was built from the same model document as this model
  // and with the same settings (sample rate, maximum block size). The
  // document is the caller's responsibility: weights are not compared. What a
  // model that supports the copy checks: `other` is of its own class and
  // shape (channel counts, layer sizes), is sized for the same maximum block
  // and computes with the same compiled kernels. When a check fails it
  // returns false and changes nothing; the caller then keeps running both
  // models. It returns true after copying, and when `other` is this model.
  //
  // Allocates nothing and takes no lock: it runs on the audio thread. The
  // base class carries no running state of its own (only settings and the
  // document's metadata, which are left as they are); models that do not
  // support the copy keep this default, which returns false.
  virtual bool copy_state_from(const DSP& other);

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
