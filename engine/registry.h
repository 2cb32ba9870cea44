#pragma once

#include <string>
#include <unordered_map>

#include "engine/model_config.h"

namespace amp {

// Process-wide map from architecture name to its config parser. Entries are
// added during static initialisation and by the first processor's constructor
// (before any build can run on another thread); afterwards it is only read, so
// it has no lock.
class ConfigParserRegistry {
 public:
  static ConfigParserRegistry& instance();

  void register_parser(const std::string& name, ConfigParser parser);
  std::unique_ptr<ModelConfig> parse(const std::string& name, const nlohmann::json& config,
                                     double expected_sample_rate) const;

  bool has(const std::string& name) const { return parsers_.find(name) != parsers_.end(); }
  const std::unordered_map<std::string, ConfigParser>& parsers() const { return parsers_; }

 private:
  ConfigParserRegistry() = default;
  std::unordered_map<std::string, ConfigParser> parsers_;
};

// Each architecture's source file defines one of these at namespace scope so
// its parser is registered while the library loads.
struct ConfigParserRegistration {
  ConfigParserRegistration(const std::string& name, ConfigParser parser) {
    ConfigParserRegistry::instance().register_parser(name, std::move(parser));
  }
};

}  // namespace amp
