#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "engine/model_config.h"

namespace amp::wavenet {

// The parser registered under "WaveNet". It picks one of three models from the
// "config" alone, in this order: the slimmable WaveNet when the document asks
// for it, the fast fixed-shape model when the configuration has exactly that
// shape, and the general WaveNet for everything else. Errors of the chosen
// parser, and type errors met by the fixed-shape test, pass through unchanged.
std::unique_ptr<ModelConfig> create_wavenet_config(const nlohmann::json& config, double expected_sample_rate);

}  // namespace amp::wavenet
