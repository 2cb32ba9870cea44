/*
 * Checks the processor's parameter layout and its profile table against fixed expectations: ids in
 * host order, float ranges, steps, skews, defaults and labels, the bool and choice defaults, the
 * twenty profile names with their ".amp" file names, and how a choice value is rounded and clamped
 * to a profile index. Each test builds its own processor through the fixture and reads the
 * parameters back from its value tree state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/profile_table.h"
#include "tests/support/processor_fixture.h"

namespace {

using processor_fixture::makeProcessor;
using processor_fixture::rawValue;

// One expected float parameter: its id, display name, the range as start, end, interval and skew,
// the default in real units and the unit label.
struct FloatCase {
  const char* id;
  const char* name;
  float start, end, interval, skew, defaultValue;
  const char* label;
};

// A skew of 1.0 keeps a range linear; only shape skews, so that its normalised midpoint lands on
// 1.0.
const FloatCase kFloatParameters[] = {
    {"input", "Input", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, ""},
    {"pedalAMix", "A Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f, ""},
    {"pedalBMix", "B Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f, ""},
    {"gateThreshold", "Gate Thresh", -100.0f, 0.0f, 0.01f, 1.0f, -70.0f, ""},
    {"tight", "Tight", 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f, ""},
    {"tone", "Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"},
    {"mid", "Mid", -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"},
    {"shape", "Shape", 0.35f, 4.0f, 0.001f, 0.40170565f, 1.0f, "Q"},
    {"output", "Output", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, ""},
};

TEST(Parameters, LayoutHasFourteenParametersInHostOrder) {
  auto processor = makeProcessor();
  const char* expected[] = {"input",     "pedalAProfile", "pedalAMix",     "pedalABypass", "pedalBProfile",
                            "pedalBMix", "pedalBBypass",  "gateThreshold", "gateActive",   "tight",
                            "tone",      "mid",           "shape",         "output"};
  const auto& parameters = processor->getParameters();
  ASSERT_EQ(parameters.size(), 14);
  // A parameter built without an id fails the dynamic_cast with null, so the assertion also proves
  // each one carries an id.
  for (int i = 0; i < 14; ++i) {
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[i]);
    ASSERT_NE(withId, nullptr);
    EXPECT_EQ(withId->getParameterID(), juce::String(expected[i])) << i;
    EXPECT_EQ(withId->getVersionHint(), 1) << expected[i];
  }
}

TEST(Parameters, FloatRangesStepsSkewsDefaultsAndLabels) {
  auto processor = makeProcessor();
  for (const auto& c : kFloatParameters) {
    SCOPED_TRACE(c.id);
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(processor->getValueTreeState().getParameter(c.id));
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->getName(100), juce::String(c.name));
    EXPECT_FLOAT_EQ(parameter->range.start, c.start);
    EXPECT_FLOAT_EQ(parameter->range.end, c.end);
    EXPECT_FLOAT_EQ(parameter->range.interval, c.interval);
    EXPECT_NEAR(parameter->range.skew, c.skew, 1e-7);
    EXPECT_FALSE(parameter->range.symmetricSkew);
    // getDefaultValue is normalised to 0..1, so it is mapped back through the range before it is
    // compared with the default in real units.
    EXPECT_FLOAT_EQ(
        parameter->convertFrom0to1(static_cast<juce::AudioProcessorParameter*>(parameter)->getDefaultValue()),
        c.defaultValue);
    EXPECT_FLOAT_EQ(parameter->get(), c.defaultValue);
    EXPECT_EQ(parameter->getLabel(), juce::String(c.label));
  }
}

TEST(Parameters, ShapeSkewIsTheSinglePrecisionCentreSkew) {
  // The skew that maps a normalised 0.5 to 1.0: (1 - 0.35) / (4 - 0.35) is about 0.178, and log
  // 0.5 / log 0.178 is about -0.693 / -1.725, near 0.4017. EXPECT_EQ below needs the layout's skew
  // computed with these same float operations.
  const float expected = std::log(0.5f) / std::log((1.0f - 0.35f) / (4.0f - 0.35f));
  auto processor = makeProcessor();
  auto* shape = dynamic_cast<juce::AudioParameterFloat*>(processor->getValueTreeState().getParameter("shape"));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->range.skew, expected);
  EXPECT_NEAR(shape->range.convertFrom0to1(0.5f), 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(shape->range.convertFrom0to1(0.0f), 0.35f);
  EXPECT_FLOAT_EQ(shape->range.convertFrom0to1(1.0f), 4.0f);
}

TEST(Parameters, BoolAndChoiceParameters) {
  auto processor = makeProcessor();
  auto& state = processor->getValueTreeState();
  struct BoolCase {
    const char* id;
    const char* name;
    bool value;
  };
  for (const BoolCase& c : {BoolCase{"pedalABypass", "A Bypass", false}, BoolCase{"pedalBBypass", "B Bypass", true},
                            BoolCase{"gateActive", "Gate On", true}}) {
    auto* parameter = dynamic_cast<juce::AudioParameterBool*>(state.getParameter(c.id));
    ASSERT_NE(parameter, nullptr) << c.id;
    EXPECT_EQ(parameter->getName(100), juce::String(c.name));
    EXPECT_EQ(parameter->get(), c.value) << c.id;
    EXPECT_EQ(parameter->getLabel(), juce::String());
  }
  struct ChoiceCase {
    const char* id;
    const char* name;
    int index;
  };
  for (const ChoiceCase& c : {ChoiceCase{"pedalAProfile", "Pedal A", 0}, ChoiceCase{"pedalBProfile", "Pedal B", 10}}) {
    auto* parameter = dynamic_cast<juce::AudioParameterChoice*>(state.getParameter(c.id));
    ASSERT_NE(parameter, nullptr) << c.id;
    EXPECT_EQ(parameter->getName(100), juce::String(c.name));
    EXPECT_EQ(parameter->getIndex(), c.index);
    EXPECT_EQ(parameter->choices, QuillforgeAudioProcessor::getProfileNames());
    // For a choice, the raw value in the state is the index itself as a float, so pedal B's
    // default reads 10.0.
    EXPECT_FLOAT_EQ(rawValue(*processor, c.id), static_cast<float>(c.index));
  }
}

TEST(ProfileTable, TwentyNamesAndTheirFileNames) {
  const juce::StringArray names = QuillforgeAudioProcessor::getProfileNames();
  const char* expected[] = {"Lumenfold",  "Quietmoss",   "Saltmarsh",  "Emberline",  "Thistle",
                            "Pinecrest",  "Hazelbrook",  "Ironbell",   "Kettleburn", "Mirecourt",
                            "Oakenshade", "Nettlecombe", "Driftglass", "Copperfen",  "Greywillow",
                            "Amberwick",  "Wrenhaven",   "Yarrowdale", "Foxglade",   "Umberfield"};
  ASSERT_EQ(names.size(), 20);
  ASSERT_EQ(kProfileCount, 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(names[i], juce::String(expected[i]));
    // Every name maps to its file by appending ".amp"; indices below 0 or at kProfileCount give an
    // empty name.
    EXPECT_EQ(profileFileName(i).toStdString(), std::string(expected[i]) + ".amp");
  }
  EXPECT_EQ(names[10], "Oakenshade");
  EXPECT_EQ(profileFileName(10), "Oakenshade.amp");
  EXPECT_EQ(profileFileName(-1), "");
  EXPECT_EQ(profileFileName(kProfileCount), "");
}

TEST(ProfileTable, ChoiceValueRoundsHalfUp) {
  // Values round half up to the nearest index: 9.49 gives 9 and 9.5 gives 10, while
  // clampProfileIndex pins indices outside 0..19 to the nearer end.
  EXPECT_EQ(profileIndexFromValue(9.49f), 9);
  EXPECT_EQ(profileIndexFromValue(9.5f), 10);
  EXPECT_EQ(profileIndexFromValue(19.0f), 19);
  EXPECT_EQ(clampProfileIndex(25), 19);
  EXPECT_EQ(clampProfileIndex(-3), 0);
}

}  // namespace
