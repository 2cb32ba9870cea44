/*
 * Turns the JSON "config" of a general WaveNet into a WaveNetConfig of checked LayerArrayParams
 * and an optional post-stack head. parse_wavenet_config builds the condition model first and then
 * reads each element of "layers" through read_layer_array. read_layer_array reads the keys of one
 * array, gets the per-layer lists from read_gating and parse_film_params, and checks sizes in two
 * places: the LayerArrayParams constructor checks the list lengths, then check_layer_array_sizes
 * checks the minimum values. Errors from read_layer_array and check_layer_array_sizes start with
 * "Layer array <index>", counting arrays from 0, so a message names the array that failed.
 */
#include "engine/wavenet/wavenet_config.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/json_read.h"
#include "engine/model_document.h"

namespace amp::wavenet {

namespace {

using nlohmann::json;

// Every message for a layer array starts with this prefix, so "Layer array 2" is the third element
// of "layers".
std::string layer_array_prefix(int index) { return "Layer array " + std::to_string(index); }

// Callers begin the text with ": ", which gives messages such as "Layer array 0: kernel_sizes must
// be an array".
[[noreturn]] void fail(int index, const std::string& text) {
  throw std::runtime_error(layer_array_prefix(index) + text);
}

// The sub-object of a layer array ("layer1x1", "head1x1"). A value that is not
// an object fails the way a keyed read of it does: type error 305.
const json& require_object(const json& value, const char* first_key) {
  if (!value.is_object()) (void)std::as_const(value)[first_key];
  return value;
}

// Integer keys of layer array `index`, range-checked; an out-of-range value
// is refused with "Layer array <index>: "<key>" is out of range".
int read_int(const json& value, int index, const std::string& key) {
  return read_int_in_range(value, layer_array_prefix(index), key);
}

// Optional integer key of one layer array. How the fallback and range are applied is up to
// read_int_in_range_or; this only adds the layer-array prefix for its messages.
int read_int_or(const json& layer, const char* key, int fallback, int index) {
  return read_int_in_range_or(layer, key, fallback, layer_array_prefix(index));
}

// An array of integers; anything but an array fails as the library's
// conversion to a list does (type_error 302).
std::vector<int> read_int_list(const json& value, const std::string& where, const std::string& key) {
  // Checking the type first stops a scalar or an object from being read as a list, since iterating
  // an object would yield its values. For example, [1, 2, 4] gives a list of three ints, each
  // checked by read_int_in_range.
  if (!value.is_array())
    throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(),
                                             &value);
  std::vector<int> list;
  list.reserve(value.size());
  for (const json& element : value) list.push_back(read_int_in_range(element, where, key));
  return list;
}

// Uses the default stream format, so 48000 prints as "48000" and 44100.5 as "44100.5", without the
// trailing zeros std::to_string would add.
std::string format_rate(double rate) {
  std::ostringstream stream;
  stream << rate;
  return stream.str();
}

// Fills one gating mode and one secondary activation per layer. Either modes and secondaries are
// both assigned num_layers entries, or one entry is pushed to each per gating_mode element, so the
// two lists always have the same length. Inactive layers get a default-constructed placeholder.
void read_gating(json& layer, int index, int num_layers, std::vector<GatingMode>& modes,
                 std::vector<activations::ActivationConfig>& secondaries) {
  const activations::ActivationConfig placeholder{};
  const bool has_secondary = layer.contains("secondary_activation");

  // Form without "gating_mode": the boolean "gated" applies to every layer. If it is true, each
  // layer gets a sigmoid secondary; if it is missing or false, no gating.
  if (!layer.contains("gating_mode")) {
    const bool gated = layer.contains("gated") ? layer["gated"].get<bool>() : false;
    modes.assign(num_layers, gated ? GATED : NONE);
    secondaries.assign(num_layers, gated ? activations::make_sigmoid_activation_config() : placeholder);
    return;
  }

  const json& gating = layer["gating_mode"];
  // Array form: one mode per layer. A "secondary_activation" is used only for gated or blended
  // layers. It may be one config shared by all layers or an array indexed like the modes.
  if (gating.is_array()) {
    for (std::size_t j = 0; j < gating.size(); ++j) {
      const GatingMode mode = parse_gating_mode(gating[j].get<std::string>());
      modes.push_back(mode);
      if (mode == NONE) {
        secondaries.push_back(placeholder);
      } else if (!has_secondary) {
        secondaries.push_back(activations::make_sigmoid_activation_config());
      } else {
        const json& secondary = layer["secondary_activation"];
        if (secondary.is_array()) {
          // Catches a short secondary array before secondary[j] is read. Example: with gating
          // ["none", "gated"], layer 1 needs at least 2 secondary entries.
          if (secondary.size() < j + 1)
            fail(index, ": secondary_activation array size must be at least " + std::to_string(j + 1));
          secondaries.push_back(activations::parse_activation_config(secondary[j]));
        } else {
          secondaries.push_back(activations::parse_activation_config(secondary));
        }
      }
    }
    if (static_cast<int>(modes.size()) != num_layers)
      fail(index, ": gating_mode array size (" + std::to_string(modes.size()) + ") must match dilations size (" +
                      std::to_string(num_layers) + ")");
    // After the loop, a secondary array must match the layer count exactly, even where the extra
    // entries belong to "none" layers. Example: dilations [1, 2], gating ["gated", "none"],
    // secondary ["tanh"] passes the in-loop check but fails here (1 vs 2).
    if (has_secondary && layer["secondary_activation"].is_array() &&
        static_cast<int>(layer["secondary_activation"].size()) != num_layers)
      fail(index, ": secondary_activation array size (" + std::to_string(layer["secondary_activation"].size()) +
                      ") must match dilations size (" + std::to_string(num_layers) + ")");
    return;
  }

  // String form: one mode and one secondary are repeated for all num_layers layers.
  const GatingMode mode = parse_gating_mode(gating.get<std::string>());
  activations::ActivationConfig secondary = placeholder;
  if (mode != NONE)
    secondary = has_secondary ? activations::parse_activation_config(layer["secondary_activation"])
                              : activations::make_sigmoid_activation_config();
  modes.assign(num_layers, mode);
  secondaries.assign(num_layers, secondary);
}

LayerArrayParams read_layer_array(const json& element, int index) {
  // Required keys are read with the inserting access on a working copy, so a
  // missing one reads as null and fails with the library's type error.
  json layer = element;

  const int groups_input = read_int_or(layer, "groups_input", 1, index);
  const int groups_input_mixin = read_int_or(layer, "groups_input_mixin", 1, index);
  // Channels is read before bottleneck because bottleneck defaults to it. Example: channels 16
  // with no "bottleneck" gives bottleneck 16.
  const int channels = read_int(layer["channels"], index, "channels");
  const int bottleneck = read_int_or(layer, "bottleneck", channels, index);

  // Without "layer1x1" the residual 1x1 is active with one group. If the key is given, both
  // "active" and "groups" are required; at() throws when either is missing.
  Layer1x1Params layer1x1{true, 1};
  if (layer.contains("layer1x1")) {
    const json& object = require_object(layer["layer1x1"], "active");
    layer1x1.active = object.at("active").get<bool>();
    layer1x1.groups = read_int(object.at("groups"), index, "layer1x1.groups");
  }

  const int input_size = read_int(layer["input_size"], index, "input_size");
  const int condition_size = read_int(layer["condition_size"], index, "condition_size");

  int head_size = 0;
  int head_dilation = 1;
  int head_kernel_size = 1;
  bool head_bias = false;
  // A non-null "head" object takes priority over the legacy keys. A null "head" counts as absent
  // and falls through to the legacy "head_size"/"head_bias" form, where head_dilation and
  // head_kernel_size stay at 1.
  if (layer.contains("head") && !layer["head"].is_null()) {
    const json& head = layer["head"];
    if (!head.is_object()) fail(index, ": 'head' must be a JSON object");
    head_size = read_int(head.at("out_channels"), index, "head.out_channels");
    // head_dilation is optional (1). out_channels, kernel_size and bias are required through at().
    head_dilation =
        head.contains("head_dilation") ? read_int(head.at("head_dilation"), index, "head.head_dilation") : 1;
    head_kernel_size = read_int(head.at("kernel_size"), index, "head.kernel_size");
    head_bias = head.at("bias").get<bool>();
    if (head_kernel_size < 1) fail(index, ": head.kernel_size must be >= 1");
  } else {
    if (!layer.contains("head_size"))
      fail(index,
           ": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
           "'head_bias'");
    head_size = read_int(layer["head_size"], index, "head_size");
    head_bias = layer.at("head_bias").get<bool>();
  }

  // A "dilations" that is not an array counts as no layers here, like a
  // missing one; reading the dilations further down then reports its type.
  const int num_layers =
      layer.contains("dilations") && layer["dilations"].is_array() ? static_cast<int>(layer["dilations"].size()) : 0;

  std::vector<int> kernel_sizes;
  const bool has_kernel_size = layer.contains("kernel_size");
  const bool has_kernel_sizes = layer.contains("kernel_sizes");
  // Exactly one of the two keys must be present. A scalar is copied for each layer: kernel_size 3
  // with dilations [1, 2, 4, 8] gives [3, 3, 3, 3].
  if (has_kernel_size && has_kernel_sizes)
    fail(index, ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
  if (has_kernel_size) {
    kernel_sizes.assign(num_layers, read_int(layer["kernel_size"], index, "kernel_size"));
  } else if (has_kernel_sizes) {
    const json& list = layer["kernel_sizes"];
    if (!list.is_array()) fail(index, ": kernel_sizes must be an array");
    for (const json& value : list) kernel_sizes.push_back(read_int(value, index, "kernel_sizes"));
    if (static_cast<int>(kernel_sizes.size()) != num_layers)
      fail(index, ": kernel_sizes array size (" + std::to_string(kernel_sizes.size()) +
                      ") must match dilations size (" + std::to_string(num_layers) + ")");
  } else {
    fail(index, ": either kernel_size (int) or kernel_sizes (array) must be provided");
  }

  std::vector<activations::ActivationConfig> activation_configs;
  // A single activation config is copied for each layer. An array must hold exactly one config per
  // layer.
  const json& activation = layer["activation"];
  if (activation.is_array()) {
    for (const json& value : activation) activation_configs.push_back(activations::parse_activation_config(value));
    if (static_cast<int>(activation_configs.size()) != num_layers)
      fail(index, ": activation array size (" + std::to_string(activation_configs.size()) +
                      ") must match dilations size (" + std::to_string(num_layers) + ")");
  } else {
    activation_configs.assign(num_layers, activations::parse_activation_config(activation));
  }

  std::vector<GatingMode> gating_modes;
  std::vector<activations::ActivationConfig> secondary_configs;
  read_gating(layer, index, num_layers, gating_modes, secondary_configs);

  // Without "head1x1" the head 1x1 is inactive, and its out_channels falls back to the array's
  // channels.
  Head1x1Params head1x1{false, channels, 1};
  if (layer.contains("head1x1")) {
    const json& object = require_object(layer["head1x1"], "active");
    head1x1.active = object.at("active").get<bool>();
    head1x1.out_channels = read_int(object.at("out_channels"), index, "head1x1.out_channels");
    head1x1.groups = read_int(object.at("groups"), index, "head1x1.groups");
  }

  // All eight FiLM keys are read with the same layer-array prefix, so a bad "groups" names the
  // array it belongs to.
  const auto film = [&layer, index](const char* key) {
    return parse_film_params(layer, key, layer_array_prefix(index));
  };
  const FiLMParams conv_pre_film = film("conv_pre_film");
  const FiLMParams conv_post_film = film("conv_post_film");
  const FiLMParams input_mixin_pre_film = film("input_mixin_pre_film");
  const FiLMParams input_mixin_post_film = film("input_mixin_post_film");
  const FiLMParams activation_pre_film = film("activation_pre_film");
  const FiLMParams activation_post_film = film("activation_post_film");
  const FiLMParams layer1x1_post_film = film("layer1x1_post_film");
  const FiLMParams head1x1_post_film = film("head1x1_post_film");

  // FiLM after layer1x1 is meaningless without that convolution, so the combination is refused
  // here and not left to the model.
  if (layer1x1_post_film.active && !layer1x1.active)
    fail(index, ": layer1x1_post_film cannot be active when layer1x1.active is false");

  // Dilations are read last. A missing or non-array "dilations" (counted as 0 layers above) fails
  // here with type_error 302, before the constructor could report an empty kernel_sizes.
  std::vector<int> dilations = read_int_list(layer["dilations"], layer_array_prefix(index), "dilations");

  LayerArrayParams params(input_size, condition_size, head_size, head_dilation, head_kernel_size, channels, bottleneck,
                          std::move(kernel_sizes), std::move(dilations), std::move(activation_configs),
                          std::move(gating_modes), head_bias, groups_input, groups_input_mixin, layer1x1, head1x1,
                          std::move(secondary_configs), conv_pre_film, conv_post_film, input_mixin_pre_film,
                          input_mixin_post_film, activation_pre_film, activation_post_film, layer1x1_post_film,
                          head1x1_post_film);
  // The constructor checks only list lengths and the head kernel. Minimum values such as channels
  // >= 1 are checked in this second pass.
  check_layer_array_sizes(params, index);
  return params;
}

}  // namespace

LayerArrayParams::LayerArrayParams(int input_size_, int condition_size_, int head_size_, int head_dilation_,
                                   int head_kernel_size_, int channels_, int bottleneck_,
                                   std::vector<int> kernel_sizes_, std::vector<int> dilations_,
                                   std::vector<activations::ActivationConfig> activation_configs_,
                                   std::vector<GatingMode> gating_modes_, bool head_bias_, int groups_input_,
                                   int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                   std::vector<activations::ActivationConfig> secondary_activation_configs_,
                                   FiLMParams conv_pre_film_, FiLMParams conv_post_film_,
                                   FiLMParams input_mixin_pre_film_, FiLMParams input_mixin_post_film_,
                                   FiLMParams activation_pre_film_, FiLMParams activation_post_film_,
                                   FiLMParams layer1x1_post_film_, FiLMParams head1x1_post_film_)
    : input_size(input_size_),
      condition_size(condition_size_),
      head_size(head_size_),
      head_dilation(head_dilation_),
      head_kernel_size(head_kernel_size_),
      channels(channels_),
      bottleneck(bottleneck_),
      kernel_sizes(std::move(kernel_sizes_)),
      dilations(std::move(dilations_)),
      activation_configs(std::move(activation_configs_)),
      gating_modes(std::move(gating_modes_)),
      head_bias(head_bias_),
      groups_input(groups_input_),
      groups_input_mixin(groups_input_mixin_),
      layer1x1(layer1x1_),
      head1x1(head1x1_),
      secondary_activation_configs(std::move(secondary_activation_configs_)),
      conv_pre_film(conv_pre_film_),
      conv_post_film(conv_post_film_),
      input_mixin_pre_film(input_mixin_pre_film_),
      input_mixin_post_film(input_mixin_post_film_),
      activation_pre_film(activation_pre_film_),
      activation_post_film(activation_post_film_),
      layer1x1_post_film(layer1x1_post_film_),
      head1x1_post_film(head1x1_post_film_) {
  // The head kernel is checked again here for direct construction; the parser has already refused
  // values below 1.
  if (head_kernel_size < 1) throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
  // Because kernel_sizes must have one entry per dilation, this also refuses a layer array with no
  // layers. Example: dilations [] gives kernel_sizes [], which throws here.
  if (kernel_sizes.empty()) throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
  const std::size_t d = dilations.size();
  // Each per-layer list is compared with the dilation count. Example: 3 dilations and 2 kernel
  // sizes give "LayerArrayParams: dilations size (3) must match kernel_sizes size (2)".
  auto check = [d](std::size_t n, const char* text) {
    if (n != d)
      throw std::invalid_argument("LayerArrayParams: dilations size (" + std::to_string(d) + text + std::to_string(n) +
                                  ")");
  };
  check(kernel_sizes.size(), ") must match kernel_sizes size (");
  check(activation_configs.size(), ") must match activation_configs size (");
  check(gating_modes.size(), ") must match gating_modes size (");
  check(secondary_activation_configs.size(), ") must match secondary_activation_configs size (");
}

void check_layer_array_sizes(const LayerArrayParams& p, int index) {
  // Example message: channels 0 in the third array gives "Layer array 2: channels must be >= 1
  // (got 0)".
  auto at_least = [index](int value, int minimum, const std::string& key) {
    if (value < minimum)
      fail(index, ": " + key + " must be >= " + std::to_string(minimum) + " (got " + std::to_string(value) + ")");
  };
  at_least(p.input_size, 1, "input_size");
  at_least(p.condition_size, 1, "condition_size");
  at_least(p.channels, 1, "channels");
  at_least(p.bottleneck, 1, "bottleneck");
  at_least(p.head_size, 1, "head_size");
  at_least(p.head_kernel_size, 1, "head.kernel_size");
  // Head dilation may be 0, the same rule as for layer dilations below.
  at_least(p.head_dilation, 0, "head.head_dilation");
  at_least(p.groups_input, 1, "groups_input");
  at_least(p.groups_input_mixin, 1, "groups_input_mixin");
  // Groups of inactive 1x1 layers and FiLMs are not checked, because the model does not use them.
  if (p.layer1x1.active) at_least(p.layer1x1.groups, 1, "layer1x1.groups");
  if (p.head1x1.active) {
    at_least(p.head1x1.out_channels, 1, "head1x1.out_channels");
    at_least(p.head1x1.groups, 1, "head1x1.groups");
  }
  const std::pair<const FiLMParams*, const char*> films[] = {{&p.conv_pre_film, "conv_pre_film"},
                                                             {&p.conv_post_film, "conv_post_film"},
                                                             {&p.input_mixin_pre_film, "input_mixin_pre_film"},
                                                             {&p.input_mixin_post_film, "input_mixin_post_film"},
                                                             {&p.activation_pre_film, "activation_pre_film"},
                                                             {&p.activation_post_film, "activation_post_film"},
                                                             {&p.layer1x1_post_film, "layer1x1_post_film"},
                                                             {&p.head1x1_post_film, "head1x1_post_film"}};
  for (const auto& [film, name] : films)
    if (film->active) at_least(film->groups, 1, std::string(name) + ".groups");
  // The index in the message counts layers from 0. Example: kernel_sizes [3, 0] reports "(got 0 at
  // layer 1)".
  for (std::size_t i = 0; i < p.kernel_sizes.size(); ++i)
    if (p.kernel_sizes[i] < 1)
      fail(index, ": kernel_sizes must be >= 1 (got " + std::to_string(p.kernel_sizes[i]) + " at layer " +
                      std::to_string(i) + ")");
  for (std::size_t i = 0; i < p.dilations.size(); ++i)
    if (p.dilations[i] < 0)
      fail(index,
           ": dilations must be >= 0 (got " + std::to_string(p.dilations[i]) + " at layer " + std::to_string(i) + ")");
}

GatingMode parse_gating_mode(const std::string& text) {
  if (text == "gated") return GATED;
  if (text == "blended") return BLENDED;
  if (text == "none") return NONE;
  throw std::runtime_error("Invalid gating_mode: " + text);
}

FiLMParams parse_film_params(const json& layer, const std::string& key, const std::string& where) {
  // A missing key and a literal false both give an inactive FiLM with one group. Example:
  // {"shift": false} gives active true, shift false and groups 1.
  if (!layer.contains(key)) return {false, false, 1};
  const json& value = layer.at(key);
  if (value == json(false)) return {false, false, 1};
  FiLMParams params;
  params.active = value.value("active", true);
  params.shift = value.value("shift", true);
  // value() has refused anything but an object by now.
  const auto groups = value.find("groups");
  params.groups = groups == value.end() ? 1 : read_int_in_range(*groups, where, key + ".groups");
  return params;
}

WaveNetConfig parse_wavenet_config(const json& config, double expected_sample_rate) {
  WaveNetConfig result;

  // The condition model is built before anything else and passed no expected rate. Its own rate
  // must then equal the WaveNet's exactly, so 44100 against 48000 throws.
  if (config.is_object() && config.contains("condition_dsp") && !config["condition_dsp"].is_null()) {
    result.condition_dsp = create_dsp(config["condition_dsp"], std::nullopt);
    const double condition_rate = result.condition_dsp->get_expected_sample_rate();
    if (condition_rate != expected_sample_rate)
      throw std::runtime_error("Condition DSP expected sample rate (" + format_rate(condition_rate) +
                               ") doesn't match WaveNet expected sample rate (" + format_rate(expected_sample_rate) +
                               "!\n");
  }

  // A config that is not an object fails here with the keyed read's type error.
  if (!config.is_object()) (void)config["layers"];
  // A config without "layers" reads no arrays and then fails on the empty check further down. That
  // check comes after head_scale and in_channels, so those errors are reported first.
  if (config.contains("layers")) {
    const json& layers = config["layers"];
    for (std::size_t i = 0; i < layers.size(); ++i)
      result.layer_arrays.push_back(read_layer_array(layers[i], static_cast<int>(i)));
  }

  // A null "head" counts as no post-stack head, the same as a missing one.
  result.with_head = config.contains("head") && !config["head"].is_null();
  // "head_scale" is required; at() throws when it is absent.
  result.head_scale = config.at("head_scale").get<float>();
  result.in_channels = read_int_in_range_or(config, "in_channels", 1, "WaveNet");

  if (result.layer_arrays.empty()) throw std::runtime_error("WaveNet config requires at least one layer array");

  if (result.with_head) {
    const json& head = config["head"];
    // The post-stack head reads what the last layer array writes to its head. Its optional
    // in_channels must match that array's head_size: a last head_size of 8 with head.in_channels 4
    // throws.
    const int h = result.layer_arrays.back().head_size;
    if (head.contains("in_channels") && !head["in_channels"].is_null()) {
      const int value = read_int_in_range(head["in_channels"], "WaveNet", "head.in_channels");
      if (value != h)
        throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(value) +
                                 ") must equal last layer's head_size (" + std::to_string(h) + ")");
    }
    PostStackHeadParams params;
    params.in_channels = h;
    params.channels = read_int_in_range(head.at("channels"), "WaveNet", "head.channels");
    params.out_channels = read_int_in_range(head.at("out_channels"), "WaveNet", "head.out_channels");
    // head.kernel_sizes must be an array (type_error 302 otherwise), and the list must be
    // non-empty.
    params.kernel_sizes = read_int_list(head.at("kernel_sizes"), "WaveNet", "head.kernel_sizes");
    params.activation = activations::parse_activation_config(head.at("activation"));
    if (params.kernel_sizes.empty()) throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
    if (params.channels < 1)
      throw std::runtime_error("WaveNet config: head.channels must be >= 1 (got " + std::to_string(params.channels) +
                               ")");
    if (params.out_channels < 1)
      throw std::runtime_error("WaveNet config: head.out_channels must be >= 1 (got " +
                               std::to_string(params.out_channels) + ")");
    result.head_params = std::move(params);
  }

  // in_channels is checked last. The result is local and only returned, so a throw at any step
  // also frees the condition model built above.
  if (result.in_channels < 1)
    throw std::runtime_error("WaveNet config: in_channels must be >= 1 (got " + std::to_string(result.in_channels) +
                             ")");
  return result;
}

}  // namespace amp::wavenet
