/*
 * Keeps the process-wide map from names to parsers as a function-local static, so it exists before
 * any namespace-scope ConfigParserRegistration in another file adds to it. Duplicate names are
 * refused. parse finds the parser by architecture name and checks the configuration's nesting
 * before handing it over.
 */
#include "engine/registry.h"

#include <stdexcept>

#include "engine/nesting_limits.h"

namespace amp {

ConfigParserRegistry& ConfigParserRegistry::instance() {
  static ConfigParserRegistry registry;
  return registry;
}

void ConfigParserRegistry::register_parser(const std::string& name, ConfigParser parser) {
  // A second registration under the same name throws, and the first parser stays in place.
  if (parsers_.find(name) != parsers_.end()) throw std::runtime_error("Config parser already registered for: " + name);
  parsers_.emplace(name, std::move(parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name, const nlohmann::json& config,
                                                         double expected_sample_rate) const {
  const auto found = parsers_.find(name);
  if (found == parsers_.end()) throw std::runtime_error("No config parser registered for architecture: " + name);
  // Parsers copy their configuration; this is the one door to all of them.
  check_json_nesting(config, "Model configuration");
  return found->second(config, expected_sample_rate);
}

}  // namespace amp
