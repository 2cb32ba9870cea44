#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/activations.h"
#include "engine/dsp.h"
#include "engine/model_config.h"

namespace amp::wavenet {

enum GatingMode : int {
  NONE = 0,     // "none"
  GATED = 1,    // "gated"
  BLENDED = 2,  // "blended"
};

// Feature-wise modulation of one signal inside a layer by the condition.
struct FiLMParams {
  bool active = false;
  bool shift = false;
  int groups = 1;
};

// The layer's 1x1 convolution back to the residual stream.
struct Layer1x1Params {
  bool active = true;
  int groups = 1;
};

// The layer's optional 1x1 convolution to the head.
struct Head1x1Params {
  bool active = false;
  int out_channels = 0;  // the array's channels when not given
  int groups = 1;
};

// Settings of one layer array. D = the number of layers = dilations.size();
// every per-layer list has D entries (checked by the constructor).
class LayerArrayParams {
 public:
  // Stores the fields in this order, then checks them and throws
  // std::invalid_argument: head_kernel_size >= 1, kernel_sizes not empty, and
  // every per-layer list as long as dilations.
  LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                   int channels, int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                   std::vector<activations::ActivationConfig> activation_configs, std::vector<GatingMode> gating_modes,
                   bool head_bias, int groups_input, int groups_input_mixin, Layer1x1Params layer1x1,
                   Head1x1Params head1x1, std::vector<activations::ActivationConfig> secondary_activation_configs,
                   FiLMParams conv_pre_film, FiLMParams conv_post_film, FiLMParams input_mixin_pre_film,
                   FiLMParams input_mixin_post_film, FiLMParams activation_pre_film, FiLMParams activation_post_film,
                   FiLMParams layer1x1_post_film, FiLMParams head1x1_post_film);

  int input_size;
  int condition_size;
  int head_size;
  int head_dilation;
  int head_kernel_size;
  int channels;
  int bottleneck;
  std::vector<int> kernel_sizes;
  std::vector<int> dilations;
  std::vector<activations::ActivationConfig> activation_configs;
  std::vector<GatingMode> gating_modes;
  bool head_bias;
  int groups_input;
  int groups_input_mixin;
  Layer1x1Params layer1x1;
  Head1x1Params head1x1;
  std::vector<activations::ActivationConfig> secondary_activation_configs;
  FiLMParams conv_pre_film;
  FiLMParams conv_post_film;
  FiLMParams input_mixin_pre_film;
  FiLMParams input_mixin_post_film;
  FiLMParams activation_pre_film;
  FiLMParams activation_post_film;
  FiLMParams layer1x1_post_film;
  FiLMParams head1x1_post_film;

  int num_layers() const { return static_cast<int>(dilations.size()); }
  // Rows of the array's head sum: head1x1.out_channels with an active head
  // 1x1, else bottleneck.
  int head_rows() const { return head1x1.active ? head1x1.out_channels : bottleneck; }
};

// The optional post-stack head.
struct PostStackHeadParams {
  int in_channels = 0;
  int channels = 0;
  int out_channels = 0;
  std::vector<int> kernel_sizes;
  activations::ActivationConfig activation;
};

// The parsed "config" of a general WaveNet document. create() hands the
// condition model and the post-stack head settings to the model, so one
// configuration builds one model.
struct WaveNetConfig : public ModelConfig {
  WaveNetConfig() = default;
  WaveNetConfig(WaveNetConfig&&) = default;
  WaveNetConfig& operator=(WaveNetConfig&&) = default;
  ~WaveNetConfig() override = default;

  // Builds amp::wavenet::WaveNet (defined with the model).
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

  int in_channels = 1;
  std::vector<LayerArrayParams> layer_arrays;
  float head_scale = 1.0f;
  bool with_head = false;
  std::optional<PostStackHeadParams> head_params;
  std::unique_ptr<DSP> condition_dsp;
};

// Reads a WaveNet "config" object. expected_sample_rate is the document's own
// rate (-1.0 when absent); a condition model must have exactly the same rate.
// Every failure throws; nothing of a half-read configuration survives.
WaveNetConfig parse_wavenet_config(const nlohmann::json& config, double expected_sample_rate);

// One modulation key of a layer-array object: absent or false gives an
// inactive FiLM; an object gives {"active" (true), "shift" (true), "groups" (1)}.
// An out-of-range "groups" is refused with "<where>: "<key>.groups" is out of
// range" (where: the layer array being read).
FiLMParams parse_film_params(const nlohmann::json& layer, const std::string& key, const std::string& where = "WaveNet");

// "none", "gated" or "blended", exactly; anything else throws
// "Invalid gating_mode: " + text.
GatingMode parse_gating_mode(const std::string& text);

// Refuses sizes that would make the model divide by zero or index out of
// range: kernel sizes, groups and channel counts below 1, negative dilations.
// The std::runtime_error text starts with "Layer array <index>: " and names the
// key. A dilation of 0 is accepted: every tap then reads the current frame.
void check_layer_array_sizes(const LayerArrayParams& params, int index);

}  // namespace amp::wavenet
