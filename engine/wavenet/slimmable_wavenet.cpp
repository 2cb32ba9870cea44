#include "engine/wavenet/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/json_read.h"
#include "engine/model_document.h"
#include "engine/wavenet/slimmable_slicing.h"
#include "engine/wavenet/wavenet_model.h"

namespace amp::slimmable_wavenet {
namespace {

using wavenet::LayerArrayParams;

[[noreturn]] void throw_unsupported_method(const std::string& method) {
  throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
}

// The "method" of a "slimmable" object; absent reads as the empty string, a
// non-string raises the library's type error 302.
std::string read_method(const nlohmann::json& slimmable) { return slimmable.value("method", std::string()); }

int read_allowed_entry(const nlohmann::json& value) {
  if (!value.is_number()) throw_not_a_number(value);  // booleans too: type error 302
  return read_int_in_range(value, "SlimmableWavenet", "allowed_channels");
}

// The allowed channel counts of one layer-array object.
std::vector<int> read_allowed_channels(const nlohmann::json& layer, int channels, std::size_t array_index) {
  if (!layer.is_object() || !layer.contains("slimmable") || !layer.at("slimmable").is_object()) return {};
  const nlohmann::json& slimmable = layer.at("slimmable");
  const std::string method = read_method(slimmable);
  if (method != slice_channels_uniform) throw_unsupported_method(method);

  if (slimmable.contains("kwargs") && slimmable.at("kwargs").is_object() &&
      slimmable.at("kwargs").contains("allowed_channels")) {
    const nlohmann::json& allowed = slimmable.at("kwargs").at("allowed_channels");
    std::vector<int> list;
    if (allowed.is_null()) return list;  // never cut
    if (allowed.is_array()) {
      for (const auto& entry : allowed) list.push_back(read_allowed_entry(entry));
    } else {
      list.push_back(read_allowed_entry(allowed));
    }
    return list;
  }
  // Without an explicit list every count from 1 to the channels is allowed;
  // refuse an absurd channel count before that list is made.
  if (channels > wavenet::max_channels)
    throw std::runtime_error("Layer array " + std::to_string(array_index) + ": channels (" + std::to_string(channels) +
                             ") exceeds the limit of " + std::to_string(wavenet::max_channels));
  std::vector<int> every_count;
  for (int count = 1; count <= channels; ++count) every_count.push_back(count);
  return every_count;
}

// The output channel count of the model: the last array's head size. Refuses
// an empty list here, before anything reads its last element.
int last_head_size(const std::vector<LayerArrayParams>& layer_arrays) {
  if (layer_arrays.empty()) throw std::runtime_error("SlimmableWavenet: at least one layer array is required");
  return layer_arrays.back().head_size;
}

std::vector<int> full_channels_of(const std::vector<LayerArrayParams>& layer_arrays) {
  std::vector<int> channels;
  channels.reserve(layer_arrays.size());
  for (const auto& array : layer_arrays) channels.push_back(array.channels);
  return channels;
}

}  // namespace

bool is_slimmable_config(const nlohmann::json& config) {
  if (!config.is_object() || !config.contains("layers") || !config.at("layers").is_array()) return false;
  for (const auto& layer : config.at("layers")) {
    if (!layer.is_object() || !layer.contains("slimmable") || !layer.at("slimmable").is_object()) continue;
    const std::string method = read_method(layer.at("slimmable"));
    if (method == slice_channels_uniform) return true;
    if (method.empty()) continue;
    throw_unsupported_method(method);
  }
  return false;
}

std::unique_ptr<ModelConfig> create_slimmable_wavenet_config(const nlohmann::json& config,
                                                             double expected_sample_rate) {
  return std::make_unique<SlimmableWavenetConfig>(config, expected_sample_rate);
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double rate) {
  const nlohmann::json& wn = config.is_object() && config.contains("model") ? config.at("model") : config;

  // Also builds the condition model, which here only validates the nested
  // document: every staged model gets a fresh one.
  wavenet::WaveNetConfig parsed = wavenet::parse_wavenet_config(wn, rate);

  std::vector<std::vector<int>> allowed;
  const nlohmann::json& layers = wn.at("layers");
  for (std::size_t i = 0; i < layers.size(); ++i)
    allowed.push_back(read_allowed_channels(layers[i], parsed.layer_arrays[i].channels, i));

  nlohmann::json condition_dsp_config = nullptr;
  if (wn.contains("condition_dsp") && !wn.at("condition_dsp").is_null()) condition_dsp_config = wn.at("condition_dsp");

  return std::make_unique<SlimmableWavenet>(std::move(parsed.layer_arrays), std::move(allowed), parsed.in_channels,
                                            parsed.head_scale, parsed.with_head, std::move(condition_dsp_config),
                                            std::move(weights), rate);
}

SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_arrays,
                                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels,
                                   float head_scale, bool with_head, nlohmann::json condition_dsp_config,
                                   std::vector<float> weights, double expected_sample_rate)
    : DSP(in_channels, last_head_size(layer_arrays), expected_sample_rate),
      layer_arrays_(std::move(layer_arrays)),
      per_array_allowed_channels_(std::move(per_array_allowed_channels)),
      head_scale_(head_scale),
      with_head_(with_head),
      condition_dsp_config_(std::move(condition_dsp_config)),
      full_weights_(std::move(weights)) {
  if (per_array_allowed_channels_.size() != layer_arrays_.size())
    throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");

  bool any_list = false;
  for (std::size_t i = 0; i < layer_arrays_.size(); ++i) {
    const std::vector<int>& list = per_array_allowed_channels_[i];
    if (list.empty()) continue;
    any_list = true;
    // An array cut to no channels has no model to run.
    for (const int entry : list) {
      if (entry < 1) throw std::runtime_error("SlimmableWavenet: allowed_channels entries must be at least 1");
    }
    for (std::size_t k = 1; k < list.size(); ++k) {
      if (list[k] <= list[k - 1])
        throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
    }
    if (list.back() != layer_arrays_[i].channels) {
      throw std::runtime_error(
          "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    }
  }
  if (!any_list) throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
  if (with_head_) throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

  install_model(full_channels_of(layer_arrays_));
}

SlimmableWavenet::~SlimmableWavenet() = default;

std::vector<int> SlimmableWavenet::channels_for_value(double value) const {
  // Outside the contract, but a control could send them: below 0 and NaN act
  // as 0, above 1 (infinity included) as 1, so the index stays in range.
  if (!(value >= 0.0)) value = 0.0;
  if (value > 1.0) value = 1.0;
  std::vector<int> channels;
  channels.reserve(layer_arrays_.size());
  for (std::size_t i = 0; i < layer_arrays_.size(); ++i) {
    const std::vector<int>& list = per_array_allowed_channels_[i];
    if (list.empty()) {
      channels.push_back(layer_arrays_[i].channels);
      continue;
    }
    const double n = static_cast<double>(list.size());
    const int index = std::min(static_cast<int>(list.size()) - 1, static_cast<int>(std::floor(n * value)));
    channels.push_back(list[static_cast<std::size_t>(index)]);
  }
  return channels;
}

std::vector<double> SlimmableWavenet::get_slim_breakpoints() {
  std::vector<double> points;
  for (const auto& list : per_array_allowed_channels_) {
    const std::size_t n = list.size();
    for (std::size_t i = 1; i < n; ++i) points.push_back(static_cast<double>(i) / static_cast<double>(n));
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

void SlimmableWavenet::set_slim_value(double value) { publish_staged_model(channels_for_value(value)); }

void SlimmableWavenet::publish_staged_model(const std::vector<int>& channels) {
  // Take whatever waits out of the slot first. If something was still there,
  // the audio thread has not taken it and runs the settled size; if the slot
  // was empty, it has taken the latest one. Either way nothing waits now, and
  // the running size is known without reading what process writes.
  std::shared_ptr<StagedSlimModel> taken = pending_model_.exchange(nullptr);
  const std::vector<int> running = taken ? settled_channels_ : latest_channels_;
  settled_channels_ = running;
  latest_channels_ = running;

  if (channels == running) return;  // a change that was waiting is withdrawn (released here)

  if (taken && taken->channels == channels) {  // that model is already waiting: put it back
    latest_channels_ = channels;
    pending_model_.store(std::move(taken));
    return;
  }

  auto staged = std::make_shared<StagedSlimModel>();
  try {
    staged->model = stage_model(channels);
    staged->channels = channels;
    prepare_staged_model(*staged->model);
  } catch (...) {
    if (taken) {  // leave the slot as it was
      latest_channels_ = taken->channels;
      pending_model_.store(std::move(taken));
    }
    throw;
  }
  latest_channels_ = channels;
  pending_model_.store(std::move(staged));
  // A model that was waiting and is replaced is released here, on this thread.
}

void SlimmableWavenet::install_model(const std::vector<int>& channels) {
  if (active_model_ && channels == active_channels_) return;
  pending_model_.store(nullptr);
  active_model_ = stage_model(channels);
  active_channels_ = channels;
  settled_channels_ = channels;
  latest_channels_ = channels;
  if (reset_max_buffer_size_ > 0) active_model_->reset(reset_sample_rate_, reset_max_buffer_size_);
}

std::unique_ptr<DSP> SlimmableWavenet::stage_model(const std::vector<int>& channels) {
  const bool full_size = channels == full_channels_of(layer_arrays_);
  std::vector<float> weights;
  std::vector<LayerArrayParams> sliced;
  if (full_size) {
    weights = full_weights_;
  } else {
    weights = slice_weights(layer_arrays_, full_weights_, channels);
    sliced = slice_layer_array_params(layer_arrays_, channels);
  }

  std::unique_ptr<DSP> condition_dsp;
  if (!condition_dsp_config_.is_null()) condition_dsp = create_dsp(condition_dsp_config_, std::nullopt);

  const double rate = reset_sample_rate_ > 0.0 ? reset_sample_rate_ : expected_sample_rate;
  // The WaveNet checks every shape relation between the arrays, so a cut that
  // leaves chained arrays inconsistent is refused here rather than run.
  auto model =
      std::make_unique<wavenet::WaveNet>(in_channels, full_size ? layer_arrays_ : sliced, head_scale_, with_head_,
                                         std::nullopt, std::move(weights), std::move(condition_dsp), rate);
  model->set_prewarm_on_reset(prewarm_on_reset);
  return model;
}

void SlimmableWavenet::prepare_staged_model(DSP& model) const {
  if (reset_max_buffer_size_ > 0) {
    model.reset(reset_sample_rate_, reset_max_buffer_size_);  // sizes, then prewarms when its flag is set
  } else if (max_buffer_size > 0) {
    model.set_max_buffer_size(max_buffer_size);
  }
}

void SlimmableWavenet::process(double** input, double** output, int num_frames) {
  std::shared_ptr<StagedSlimModel> staged = pending_model_.exchange(nullptr);
  if (staged) {
    // The previous model loses its last reference here and is destroyed on
    // this thread, before the block runs. Every channel list has one entry per
    // layer array, so this copy reuses the existing storage.
    active_model_ = staged->model;
    active_channels_ = staged->channels;
  }
  staged.reset();
  if (active_model_) active_model_->process(input, output, num_frames);
}

void SlimmableWavenet::reset(double sample_rate, int max_buffer_size_frames) {
  // The slimmable model's own rate and size fields stay as they were; each
  // inner model prewarms according to its own flag.
  reset_sample_rate_ = sample_rate;
  reset_max_buffer_size_ = max_buffer_size_frames;
  if (active_model_) active_model_->reset(sample_rate, max_buffer_size_frames);
  if (const auto staged = pending_model_.load()) staged->model->reset(sample_rate, max_buffer_size_frames);
}

void SlimmableWavenet::prewarm() {
  if (active_model_) active_model_->prewarm();
  if (const auto staged = pending_model_.load()) staged->model->prewarm();
}

void SlimmableWavenet::set_prewarm_on_reset(bool prewarm) {
  prewarm_on_reset = prewarm;
  if (active_model_) active_model_->set_prewarm_on_reset(prewarm);
  if (const auto staged = pending_model_.load()) staged->model->set_prewarm_on_reset(prewarm);
}

void SlimmableWavenet::set_max_buffer_size(int size) {
  // The inner models hold the buffers, so they must hear of the new maximum;
  // models staged later are sized the same way (by a reset once one was
  // recorded, else directly).
  DSP::set_max_buffer_size(size);
  if (reset_max_buffer_size_ > 0) reset_max_buffer_size_ = size;
  if (active_model_) active_model_->set_max_buffer_size(size);
  if (const auto staged = pending_model_.load()) staged->model->set_max_buffer_size(size);
}

}  // namespace amp::slimmable_wavenet
