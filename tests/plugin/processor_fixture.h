/*
 * Shared helpers for the processor tests. They build processors once JUCE's message manager
 * exists, set parameters in real units and read them back, and copy a processor's saved state into
 * a byte vector that tests can compare.
 */
#pragma once

#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/plugin_processor.h"

// JUCE needs its message manager for parameter notifications; one per process.
struct JuceRuntime {
  JuceRuntime() { juce::MessageManager::getInstance(); }
};

// The function-local static is built on the first call only, even when first calls run at once.
inline void ensureJuceRuntime() { static JuceRuntime runtime; }

inline std::unique_ptr<QuillforgeAudioProcessor> makeProcessor() {
  ensureJuceRuntime();
  return std::make_unique<QuillforgeAudioProcessor>();
}

inline std::vector<uint8_t> stateBytes(QuillforgeAudioProcessor& processor) {
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  const auto* data = static_cast<const uint8_t*>(block.getData());
  return std::vector<uint8_t>(data, data + block.getSize());
}

inline float rawValue(QuillforgeAudioProcessor& processor, const char* id) {
  return processor.getValueTreeState().getRawParameterValue(id)->load();
}

inline void setValue(QuillforgeAudioProcessor& processor, const char* id, float realValue) {
  auto* parameter = processor.getValueTreeState().getParameter(id);
  // setValueNotifyingHost takes a normalised value, so the real value is first converted through
  // the parameter's range, which limits values outside it.
  parameter->setValueNotifyingHost(parameter->convertTo0to1(realValue));
}
