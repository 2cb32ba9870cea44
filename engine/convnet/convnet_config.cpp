// Reading the "ConvNet" configuration and registering its parser.
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/convnet/convnet.h"
#include "engine/json_read.h"
#include "engine/registry.h"

namespace amp::convnet {

namespace {

int read_int(const nlohmann::json& value, const char* key) { return read_int_in_range(value, "ConvNet", key); }

// Only a missing key takes the fallback; a key that is present, whatever its value, is read and
// checked.
int read_int_or(const nlohmann::json& config, const char* key, int fallback) {
  const auto found = config.find(key);
  return found == config.end() ? fallback : read_int(*found, key);
}

}  // namespace

// at() throws the JSON library's out_of_range when channels, dilations, batchnorm or activation is
// missing. Ranges and the weight count are checked only when the model is built.
std::unique_ptr<ModelConfig> create_convnet_config(const nlohmann::json& config, double /*expected_sample_rate*/) {
  auto out = std::make_unique<ConvNetConfig>();
  out->channels = read_int(config.at("channels"), "channels");
  const nlohmann::json& dilations = config.at("dilations");
  // Same type_error code the library raises for a value of the wrong type, so a non-array
  // dilations reports like any other type fault.
  if (!dilations.is_array())
    throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + dilations.type_name(),
                                             &dilations);
  out->dilations.reserve(dilations.size());
  for (const auto& d : dilations) out->dilations.push_back(read_int(d, "dilations"));
  // get<bool> refuses anything that is not a JSON boolean, such as 0.
  out->batchnorm = config.at("batchnorm").get<bool>();
  out->activation = activations::parse_activation_config(config.at("activation"));
  out->groups = read_int_or(config, "groups", 1);
  out->in_channels = read_int_or(config, "in_channels", 1);
  out->out_channels = read_int_or(config, "out_channels", 1);
  return out;
}

static const ConfigParserRegistration register_config_parser{"ConvNet", create_convnet_config};

}  // namespace amp::convnet
