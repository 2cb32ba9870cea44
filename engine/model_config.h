#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"

namespace amp {

// The parsed "config" of one architecture. It lives for one build only:
// create() consumes the document's weights and returns the finished model.
class ModelConfig {
 public:
  virtual ~ModelConfig() = default;
  virtual std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) = 0;
};

using ConfigParser =
    std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double expected_sample_rate)>;

}  // namespace amp
