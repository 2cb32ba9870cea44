// The built HOLLOWMERE.vst3 bundle, loaded the way a host loads it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include "tests/support/bus_layout_cases.h"

namespace {

// Goes up two directories from HOLLOWMERE_VST3_BINARY_DIR to reach the bundle root. The first test
// checks that the result is a directory named HOLLOWMERE.vst3.
juce::File builtBundle() {
  // <bundle>/Contents/<arch>-linux/HOLLOWMERE.so
  return juce::File(HOLLOWMERE_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

// Shared fixture. load() scans the bundle, keeps the scanned description in a member, then creates
// an instance from it. Every test must ASSERT on the result, because load() records only non-fatal
// failures and may return null.
class HostedPlugin : public ::testing::Test {
 protected:
  // The rate and block size are the instance's initial settings. A scan that finds zero plug-ins
  // or several adds a failure and returns null before any instance is created. A failed creation
  // is reported with the format's error text and still returns the null pointer.
  std::unique_ptr<juce::AudioPluginInstance> load(double rate = 44100.0, int block = 512) {
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, builtBundle().getFullPathName());
    if (types.size() != 1) {
      ADD_FAILURE() << "expected one plug-in in " << builtBundle().getFullPathName() << ", found " << types.size();
      return nullptr;
    }
    // Copied out of the OwnedArray so that tests can read the scanned name, instrument flag and
    // channel counts after `types` is destroyed.
    description = *types[0];
    juce::String error;
    auto instance = format.createInstanceFromDescription(description, rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
  }

  // Linear search comparing the full name (up to 100 characters) exactly. It returns the first
  // match, or null when no parameter has that name.
  static juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name) {
    for (auto* parameter : instance.getParameters())
      if (parameter->getName(100) == name) return parameter;
    return nullptr;
  }

  // One format object per test, used for both the scan and the creation.
  juce::VST3PluginFormat format;
  juce::PluginDescription description;
};

TEST_F(HostedPlugin, BundleDescribesOneStereoEffect) {
  ASSERT_TRUE(builtBundle().isDirectory()) << builtBundle().getFullPathName();
  EXPECT_EQ(builtBundle().getFileName(), "HOLLOWMERE.vst3");
  auto instance = load();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(description.name, "HOLLOWMERE");
  EXPECT_FALSE(description.isInstrument);
  EXPECT_EQ(description.numInputChannels, 2);
  EXPECT_EQ(description.numOutputChannels, 2);
  EXPECT_EQ(instance->getTotalNumInputChannels(), 2);
  EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
  EXPECT_FALSE(instance->acceptsMidi());
  EXPECT_FALSE(instance->producesMidi());

  // The fourteen parameters, plus the bypass the VST3 wrapper adds.
  for (const char* name : {"Input", "Pedal A", "A Mix", "A Bypass", "Pedal B", "B Mix", "B Bypass", "Gate Thresh",
                           "Gate On", "Tight", "Tone", "Mid", "Shape", "Output"})
    EXPECT_NE(parameterNamed(*instance, name), nullptr) << name;
  // Fourteen names plus the wrapper's bypass make 15. An unexpected extra parameter fails here
  // even when every listed name was found.
  EXPECT_EQ(instance->getParameters().size(), 15);
}

TEST_F(HostedPlugin, PreparesReportsLatencyAndProcesses) {
  auto instance = load(44100.0, 256);
  ASSERT_NE(instance, nullptr);
  // prepareToPlay must come before processBlock. The loop below pumps the message thread for at
  // most 100 × 20 ms, about 2 s, until the reported latency becomes 38 samples.
  instance->prepareToPlay(44100.0, 256);
  // The plug-in announces its new latency through the host's component
  // handler, which may arrive a moment later on the message thread.
  for (int i = 0; i < 100 && instance->getLatencySamples() != 38; ++i)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  EXPECT_EQ(instance->getLatencySamples(), 38);

  // The buffer matches the prepared 256-sample block. Processing is in place, so each of the 8
  // blocks is refilled. The phase term i + 256 * block keeps the sine continuous across blocks,
  // for example sample 0 of block 2 uses index 512.
  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  for (int block = 0; block < 8; ++block) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 256; ++i)
        buffer.setSample(c, i, 0.3f * std::sin(0.03f * static_cast<float>(i + 256 * block)));
    instance->processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
  }
  // Pairs with the prepareToPlay above.
  instance->releaseResources();
}

TEST_F(HostedPlugin, StateRoundTripsBetweenInstances) {
  auto first = load();
  ASSERT_NE(first, nullptr);
  auto* input = parameterNamed(*first, "Input");
  auto* pedalA = parameterNamed(*first, "Pedal A");
  auto* tone = parameterNamed(*first, "Tone");
  ASSERT_TRUE(input != nullptr && pedalA != nullptr && tone != nullptr);
  input->setValueNotifyingHost(0.75f);  // +12 dB
  // Asks the parameter to map the profile's text to its normalised value, so the test does not
  // depend on where "Ironbell" sits in the list.
  pedalA->setValueNotifyingHost(pedalA->getValueForText("Ironbell"));
  tone->setValueNotifyingHost(0.25f);  // -50 %

  juce::MemoryBlock state;
  first->getStateInformation(state);
  // toString reads the raw bytes as text, so indexOf returns 0 or more only if the marker bytes
  // occur somewhere in the saved block.
  ASSERT_GT(state.getSize(), 9u);
  // The processor's own blob travels inside the wrapper's state.
  EXPECT_GE(state.toString().indexOf("VC2!"), 0);

  auto second = load();
  ASSERT_NE(second, nullptr);
  // A fresh instance is loaded from the first instance's blob. The two numeric values are compared
  // as normalised values within 1e-6, and the profile is compared by its display text.
  second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  EXPECT_NEAR(parameterNamed(*second, "Input")->getValue(), 0.75f, 1e-6f);
  EXPECT_EQ(parameterNamed(*second, "Pedal A")->getCurrentValueAsText(), "Ironbell");
  EXPECT_NEAR(parameterNamed(*second, "Tone")->getValue(), 0.25f, 1e-6f);

  // Saving the restored instance must give a byte-identical block, so a save → restore → save
  // round trip loses and adds nothing.
  juce::MemoryBlock again;
  second->getStateInformation(again);
  EXPECT_EQ(again, state);
}

// The names in the plug-in's program lists, read through its VST3 unit
// interface as a host that lists factory presets does.
std::vector<juce::String> programListNames(juce::AudioPluginInstance& instance) {
  // getExtensions calls visitVST3Client only for a VST3 instance, which stores its IComponent
  // pointer. For any other instance the pointer stays null and the function returns an empty list.
  struct ComponentFinder : juce::ExtensionsVisitor {
    Steinberg::Vst::IComponent* component = nullptr;
    void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
  } finder;
  instance.getExtensions(finder);
  std::vector<juce::String> names;
  if (finder.component == nullptr) return names;
  // Queries the component for IUnitInfo. A plug-in without that interface yields an empty list.
  Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> units(finder.component);
  if (!units) return names;
  // Walks every program list and skips any list whose info cannot be read. Names are fetched by
  // the list's id, not by its index.
  for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list) {
    Steinberg::Vst::ProgramListInfo info{};
    if (units->getProgramListInfo(list, info) != Steinberg::kResultOk) continue;
    for (Steinberg::int32 program = 0; program < info.programCount; ++program) {
      // String128 is a zero-filled UTF-16 array. A name is kept only when getProgramName succeeds.
      Steinberg::Vst::String128 name{};
      if (units->getProgramName(info.id, program, name) == Steinberg::kResultOk)
        names.emplace_back(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name)));
    }
  }
  return names;
}

// All program lists together must hold exactly one program, and its name must be "Default".
TEST_F(HostedPlugin, PublishesOneFactoryProgramNamedDefault) {
  auto instance = load();
  ASSERT_NE(instance, nullptr);
  const auto names = programListNames(*instance);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "Default");
}

class HostedBusLayouts : public HostedPlugin, public testing::WithParamInterface<bus_layout_cases::LayoutCase> {};

// For each case, the check and the actual set must both give the case's expected answer. A refused
// layout must leave the default 2-in/2-out arrangement. An accepted one must give exactly the
// case's input and output channel counts.
TEST_P(HostedBusLayouts, HostSeesTheProcessorsAnswer) {
  const auto& c = GetParam();
  auto instance = load();
  ASSERT_NE(instance, nullptr);
  const auto layout = bus_layout_cases::toLayout(c);
  // An inactive VST3 instance asks the plug-in itself, through its bus
  // arrangements.
  EXPECT_EQ(instance->checkBusesLayoutSupported(layout), c.supported);
  EXPECT_EQ(instance->setBusesLayout(layout), c.supported);
  const int expectedInputs = c.supported ? c.input.size() : 2;
  const int expectedOutputs = c.supported ? c.output.size() : 2;
  EXPECT_EQ(instance->getTotalNumInputChannels(), expectedInputs);
  EXPECT_EQ(instance->getTotalNumOutputChannels(), expectedOutputs);
}

// Each test takes its name from the case's name field, so those names must be unique and valid as
// test names.
INSTANTIATE_TEST_SUITE_P(Named, HostedBusLayouts, testing::ValuesIn(bus_layout_cases::namedLayouts()),
                         [](const testing::TestParamInfo<bus_layout_cases::LayoutCase>& info) {
                           return info.param.name;
                         });

}  // namespace
