// The model loader thread, the profile listener and the model hand-over.
//
// Models are built off the audio thread (here, or synchronously in
// prepareToPlay) and reach the audio thread through a pointer swap under
// modelLock, which the audio thread never takes. The replaced pair is freed by
// the installing thread once the audio thread's block counters show that no
// block still uses it.
#include <chrono>
#include <cmath>
#include <limits>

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
  if (index == loadedProfile[p].load() && activeModels[p][0].load() != nullptr && activeModels[p][1].load() != nullptr)
    return;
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
      auto pair = createModelPair(index, rate, block);
      if (installModelsIfCurrent(ownedModels[p], activeModels[p], pair, generation, index, requestedProfile[p])) {
        loadedProfile[p].store(index);
        updateLatency();
      }
      // A refused pair is freed here, on the loader thread.
    }

    const bool current = loadedProfile[pedalA].load() == requestedProfile[pedalA].load() &&
                         loadedProfile[pedalB].load() == requestedProfile[pedalB].load();
    if (!current) {
      pendingLoadMask.fetch_or(3);
      wakeLoader();
    }
  }
}

QuillforgeAudioProcessor::ModelPair QuillforgeAudioProcessor::createModelPair(int profileIndex, double rate,
                                                                              int block) {
  ModelPair pair;
  pair[0] = createProfileModel(profileIndex, rate, block);
  pair[1] = createProfileModel(profileIndex, rate, block);
  return pair;
}

std::unique_ptr<ResamplingModel> QuillforgeAudioProcessor::createProfileModel(int profileIndex, double rate,
                                                                              int block) {
  try {
    return createModelFromDocument(loadProfileJson(profileIndex), rate, block);
  } catch (...) {
    // A missing or malformed resource leaves the channel without a model.
    return nullptr;
  }
}

std::unique_ptr<ResamplingModel> QuillforgeAudioProcessor::createModelFromDocument(const nlohmann::json& document,
                                                                                   double rate, int block) {
  try {
    if (document.is_null() || (document.is_object() && document.empty()) || (document.is_array() && document.empty()))
      return nullptr;
    auto model = amp::create_dsp(document, std::optional<bool>(false));
    if (model == nullptr) return nullptr;
    // A pedal runs one channel through one model: a model with other channel
    // counts would be handed buffers it does not expect.
    if (model->get_in_channels() != 1 || model->get_out_channels() != 1) return nullptr;
    setSlimmableToSmallest(model);
    model->set_prewarm_on_reset(false);
    auto wrapper = std::make_unique<ResamplingModel>(std::move(model), rate);
    wrapper->reset(rate, block);
    wrapper->prewarm();
    return wrapper;
  } catch (...) {
    // Malformed or unsupported documents, engine errors and allocation failures
    // all leave the channel without a model; nothing reaches the host.
    return nullptr;
  }
}

nlohmann::json QuillforgeAudioProcessor::loadProfileJson(int profileIndex) {
  if (profileIndex < 0 || profileIndex >= kProfileCount) return nullptr;
  int size = 0;
  const char* data =
      findEmbeddedResourceByFileName(juce::String(profileFileNames[static_cast<size_t>(profileIndex)]), size);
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

void QuillforgeAudioProcessor::swapModels(OwnedModels& owned, ActiveModels& active, ModelPair& newPair) {
  for (size_t c = 0; c < 2; ++c) {
    active[c].store(newPair[c].get());
    auto old = std::move(owned[c]);
    owned[c] = std::move(newPair[c]);
    newPair[c] = std::move(old);  // the old model now waits in newPair until it is safe to free
  }
}

void QuillforgeAudioProcessor::waitForBlocksAfterSwap(uint64_t seen) {
  while (blocksInProgress.load() != 0 && blocksProcessed.load() == seen && !threadShouldExit()) juce::Thread::sleep(1);
}

bool QuillforgeAudioProcessor::installModelsIfCurrent(OwnedModels& owned, ActiveModels& active, ModelPair& newPair,
                                                      int generation, int profileIndex,
                                                      const std::atomic<int>& requested) {
  uint64_t seen;
  {
    const juce::ScopedLock lock(modelLock);
    if (threadShouldExit() || !prepared.load() || prepareGeneration.load() != generation ||
        requested.load() != profileIndex)
      return false;
    swapModels(owned, active, newPair);
    seen = blocksProcessed.load();
  }
  waitForBlocksAfterSwap(seen);
  newPair[0].reset();
  newPair[1].reset();
  return true;
}

void QuillforgeAudioProcessor::installModels(OwnedModels& owned, ActiveModels& active, ModelPair& newPair) {
  uint64_t seen;
  {
    const juce::ScopedLock lock(modelLock);
    swapModels(owned, active, newPair);
    seen = blocksProcessed.load();
  }
  waitForBlocksAfterSwap(seen);
  newPair[0].reset();
  newPair[1].reset();
}

void QuillforgeAudioProcessor::loadPedalNow(int pedal, int profileIndex, double rate, int block) {
  const auto p = static_cast<size_t>(pedal);
  const int index = clampProfileIndex(profileIndex);
  auto pair = createModelPair(index, rate, block);
  installModels(ownedModels[p], activeModels[p], pair);
  loadedProfile[p].store(index);
  updateLatency();
}

void QuillforgeAudioProcessor::loadPedalANow(int profileIndex, double rate, int block) {
  loadPedalNow(pedalA, profileIndex, rate, block);
}

void QuillforgeAudioProcessor::loadPedalBNow(int profileIndex, double rate, int block) {
  loadPedalNow(pedalB, profileIndex, rate, block);
}
