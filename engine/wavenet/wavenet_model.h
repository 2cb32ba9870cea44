#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "engine/dsp.h"
#include "engine/layers/conv1d.h"
#include "engine/layers/conv1x1.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_layer.h"
#include "engine/weight_cursor.h"

namespace amp::wavenet {

// Limits on what a document may ask for beyond its weights. Weights are
// counted against the list the document gives, but dilations, channel counts
// and groups also size buffers that take no weights, so without these a
// single number could ask for any amount of memory. Each is far beyond any
// amplifier model (those have a few dozen channels and receptive fields of a
// few thousand frames); a model over one is refused with a std::runtime_error
// naming the array ("Layer array <i>: ...") or the post-stack head
// ("WaveNet head: ..."), after every other check of the construction.
//
// Any channel count of a layer array (input_size, condition_size, head_size,
// channels, bottleneck, head1x1.out_channels) or of the post-stack head
// (channels, out_channels).
inline constexpr int max_channels = 4096;
// Frames one layer array looks back: the sum over its layers of
// (kernel_size - 1) x dilation plus the head rechannel's; 2^20 frames are
// about 22 s at 48 kHz.
inline constexpr double max_receptive_field = 1048576.0;
// All convolution histories of the model together, beyond the block: input
// rows x 2 x lookback per convolution (256 MiB of floats).
inline constexpr double max_history_values = 67108864.0;
// The rows of every buffer sized by the maximum block, all together: at a
// block of 4096 frames, 1 GiB of floats.
inline constexpr double max_block_rows = 65536.0;
// Weight and bias values kept, grouped matrices whole (512 MiB of floats): a
// grouped convolution keeps groups times more values than it reads.
inline constexpr double max_stored_values = 134217728.0;

// A stack of layers with an input rechannel (1x1, input_size -> channels) and
// a head rechannel (Conv1D, head rows -> head_size) over the sum of the
// layers' head contributions.
class LayerArray {
 public:
  explicit LayerArray(const LayerArrayParams& params);

  // The construction's checks (rechannel, head rechannel, then each layer),
  // in its order and with its texts, without allocating anything.
  static void check_params(const LayerArrayParams& params);
  // The array's cost, following set_weights for the weights. Valid for
  // parameters that pass check_params.
  static Footprint footprint(const LayerArrayParams& params);

  void set_max_buffer_size(int frames);
  void set_weights(WeightCursor& weights);
  // The head sum starts at zero.
  void process_first(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                     int frames);
  // The head sum starts as the previous array's head output.
  void process_chained(const Eigen::Ref<const Eigen::MatrixXf>& input,
                       const Eigen::Ref<const Eigen::MatrixXf>& condition,
                       const Eigen::Ref<const Eigen::MatrixXf>& previous_head_outputs, int frames);

  const Eigen::MatrixXf& get_layer_outputs() const { return layer_outputs_; }
  const Eigen::MatrixXf& get_head_outputs() const { return head_rechannel_.get_output(); }
  // Sum over layers of (kernel_size - 1) x dilation, plus the head rechannel's.
  int get_receptive_field() const;

  int get_input_size() const { return rechannel_.get_in_channels(); }
  int get_channels() const { return rechannel_.get_out_channels(); }
  int get_head_rows() const { return head_rows_; }
  int get_head_size() const { return head_rechannel_.get_out_channels(); }
  const std::vector<Layer>& get_layers() const { return layers_; }

 private:
  void process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
               int frames);

  Conv1x1 rechannel_;
  std::vector<Layer> layers_;
  Eigen::MatrixXf layer_outputs_;
  Eigen::MatrixXf head_inputs_;
  Conv1D head_rechannel_;
  int head_rows_;
};

// The optional post-stack head: activation, then convolution, for every
// kernel size; the last convolution's output is the model output.
class Head {
 public:
  // Runs check_params first, so a failed head allocates nothing.
  explicit Head(const PostStackHeadParams& params);

  static void check_params(const PostStackHeadParams& params);
  static Footprint footprint(const PostStackHeadParams& params);

  void set_max_buffer_size(int frames);
  void set_weights(WeightCursor& weights);
  // Applies the activations in place to the input's first `frames` columns.
  void process(Eigen::Ref<Eigen::MatrixXf> input, int frames);

  const Eigen::MatrixXf& get_output() const { return convs_.back().get_output(); }
  // 1 + sum of (kernel_sizes[i] - 1).
  int get_receptive_field() const;
  int get_in_channels() const { return in_channels_; }
  int get_out_channels() const { return out_channels_; }

 private:
  std::vector<Conv1D> convs_;
  std::vector<std::shared_ptr<activations::Activation>> activations_;
  int in_channels_;
  int out_channels_;
};

// The general WaveNet: one or more chained layer arrays, an optional
// post-stack head and an optional condition model (without one the condition
// is the input itself).
//
// Construction checks everything, the weight count and the limits above
// included, before it allocates anything sized by the parameters.
//
// A block longer than the last set_max_buffer_size is processed in pieces of
// at most that many frames, without allocation and with the same output.
// Before any set_max_buffer_size (maximum 0), process writes silence.
class WaveNet : public DSP {
 public:
  WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale, bool with_head,
          std::optional<PostStackHeadParams> head_params, std::vector<float> weights,
          std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);
  ~WaveNet() override;

  void process(double** input, double** output, int frames) override;
  int prewarm_samples() override { return prewarm_samples_; }
  void set_prewarm_on_reset(bool prewarm) override;
  void set_max_buffer_size(int frames) override;

  void set_weights(std::vector<float>& weights);

  float get_head_scale() const { return head_scale_; }
  const std::vector<LayerArray>& get_layer_arrays() const { return layer_arrays_; }
  const DSP* get_condition_dsp() const { return condition_dsp_.get(); }
  bool has_head() const { return head_ != nullptr; }

 protected:
  virtual void process_condition(int frames);
  virtual void set_input(double** input, int frames);
  virtual int condition_input_channels() const { return in_channels; }

 private:
  // The checks of construction that need nothing built, in their order, then
  // the weight count and the limits.
  void check_before_building(const std::vector<LayerArrayParams>& layer_array_params, bool with_head,
                             const std::optional<PostStackHeadParams>& head_params, std::size_t weight_count) const;

  // One piece of at most max_buffer_size frames, starting at frame `offset`.
  void process_piece(double** input, double** output, int offset, int frames);

  Eigen::MatrixXf input_matrix_;
  Eigen::MatrixXf condition_;
  std::unique_ptr<DSP> condition_dsp_;
  std::vector<std::vector<double>> condition_input_buffers_;
  std::vector<std::vector<double>> condition_output_buffers_;
  std::vector<double*> condition_input_pointers_;
  std::vector<double*> condition_output_pointers_;
  std::vector<LayerArray> layer_arrays_;
  float head_scale_;
  std::unique_ptr<Head> head_;
  Eigen::MatrixXf head_input_;
  int prewarm_samples_ = 0;
  // Per-channel pointers into the caller's buffers, offset to the current
  // piece; sized at construction so process never allocates.
  std::vector<double*> piece_input_;
  std::vector<double*> piece_output_;
};

}  // namespace amp::wavenet
