#pragma once

// The built VST3 bundle loaded as a host loads it, through JUCE's VST3 hosting
// classes, for programs linked against the hosting build of JUCE.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace hosted_bundle {

// The bundle's first plug-in, created for the rate and block size, or null.
inline std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& bundlePath, double rate, int block) {
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> types;
  format.findAllTypesForFile(types, bundlePath);
  if (types.isEmpty()) return nullptr;
  juce::String error;
  return format.createInstanceFromDescription(*types[0], rate, block, error);
}

}  // namespace hosted_bundle
