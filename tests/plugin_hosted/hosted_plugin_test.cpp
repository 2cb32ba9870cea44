// The built HOLLOWMERE.vst3 bundle, loaded the way a host loads it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

namespace {

// The loadable bundle is the folder two levels above the binary's folder, e.g.
// .../HOLLOWMERE.vst3/Contents/x86_64-linux gives .../HOLLOWMERE.vst3.
juce::File builtBundle() {
  // <bundle>/Contents/<arch>-linux/HOLLOWMERE.so
  return juce::File(HOLLOWMERE_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

class HostedPlugin : public ::testing::Test {
 protected:
  // Returns a fresh instance on each call and stores the bundle's description in description for
  // the tests to inspect; a bundle holding zero or several plug-ins fails the test and returns
  // null.
  std::unique_ptr<juce::AudioPluginInstance> load(double rate = 44100.0, int block = 512) {
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, builtBundle().getFullPathName());
    if (types.size() != 1) {
      // ADD_FAILURE is used rather than ASSERT because gtest's fatal assertions only work in
      // functions returning void.
      ADD_FAILURE() << "expected one plug-in in " << builtBundle().getFullPathName() << ", found " << types.size();
      return nullptr;
    }
    description = *types[0];
    juce::String error;
    auto instance = format.createInstanceFromDescription(description, rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
  }

  // Matches the display name, requested with up to 100 characters, by linear search; returns null
  // when no parameter has that name.
  static juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name) {
    for (auto* parameter : instance.getParameters())
      if (parameter->getName(100) == name) return parameter;
    return nullptr;
  }

  // Declared before format, so JUCE is initialised before the format object is built and shut down
  // only after it is destroyed.
  juce::ScopedJuceInitialiser_GUI juceRuntime;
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
  // Fourteen named parameters plus the wrapper's bypass make 15.
  EXPECT_EQ(instance->getParameters().size(), 15);
}

TEST_F(HostedPlugin, PreparesReportsLatencyAndProcesses) {
  auto instance = load(44100.0, 256);
  ASSERT_NE(instance, nullptr);
  instance->prepareToPlay(44100.0, 256);
  // The plug-in announces its new latency through the host's component
  // handler, which may arrive a moment later on the message thread.
  for (int i = 0; i < 100 && instance->getLatencySamples() != 38; ++i)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  // 38 samples is the latency expected at 44100 Hz with 256-sample blocks; the loop above waits up
  // to 100 × 20 ms for it to arrive.
  EXPECT_EQ(instance->getLatencySamples(), 38);

  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  // Eight blocks of a sine with amplitude 0.3 whose phase continues across blocks through i + 256
  // * block; 0.03 rad per sample at 44100 Hz is about 210 Hz. The buffer is refilled before each
  // block because processBlock writes its output in place.
  for (int block = 0; block < 8; ++block) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 256; ++i) buffer.setSample(c, i, 0.3f * std::sin(0.03f * static_cast<float>(i + 256 * block)));
    instance->processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
  }
  instance->releaseResources();
}

TEST_F(HostedPlugin, StateRoundTripsBetweenInstances) {
  auto first = load();
  ASSERT_NE(first, nullptr);
  auto* input = parameterNamed(*first, "Input");
  auto* pedalA = parameterNamed(*first, "Pedal A");
  auto* tone = parameterNamed(*first, "Tone");
  ASSERT_TRUE(input != nullptr && pedalA != nullptr && tone != nullptr);
  input->setValueNotifyingHost(0.75f);   // +12 dB
  // The choice is set through its text, so the test does not depend on which normalised value
  // Ironbell maps to.
  pedalA->setValueNotifyingHost(pedalA->getValueForText("Ironbell"));
  tone->setValueNotifyingHost(0.25f);    // -50 %

  juce::MemoryBlock state;
  first->getStateInformation(state);
  ASSERT_GT(state.getSize(), 9u);
  // The processor's own blob travels inside the wrapper's state.
  EXPECT_GE(state.toString().indexOf("VC2!"), 0);

  auto second = load();
  ASSERT_NE(second, nullptr);
  // A second, separately loaded instance must recover the values from the saved bytes alone.
  second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  EXPECT_NEAR(parameterNamed(*second, "Input")->getValue(), 0.75f, 1e-6f);
  EXPECT_EQ(parameterNamed(*second, "Pedal A")->getCurrentValueAsText(), "Ironbell");
  EXPECT_NEAR(parameterNamed(*second, "Tone")->getValue(), 0.25f, 1e-6f);

  juce::MemoryBlock again;
  second->getStateInformation(again);
  // Saving the restored state again must give identical bytes, so a round trip neither loses nor
  // adds anything.
  EXPECT_EQ(again, state);
}

}  // namespace
