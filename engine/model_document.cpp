/*
 * Turns a parsed model document into a built model in two stages. parse_model_file_data checks the
 * document's nesting depth and version, then copies its top-level keys into a ModelFileData.
 * instantiate_dsp passes that data to the registry's parser for the architecture, has the
 * resulting config build the model from the weights, and applies the metadata levels. create_dsp
 * runs both stages under a ModelNestingGuard, so builds nested through parsers are counted on this
 * thread. When a prewarm setting is given, the thread's default is swapped for the whole build and
 * restored afterwards.
 */
#include "engine/model_document.h"

#include <stdexcept>

#include "engine/json_read.h"
#include "engine/nesting_limits.h"
#include "engine/registry.h"
#include "engine/version_support.h"

namespace amp {

namespace {

// A required top-level key. On a document that is not an object the library's
// own operator[] fails (type_error 305), as for any key read.
const nlohmann::json& required_key(const nlohmann::json& model, const char* key) {
  if (!model.is_object()) return model[key];
  const auto found = model.find(key);
  if (found == model.end()) throw std::runtime_error(std::string("Model document has no \"") + key + "\" key");
  return *found;
}

// Restores the calling thread's prewarm default on every path out of a build.
class PrewarmDefaultOverride {
 public:
  explicit PrewarmDefaultOverride(bool value) : saved_(exchange_default_prewarm_on_reset(value)) {}
  ~PrewarmDefaultOverride() { restore_default_prewarm_on_reset(saved_); }
  // This is the default that was in force before the override; it is handed to the returned model.
  bool saved() const { return saved_; }

 private:
  bool saved_;
};

}  // namespace

std::vector<float> read_weights(const nlohmann::json& model) {
  // An object lacking "weights" gets this message. Any other document reaches required_key and
  // fails with the library's type error.
  if (model.is_object() && !model.contains("weights"))
    throw std::runtime_error("Corrupted model file is missing weights.");
  const nlohmann::json& weights = required_key(model, "weights");
  if (!weights.is_array())
    throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + weights.type_name(),
                                             &weights);
  std::vector<float> out;
  out.reserve(weights.size());
  // Each element must read as a float; for example [0.5, 1] yields {0.5f, 1.0f}.
  for (const auto& value : weights) out.push_back(read_float(value));
  return out;
}

double read_expected_sample_rate(const nlohmann::json& model) {
  // -1.0 means no declared rate, the same value ModelFileData starts with.
  if (!model.contains("sample_rate")) return -1.0;
  return read_number(model["sample_rate"]);
}

std::optional<double> read_metadata_number(const nlohmann::json& metadata, const std::string& key) {
  if (!metadata.is_object()) return std::nullopt;
  const auto found = metadata.find(key);
  // A missing, null or non-object entry gives nullopt, so apply_metadata leaves that setting of
  // the model alone.
  if (found == metadata.end() || found->is_null()) return std::nullopt;
  return read_number(*found);
}

void apply_metadata(DSP& dsp, const ModelMetadata& metadata) {
  if (metadata.loudness) dsp.set_loudness(*metadata.loudness);
  if (metadata.input_level) dsp.set_input_level(*metadata.input_level);
  if (metadata.output_level) dsp.set_output_level(*metadata.output_level);
}

void parse_model_file_data(const nlohmann::json& model, ModelFileData& out) {
  // Before anything below copies a part of the document.
  check_json_nesting(model, "Model document");
  // The version is checked before the config is copied and the weights are converted, so an
  // unsupported document is refused before that work is done.
  verify_config_version(required_key(model, "version").get<std::string>());
  nlohmann::json config = required_key(model, "config");
  std::vector<float> weights = read_weights(model);
  out.version = required_key(model, "version").get<std::string>();
  out.architecture = required_key(model, "architecture").get<std::string>();
  out.config = std::move(config);
  // Absent metadata is stored as null, which instantiate_dsp reads as no metadata at all.
  out.metadata = model.contains("metadata") ? model["metadata"] : nlohmann::json();
  out.weights = std::move(weights);
  out.expected_sample_rate = read_expected_sample_rate(model);
}

std::unique_ptr<DSP> instantiate_dsp(ModelFileData data) {
  // Checked again so that a ModelFileData filled by any caller meets the same rule; on a
  // create_dsp build, a partially supported version prints its warning twice.
  verify_config_version(data.version);

  ModelMetadata metadata;
  metadata.version = data.version;
  metadata.expected_sample_rate = data.expected_sample_rate;
  if (!data.metadata.is_null()) {
    metadata.loudness = read_metadata_number(data.metadata, "loudness");
    metadata.input_level = read_metadata_number(data.metadata, "input_level_dbu");
    metadata.output_level = read_metadata_number(data.metadata, "output_level_dbu");
  }

  // Throws for an unknown architecture, and refuses an over-deep config before any parser copies
  // it.
  std::unique_ptr<ModelConfig> config =
      ConfigParserRegistry::instance().parse(data.architecture, data.config, data.expected_sample_rate);
  std::unique_ptr<DSP> dsp = config->create(std::move(data.weights), data.expected_sample_rate);
  apply_metadata(*dsp, metadata);
  return dsp;
}

std::unique_ptr<DSP> create_dsp_with_prewarm_setting(ModelFileData data, std::optional<bool> prewarm_on_reset) {
  // With no setting, the build runs under the thread's current default, which is left untouched.
  if (!prewarm_on_reset) return instantiate_dsp(std::move(data));
  // Held until return, so every model constructed in this build, nested ones included, sees the
  // requested default.
  PrewarmDefaultOverride override_default(*prewarm_on_reset);
  std::unique_ptr<DSP> dsp = instantiate_dsp(std::move(data));
  if (dsp) dsp->set_prewarm_on_reset(override_default.saved());
  return dsp;
}

std::unique_ptr<DSP> create_dsp(const nlohmann::json& model, std::optional<bool> prewarm_on_reset) {
  // Condition models and submodels come back here: the guard counts this
  // build among those that enclose them.
  ModelNestingGuard nesting;
  // The guard above has already thrown if this build would sit too deep among nested builds.
  ModelFileData data;
  parse_model_file_data(model, data);
  return create_dsp_with_prewarm_setting(std::move(data), prewarm_on_reset);
}

}  // namespace amp
