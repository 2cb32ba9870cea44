// The model loader thread and the profile listener.
//
// Still to be built here: createModelPair, createProfileModel, loadProfileJson,
// selectContainerSubmodel, setSlimmableToSmallest, installModelsIfCurrent and
// installModels, and the loader's passes in run(). Until then no model is
// built: loadPedalANow/loadPedalBNow record the profile and the latency only,
// and run() only takes and drops requests.
#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"
#include "plugin/profile_table.h"

void QuillforgeAudioProcessor::parameterChanged(const juce::String& parameterID, float newValue) {
  const int index = profileIndexFromValue(newValue);
  int pedal = -1;
  if (parameterID == ParamIDs::pedalAProfile)
    pedal = pedalA;
  else if (parameterID == ParamIDs::pedalBProfile)
    pedal = pedalB;
  else
    return;

  const auto p = static_cast<size_t>(pedal);
  requestedProfile[p].store(index);
  if (index == loadedProfile[p].load() && activeModels[p][0].load() != nullptr && activeModels[p][1].load() != nullptr)
    return;
  requestModelLoad(pedal == pedalA ? 1 : 2);
}

void QuillforgeAudioProcessor::requestModelLoad(int pedalBits) {
  if (!prepared.load()) return;
  pendingLoadMask.fetch_or(pedalBits);
  notify();
}

void QuillforgeAudioProcessor::run() {
  while (!threadShouldExit()) {
    const int mask = pendingLoadMask.exchange(0);
    if (mask == 0 || !prepared.load()) {
      wait(kLoaderIdleWaitMs);
      continue;
    }
    // Requests are taken and dropped until the model build exists.
  }
}

void QuillforgeAudioProcessor::loadPedalANow(int profileIndex, double, int) {
  loadedProfile[pedalA].store(clampProfileIndex(profileIndex));
  updateLatency();
}

void QuillforgeAudioProcessor::loadPedalBNow(int profileIndex, double, int) {
  loadedProfile[pedalB].store(clampProfileIndex(profileIndex));
  updateLatency();
}
