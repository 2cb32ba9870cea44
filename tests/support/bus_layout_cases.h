#pragma once

// The bus layouts a host may offer and whether the plug-in takes them: mono to
// mono and stereo to stereo, nothing else. Shared by the processor's own test
// and the hosted test, so both ask the same questions.

#include <ostream>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace bus_layout_cases {

struct LayoutCase {
  std::string name;
  juce::AudioChannelSet input;
  juce::AudioChannelSet output;
  bool supported;
};

// Failure messages name the case instead of dumping its bytes.
inline void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

inline juce::AudioProcessor::BusesLayout toLayout(const LayoutCase& c) {
  juce::AudioProcessor::BusesLayout layout;
  layout.inputBuses.add(c.input);
  layout.outputBuses.add(c.output);
  return layout;
}

// Layouts every host can express with enabled buses.
inline std::vector<LayoutCase> namedLayouts() {
  using Set = juce::AudioChannelSet;
  return {
      {"MonoToMono", Set::mono(), Set::mono(), true},
      {"StereoToStereo", Set::stereo(), Set::stereo(), true},
      {"MonoToStereo", Set::mono(), Set::stereo(), false},
      {"StereoToMono", Set::stereo(), Set::mono(), false},
      {"LcrToLcr", Set::createLCR(), Set::createLCR(), false},
      {"QuadraphonicToQuadraphonic", Set::quadraphonic(), Set::quadraphonic(), false},
      {"Surround51To51", Set::create5point1(), Set::create5point1(), false},
      {"Surround71To71", Set::create7point1(), Set::create7point1(), false},
      {"StereoToSurround51", Set::stereo(), Set::create5point1(), false},
  };
}

// Layouts that only a host's own bus handling produces: discrete channels and
// a switched-off bus.
inline std::vector<LayoutCase> unusualLayouts() {
  using Set = juce::AudioChannelSet;
  return {
      {"OneDiscreteToOneDiscrete", Set::discreteChannels(1), Set::discreteChannels(1), false},
      {"TwoDiscreteToTwoDiscrete", Set::discreteChannels(2), Set::discreteChannels(2), false},
      {"DisabledInputToStereo", Set::disabled(), Set::stereo(), false},
      {"StereoToDisabledOutput", Set::stereo(), Set::disabled(), false},
      {"BothDisabled", Set::disabled(), Set::disabled(), false},
  };
}

}  // namespace bus_layout_cases
