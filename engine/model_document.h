#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"

namespace amp {

// The top level of a model document, read and checked.
struct ModelFileData {
  std::string version;
  std::string architecture;
  nlohmann::json config;
  nlohmann::json metadata;
  std::vector<float> weights;
  double expected_sample_rate = -1.0;
};

// What a build applies to the new model from the document's metadata.
struct ModelMetadata {
  std::string version;
  double expected_sample_rate = -1.0;
  std::optional<double> loudness;
  std::optional<double> input_level;
  std::optional<double> output_level;
};

// Builds a model from a parsed document. Never returns null; every failure
// throws. With a prewarm setting, every model constructed during the build
// (nested ones included) takes it; the returned model leaves with the
// thread's previous default.
std::unique_ptr<DSP> create_dsp(const nlohmann::json& model, std::optional<bool> prewarm_on_reset);

void parse_model_file_data(const nlohmann::json& model, ModelFileData& out);
std::unique_ptr<DSP> create_dsp_with_prewarm_setting(ModelFileData data, std::optional<bool> prewarm_on_reset);
std::unique_ptr<DSP> instantiate_dsp(ModelFileData data);

std::vector<float> read_weights(const nlohmann::json& model);
double read_expected_sample_rate(const nlohmann::json& model);
std::optional<double> read_metadata_number(const nlohmann::json& metadata, const std::string& key);
void apply_metadata(DSP& dsp, const ModelMetadata& metadata);

}  // namespace amp
