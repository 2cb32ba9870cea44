// The model loader thread, the profile listener and the model hand-over.
//
// Models are built off the audio thread (here, or synchronously in
// prepareToPlay) and reach the audio thread through a pointer swap under
// modelLock, which the audio thread never takes. The replaced wrapper is freed by
// the installing thread once the audio thread's block counters show that no
// block still uses it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/model_document.h"
#include "engine/nesting_limits.h"
#include "plugin/embedded_resources.h"
#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"
#include "plugin/profile_table.h"

namespace {
constexpr double kSmallestSlimValue = 0.0;
constexpr int pedalBit(int pedal) { return pedal == QuillforgeAudioProcessor::pedalA ? 1 : 2; }
}  // namespace

void QuillforgeAudioProcessor::parameterChanged(const juce::String& parameterID, float newValue) {
  int pedal;
  if (parameterID == ParamIDs::pedalAProfile)
    pedal = pedalA;
  else if (parameterID == ParamIDs::pedalBProfile)
    pedal = pedalB;
  else
    return;

  // Stored clamped: an index outside the table would never equal the clamped
  // index a build records, and the loader would rebuild that pedal for ever.
  const int index = clampProfileIndex(profileIndexFromValue(newValue));
  const auto p = static_cast<size_t>(pedal);
  requestedProfile[p].store(index);
  if (index == loadedProfile[p].load() && activeModels[p].load() != nullptr) return;
  requestModelLoad(pedalBit(pedal));
}

void QuillforgeAudioProcessor::requestModelLoad(int pedalBits) {
  if (!prepared.load()) return;
  pendingLoadMask.fetch_or(pedalBits);
  wakeLoader();
}

void QuillforgeAudioProcessor::wakeLoader() {
  // Host automation may call this on the audio thread: a semaphore release
  // never blocks (juce::Thread::notify would take the event's mutex).
  if (loaderWakeups.fetch_add(1) == 0) loaderWakeup.release();
}

bool QuillforgeAudioProcessor::waitForLoaderWakeup(int milliseconds) {
  const bool woken = loaderWakeup.try_acquire_for(std::chrono::milliseconds(milliseconds));
  loaderWakeups.store(0);
  return woken;
}

void QuillforgeAudioProcessor::run() {
  while (!threadShouldExit()) {
    const int mask = pendingLoadMask.exchange(0);
    if (mask == 0 || !prepared.load()) {
      waitForLoaderWakeup(kLoaderIdleWaitMs);
      continue;
    }

    const int generation = prepareGeneration.load();
    const double rate = loaderSampleRate.load();
    const int block = loaderBlockSize.load();

    for (int pedal : {static_cast<int>(pedalA), static_cast<int>(pedalB)}) {
      if ((mask & pedalBit(pedal)) == 0) continue;
      const auto p = static_cast<size_t>(pedal);
      const int index = clampProfileIndex(requestedProfile[p].load());
      auto wrapper = createProfileModel(index, rate, block);
      if (installModelIfCurrent(pedal, wrapper, generation, index)) {
        loadedProfile[p].store(index);
        updateLatency();
      }
      // A refused wrapper is freed here, on the loader thread.
    }

    const bool current = loadedProfile[pedalA].load() == requestedProfile[pedalA].load() &&
                         loadedProfile[pedalB].load() == requestedProfile[pedalB].load();
    if (!current) {
      pendingLoadMask.fetch_or(3);
      wakeLoader();
    }
  }
}

std::unique_ptr<ResamplingModel> QuillforgeAudioProcessor::createProfileModel(int profileIndex, double rate,
                                                                              int block) {
  try {
    return createModelFromDocument(loadProfileJson(profileIndex), rate, block, ResamplingModel::kMaxChannels);
  } catch (...) {
    // A missing or malformed resource leaves the pedal without a model.
    return nullptr;
  }
}

std::unique_ptr<ResamplingModel> QuillforgeAudioProcessor::createModelFromDocument(const nlohmann::json& document,
                                                                                   double rate, int block,
                                                                                   int channels) {
  try {
    if (document.is_null() || (document.is_object() && document.empty()) || (document.is_array() && document.empty()))
      return nullptr;
    channels = std::clamp(channels, 1, ResamplingModel::kMaxChannels);
    // Each channel its own model with its own state, built from the same
    // document.
    ResamplingModel::Models models;
    for (int c = 0; c < channels; ++c) {
      auto model = amp::create_dsp(document, std::optional<bool>(false));
      if (model == nullptr) return nullptr;
      // A pedal runs one channel through one model: a model with other
      // channel counts would be handed buffers it does not expect.
      if (model->get_in_channels() != 1 || model->get_out_channels() != 1) return nullptr;
      setSlimmableToSmallest(model);
      model->set_prewarm_on_reset(false);
      models[static_cast<size_t>(c)] = std::move(model);
    }
    auto wrapper = std::make_unique<ResamplingModel>(std::move(models), channels, rate,
                                                     ResamplingModel::ChannelModels::oneDocument);
    wrapper->reset(rate, block);
    wrapper->prewarm();
    return wrapper;
  } catch (...) {
    // Malformed or unsupported documents, engine errors and allocation failures
    // all leave the pedal without a model; nothing reaches the host.
    return nullptr;
  }
}

nlohmann::json QuillforgeAudioProcessor::loadProfileJson(int profileIndex) {
  if (profileIndex < 0 || profileIndex >= kProfileCount) return nullptr;
  int size = 0;
  const char* data = findEmbeddedResourceByFileName(profileFileName(profileIndex), size);
  if (data == nullptr || size <= 0) return nullptr;
  return selectContainerSubmodel(nlohmann::json::parse(data, data + size));
}

nlohmann::json QuillforgeAudioProcessor::selectContainerSubmodel(nlohmann::json document) {
  if (!document.is_object() || document.value("architecture", std::string()) != "SlimmableContainer") return document;
  // The chosen submodel is copied below, and a copy recurses once per level: a
  // document nested without end is refused before that, as the engine refuses it.
  amp::check_json_nesting(document, "Model document");
  const auto config = document.find("config");
  if (config == document.end() || !config->is_object()) return document;
  const auto submodels = config->find("submodels");
  if (submodels == config->end() || !submodels->is_array() || submodels->empty()) return document;

  const nlohmann::json* winner = nullptr;
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& candidate : *submodels) {
    if (!candidate.is_object() || !candidate.contains("max_value") || !candidate.contains("model")) continue;
    const auto& maxValue = candidate["max_value"];
    if (!maxValue.is_number() || !candidate["model"].is_object()) continue;
    const double value = maxValue.get<double>();
    if (value < smallest) {
      smallest = value;
      winner = &candidate["model"];
    }
  }
  if (winner == nullptr) return document;

  nlohmann::json result = *winner;
  if (!result.contains("sample_rate") && document.contains("sample_rate"))
    result["sample_rate"] = document["sample_rate"];
  if (!result.contains("metadata") && document.contains("metadata")) result["metadata"] = document["metadata"];
  return result;
}

void QuillforgeAudioProcessor::setSlimmableToSmallest(const std::unique_ptr<amp::DSP>& model) {
  if (auto* slimmable = dynamic_cast<amp::SlimmableModel*>(model.get())) slimmable->set_slim_value(kSmallestSlimValue);
}

void QuillforgeAudioProcessor::swapModel(int pedal, std::unique_ptr<ResamplingModel>& newModel) {
  const auto p = static_cast<size_t>(pedal);
  activeModels[p].store(newModel.get());
  // The old wrapper now waits in newModel until it is safe to free.
  std::swap(ownedModels[p], newModel);
}

void QuillforgeAudioProcessor::waitForBlocksAfterSwap(uint64_t seen) {
  while (blocksInProgress.load() != 0 && blocksProcessed.load() == seen && !threadShouldExit()) juce::Thread::sleep(1);
}

bool QuillforgeAudioProcessor::installModelIfCurrent(int pedal, std::unique_ptr<ResamplingModel>& newModel,
                                                     int generation, int profileIndex) {
  uint64_t seen;
  {
    const juce::ScopedLock lock(modelLock);
    if (threadShouldExit() || !prepared.load() || prepareGeneration.load() != generation ||
        requestedProfile[static_cast<size_t>(pedal)].load() != profileIndex)
      return false;
    swapModel(pedal, newModel);
    seen = blocksProcessed.load();
  }
  waitForBlocksAfterSwap(seen);
  newModel.reset();
  return true;
}

void QuillforgeAudioProcessor::installModel(int pedal, std::unique_ptr<ResamplingModel>& newModel) {
  uint64_t seen;
  {
    const juce::ScopedLock lock(modelLock);
    swapModel(pedal, newModel);
    seen = blocksProcessed.load();
  }
  waitForBlocksAfterSwap(seen);
  newModel.reset();
}

void QuillforgeAudioProcessor::loadPedalNow(int pedal, int profileIndex, double rate, int block) {
  const auto p = static_cast<size_t>(pedal);
  const int index = clampProfileIndex(profileIndex);
  auto wrapper = createProfileModel(index, rate, block);
  installModel(pedal, wrapper);
  loadedProfile[p].store(index);
  updateLatency();
}

void QuillforgeAudioProcessor::loadPedalANow(int profileIndex, double rate, int block) {
  loadPedalNow(pedalA, profileIndex, rate, block);
}

void QuillforgeAudioProcessor::loadPedalBNow(int profileIndex, double rate, int block) {
  loadPedalNow(pedalB, profileIndex, rate, block);
}
