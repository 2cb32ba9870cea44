// The fourteen host-visible parameters, in the order the host sees them.
#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"
#include "plugin/profile_table.h"

// Builds the choice list from profileDisplayNames in table order, so a choice's index is the
// profile index the processor clamps and loads; each call returns a fresh copy for its parameter.
juce::StringArray QuillforgeAudioProcessor::getProfileNames() {
  juce::StringArray names;
  for (const char* name : profileDisplayNames) names.add(name);
  return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout QuillforgeAudioProcessor::createParameterLayout() {
  using juce::AudioParameterBool;
  using juce::AudioParameterChoice;
  using juce::AudioParameterFloat;
  using juce::AudioParameterFloatAttributes;
  using juce::NormalisableRange;
  using juce::ParameterID;
  // One version hint shared by all fourteen IDs, passed to JUCE's ParameterID for the hosts that
  // use it.
  constexpr int version = 1;

  // Parameters are added in host order, so inserting or reordering a line here changes what the
  // host sees.
  juce::AudioProcessorValueTreeState::ParameterLayout layout;
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::input, version}, "Input",
                                                   NormalisableRange<float>(-24.0f, 24.0f, 0.01f), 0.0f));
  // Default choice 0 is the first entry of profileDisplayNames.
  layout.add(std::make_unique<AudioParameterChoice>(ParameterID{ParamIDs::pedalAProfile, version}, "Pedal A",
                                                    getProfileNames(), 0));
  // The fine 0.0001 step keeps a mix move near continuous; the processor glides mix changes as
  // well.
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::pedalAMix, version}, "A Mix",
                                                   NormalisableRange<float>(0.0f, 1.0f, 0.0001f), 0.5f));
  layout.add(std::make_unique<AudioParameterBool>(ParameterID{ParamIDs::pedalABypass, version}, "A Bypass", false));
  // Defaults to choice 10, the eleventh entry of profileDisplayNames.
  layout.add(std::make_unique<AudioParameterChoice>(ParameterID{ParamIDs::pedalBProfile, version}, "Pedal B",
                                                    getProfileNames(), 10));
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::pedalBMix, version}, "B Mix",
                                                   NormalisableRange<float>(0.0f, 1.0f, 0.0001f), 0.5f));
  // A fresh instance starts with Pedal B bypassed and Pedal A active.
  layout.add(std::make_unique<AudioParameterBool>(ParameterID{ParamIDs::pedalBBypass, version}, "B Bypass", true));
  // Gate threshold in dB, from -100 to 0, starting at -70.
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::gateThreshold, version}, "Gate Thresh",
                                                   NormalisableRange<float>(-100.0f, 0.0f, 0.01f), -70.0f));
  layout.add(std::make_unique<AudioParameterBool>(ParameterID{ParamIDs::gateActive, version}, "Gate On", true));
  // Tight runs from 0 to 0.6, starting at 0.
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::tight, version}, "Tight",
                                                   NormalisableRange<float>(0.0f, 0.6f, 0.0001f), 0.0f));
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::tone, version}, "Tone",
                                                   NormalisableRange<float>(-100.0f, 100.0f, 0.1f), 0.0f,
                                                   AudioParameterFloatAttributes().withLabel("%")));
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::mid, version}, "Mid",
                                                   NormalisableRange<float>(-8.0f, 8.0f, 0.01f), 0.0f,
                                                   AudioParameterFloatAttributes().withLabel("dB")));

  // Skewed so that 1.0 sits at the middle of the normalised range; the skew is
  // computed in single precision: ln(0.5) / ln((1 - 0.35) / (4 - 0.35)).
  NormalisableRange<float> shapeRange(0.35f, 4.0f, 0.001f);
  // With this skew, normalised 0.5 maps to 0.35 + 3.65 * 0.5^(1/skew), which gives 0.35 + 3.65 *
  // 0.178, about 1.0, so the default sits at the control's centre.
  shapeRange.setSkewForCentre(1.0f);
  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::shape, version}, "Shape", shapeRange, 1.0f,
                                                   AudioParameterFloatAttributes().withLabel("Q")));

  layout.add(std::make_unique<AudioParameterFloat>(ParameterID{ParamIDs::output, version}, "Output",
                                                   NormalisableRange<float>(-12.0f, 12.0f, 0.01f), 0.0f));
  // The constructor hands this layout to valueTreeState, which creates the parameters and their
  // stored state from it.
  return layout;
}
