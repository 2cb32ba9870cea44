#pragma once

// Helpers for driving the processor directly, as a host's wrapper would, in a
// program with the JUCE environment (tests/support/juce_environment.h): the
// parameter tree's timer and listeners expect JUCE's message manager.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "plugin/plugin_processor.h"

namespace processor_fixture {

inline std::unique_ptr<QuillforgeAudioProcessor> makeProcessor() {
  return std::make_unique<QuillforgeAudioProcessor>();
}

// Sets a parameter by ID to a real (unnormalised) value, notifying listeners as
// an editor or host automation does.
inline void setParameter(QuillforgeAudioProcessor& processor, const char* id, float value) {
  auto* parameter = processor.getValueTreeState().getParameter(id);
  parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// A parameter's real value as the audio thread reads it.
inline float rawValue(QuillforgeAudioProcessor& processor, const char* id) {
  return processor.getValueTreeState().getRawParameterValue(id)->load();
}

// The state blob a host would save.
inline std::vector<uint8_t> stateBytes(QuillforgeAudioProcessor& processor) {
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  const auto* data = static_cast<const uint8_t*>(block.getData());
  return std::vector<uint8_t>(data, data + block.getSize());
}

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// True once both pedals run the profiles their parameters ask for, with a model
// on both channels.
inline bool pedalsSettled(const QuillforgeAudioProcessor& processor, int profileA, int profileB) {
  return processor.getLoadedProfile(QuillforgeAudioProcessor::pedalA) == profileA &&
         processor.getLoadedProfile(QuillforgeAudioProcessor::pedalB) == profileB &&
         processor.hasActiveModel(QuillforgeAudioProcessor::pedalA) &&
         processor.hasActiveModel(QuillforgeAudioProcessor::pedalB) && processor.getPendingLoadMask() == 0;
}

}  // namespace processor_fixture
