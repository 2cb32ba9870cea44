#pragma once

// Finds a parameter of a hosted HOLLOWMERE instance by the plug-in's own
// parameter ID ("input", "pedalAProfile", ...). JUCE's VST3 client gives each
// parameter the 31-bit hash of its ID as its VST3 number; the display name is
// the fallback for a host that numbers them otherwise.

#include <juce_audio_processors/juce_audio_processors.h>

namespace hollowmere_tools {

inline juce::String parameterDisplayName(const juce::String& id) {
  static const char* const table[][2] = {{"input", "Input"},
                                         {"pedalAProfile", "Pedal A"},
                                         {"pedalAMix", "A Mix"},
                                         {"pedalABypass", "A Bypass"},
                                         {"pedalBProfile", "Pedal B"},
                                         {"pedalBMix", "B Mix"},
                                         {"pedalBBypass", "B Bypass"},
                                         {"gateThreshold", "Gate Thresh"},
                                         {"gateActive", "Gate On"},
                                         {"tight", "Tight"},
                                         {"tone", "Tone"},
                                         {"mid", "Mid"},
                                         {"shape", "Shape"},
                                         {"output", "Output"}};
  for (const auto& row : table)
    if (id == row[0]) return row[1];
  return {};
}

inline juce::AudioProcessorParameter* findHostedParameter(juce::AudioProcessor& instance, const juce::String& id) {
  const auto hashed = juce::String(static_cast<juce::int64>(static_cast<juce::uint32>(id.hashCode()) & 0x7fffffffu));
  const auto name = parameterDisplayName(id);
  juce::AudioProcessorParameter* byName = nullptr;
  for (auto* parameter : instance.getParameters()) {
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
      if (hosted->getParameterID() == hashed || hosted->getParameterID() == id) return parameter;
    if (byName == nullptr && name.isNotEmpty() && parameter->getName(100) == name) byName = parameter;
  }
  return byName;
}

}  // namespace hollowmere_tools
