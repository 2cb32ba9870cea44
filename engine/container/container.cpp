#include "engine/container/container.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/json_read.h"
#include "engine/model_document.h"
#include "engine/registry.h"

namespace amp::container {

std::unique_ptr<ModelConfig> create_container_config(const nlohmann::json& config, double expected_sample_rate) {
  return std::make_unique<ContainerConfig>(config, expected_sample_rate);
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double rate) {
  // A config that is not an object, null included, is refused the way the
  // JSON library's keyed access refuses it: type_error 305. The read-only
  // access is used on purpose; the writable one would turn a null config into
  // an empty object and hide that error behind the message below.
  if (!config.is_object()) static_cast<void>(std::as_const(config)["submodels"]);
  const auto found = config.find("submodels");
  if (found == config.end() || !found->is_array() || found->empty())
    throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
  const nlohmann::json& list = *found;

  std::vector<ContainerModel::Submodel> submodels;
  submodels.reserve(list.size());
  for (const nlohmann::json& element : list) {
    const double max_value = read_number(element.at("max_value"));
    const nlohmann::json& document = element.at("model");
    submodels.push_back({max_value, create_dsp(document, std::nullopt)});
  }
  return std::make_unique<ContainerModel>(std::move(submodels), rate);
}

static const ConfigParserRegistration register_config_parser{"SlimmableContainer", create_container_config};

ContainerModel::ContainerModel(std::vector<Submodel> submodels_, double expected_sample_rate_)
    : DSP(1, 1, expected_sample_rate_), submodels(std::move(submodels_)) {
  if (submodels.empty()) throw std::runtime_error("ContainerModel: no submodels provided");
  for (std::size_t i = 1; i < submodels.size(); ++i)
    if (!(submodels[i - 1].max_value < submodels[i].max_value))
      throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
  if (!(submodels.back().max_value >= 1.0))
    throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
  for (std::size_t i = 0; i < submodels.size(); ++i) {
    const DSP& model = *submodels[i].model;
    const double r = model.get_expected_sample_rate();
    const double R = expected_sample_rate;
    if (!(r == R || r == -1.0 || R == -1.0)) {
      std::ostringstream message;
      message << "ContainerModel: submodel sample rate mismatch (expected " << R << ", got " << r << ")";
      throw std::runtime_error(message.str());
    }
    // process hands the submodel the container's single channel pointer.
    if (model.get_in_channels() != 1 || model.get_out_channels() != 1)
      throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has " +
                               std::to_string(model.get_in_channels()) + " input and " +
                               std::to_string(model.get_out_channels()) +
                               " output channels; a container runs only models with one of each");
  }
  active_index.store(submodels.size() - 1);
}

std::size_t ContainerModel::select_index(double value) const {
  for (std::size_t i = 0; i < submodels.size(); ++i)
    if (value < submodels[i].max_value) return i;
  return submodels.size() - 1;
}

void ContainerModel::set_slim_value(double value) {
  const std::size_t index = select_index(value);
  if (index == active_index.load()) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (index == active_index.load()) return;
  const double rate = has_host_sample_rate ? host_sample_rate : expected_sample_rate;
  // The chosen model is reset before it is published, so process on another
  // thread finds it ready.
  submodels[index].model->reset(rate, max_buffer_size);
  active_index.store(index);
}

std::vector<double> ContainerModel::get_slim_breakpoints() {
  std::vector<double> breakpoints;
  for (std::size_t i = 0; i + 1 < submodels.size(); ++i) breakpoints.push_back(submodels[i].max_value);
  return breakpoints;
}

void ContainerModel::prewarm() { submodels[active_index.load()].model->prewarm(); }

void ContainerModel::process(double** input, double** output, int num_frames) {
  submodels[active_index.load()].model->process(input, output, num_frames);
}

int ContainerModel::prewarm_samples() { return submodels[active_index.load()].model->prewarm_samples(); }

void ContainerModel::reset(double sample_rate, int size) {
  std::lock_guard<std::mutex> lock(mutex);
  host_sample_rate = sample_rate;
  has_host_sample_rate = true;
  DSP::set_max_buffer_size(size);
  submodels[active_index.load()].model->reset(sample_rate, size);
}

void ContainerModel::set_prewarm_on_reset(bool prewarm) {
  DSP::set_prewarm_on_reset(prewarm);
  for (auto& submodel : submodels) submodel.model->set_prewarm_on_reset(prewarm);
}

void ContainerModel::set_max_buffer_size(int size) {
  // Every submodel sizes its work buffers for the announced block, so none of
  // them has to allocate when it is later selected and run.
  std::lock_guard<std::mutex> lock(mutex);
  DSP::set_max_buffer_size(size);
  for (auto& submodel : submodels) submodel.model->set_max_buffer_size(size);
}

}  // namespace amp::container
