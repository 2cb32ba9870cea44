// Reading the "ConvNet" configuration and registering its parser.
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/convnet/convnet.h"
#include "engine/registry.h"

namespace amp::convnet {

namespace {

// Integers convert as the JSON library converts them, but a value outside
// the int range is refused instead of wrapping or overflowing the conversion.
int read_int(const nlohmann::json& value, const char* key) {
  const auto out_of_range = [key]() {
    return std::runtime_error(std::string("ConvNet: \"") + key + "\" is out of range");
  };
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!(number > static_cast<double>(INT_MIN) - 1.0 && number < static_cast<double>(INT_MAX) + 1.0))
      throw out_of_range();
  } else if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) throw out_of_range();
  } else if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number < INT_MIN || number > INT_MAX) throw out_of_range();
  }
  return value.get<int>();
}

int read_int_or(const nlohmann::json& config, const char* key, int fallback) {
  const auto found = config.find(key);
  return found == config.end() ? fallback : read_int(*found, key);
}

}  // namespace

std::unique_ptr<ModelConfig> create_convnet_config(const nlohmann::json& config, double /*expected_sample_rate*/) {
  auto out = std::make_unique<ConvNetConfig>();
  out->channels = read_int(config.at("channels"), "channels");
  const nlohmann::json& dilations = config.at("dilations");
  if (!dilations.is_array())
    throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + dilations.type_name(),
                                             &dilations);
  out->dilations.reserve(dilations.size());
  for (const auto& d : dilations) out->dilations.push_back(read_int(d, "dilations"));
  out->batchnorm = config.at("batchnorm").get<bool>();
  out->activation = activations::parse_activation_config(config.at("activation"));
  out->groups = read_int_or(config, "groups", 1);
  out->in_channels = read_int_or(config, "in_channels", 1);
  out->out_channels = read_int_or(config, "out_channels", 1);
  return out;
}

static const ConfigParserRegistration register_config_parser{"ConvNet", create_convnet_config};

}  // namespace amp::convnet
