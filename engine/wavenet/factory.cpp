/*
 * Picks which WaveNet configuration to build from the document and registers that choice under
 * "WaveNet". The slimmable test comes first, so a slimmable document is never taken by the
 * fixed-shape path.
 */
#include "engine/wavenet/factory.h"

#include "engine/registry.h"
#include "engine/wavenet/a2_fast_shape.h"
#include "engine/wavenet/slimmable_wavenet.h"
#include "engine/wavenet/wavenet_config.h"

namespace amp::wavenet {

std::unique_ptr<ModelConfig> create_wavenet_config(const nlohmann::json& config, double expected_sample_rate) {
  if (slimmable_wavenet::is_slimmable_config(config)) {
    return slimmable_wavenet::create_slimmable_wavenet_config(config, expected_sample_rate);
  }
  if (a2_fast::matches_a2_shape(config, nullptr)) {
    return a2_fast::create_a2_fast_config(config, expected_sample_rate);
  }
  return std::make_unique<WaveNetConfig>(parse_wavenet_config(config, expected_sample_rate));
}

// Registration happens while this static object is constructed.
static const ConfigParserRegistration register_config_parser{"WaveNet", create_wavenet_config};

}  // namespace amp::wavenet
