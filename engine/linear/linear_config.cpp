// Reading the "Linear" configuration and registering its parser.
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "engine/linear/linear.h"
#include "engine/json_read.h"
#include "engine/registry.h"

namespace amp::linear {

namespace {

// Every integer key is read through read_int_in_range under the name "Linear", so the range checks
// and messages come from that shared helper.
int read_int(const nlohmann::json& value, const char* key) { return read_int_in_range(value, "Linear", key); }

// A required key. On a configuration that is not an object the library's own
// operator[] fails (type_error 305), as the first read of any key does.
const nlohmann::json& required(const nlohmann::json& config, const char* key) {
  if (!config.is_object()) return config[key];
  const auto found = config.find(key);
  // find is used because the library does not define the const operator[] for an absent key. The
  // error names the missing key.
  if (found == config.end()) throw std::runtime_error(std::string("Linear config has no \"") + key + "\" key");
  return *found;
}

}  // namespace

// "receptive_field" and "bias" must be present, and "bias" must be a JSON boolean because
// get<bool> rejects numbers. Since required() runs first, a config that is not an object throws
// before the find calls, which would otherwise just report every optional key as absent.
LinearConfig::LinearConfig(const nlohmann::json& config) {
  receptive_field = read_int(required(config, "receptive_field"), "receptive_field");
  bias = required(config, "bias").get<bool>();
  const auto in = config.find("in_channels");
  in_channels = in == config.end() ? 1 : read_int(*in, "in_channels");
  const auto out = config.find("out_channels");
  out_channels = out == config.end() ? 1 : read_int(*out, "out_channels");
  const auto name = config.find("implementation");
  // The implementation name must be a JSON string, or get<std::string> throws, and a missing name
  // means "auto".
  implementation = parse_linear_implementation(name == config.end() ? std::string("auto") : name->get<std::string>());
}

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double expected_sample_rate) {
  return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, expected_sample_rate,
                                  implementation);
}

// The sample rate is not used here; create receives it later.
std::unique_ptr<ModelConfig> create_linear_config(const nlohmann::json& config, double /*expected_sample_rate*/) {
  return std::make_unique<LinearConfig>(config);
}

LinearImplementation parse_linear_implementation(const std::string& name) {
  std::string lower = name;
  // This lowercases ASCII only, without locale, so "FFT" and "Partitioned_FFT" match while other
  // bytes stay as they are.
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower == "auto") return LinearImplementation::Auto;
  if (lower == "direct" || lower == "legacy" || lower == "old") return LinearImplementation::Direct;
  if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
    return LinearImplementation::PartitionedFft;
  // The message quotes the name as written, not the lowered form.
  throw std::runtime_error("Unsupported Linear implementation: " + name);
}

// Its constructor runs during static initialisation and pairs the name "Linear" with
// create_linear_config.
static const ConfigParserRegistration register_config_parser{"Linear", create_linear_config};

}  // namespace amp::linear
