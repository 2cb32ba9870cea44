// The built VST3 bundle, hosted through JUCE's VST3 hosting classes as a DAW
// would: every profile in pedal A and in pedal B at 44100, 48000 and 96000 Hz,
// against a twin processor driven directly with the same settings.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"
#include "plugin/profile_table.h"
#include "tools/render/guitar_test_signal.h"
#include "tools/render/hosted_parameters.h"
#include "tools/render/hosted_render.h"

namespace {

std::unique_ptr<juce::AudioPluginInstance> loadBundle(double rate, int block) {
  juce::String error;
  return hollowmere_tools::loadPluginBundle(juce::File(HOLLOWMERE_VST3_BUNDLE), rate, block, error);
}

// The same settings on the hosted instance and on the twin. The twin's own
// parameter gives the normalised value, so both see exactly the same number.
struct Settings {
  int pedal;    // the pedal under test plays, the other is bypassed
  int profile;  // its profile
};

void applySettings(juce::AudioProcessor& hosted, QuillforgeAudioProcessor& twin, const Settings& s) {
  const int otherProfile = (s.profile + 7) % kProfileCount;
  const std::pair<const char*, float> values[] = {
      {ParamIDs::pedalAProfile, static_cast<float>(s.pedal == 0 ? s.profile : otherProfile)},
      {ParamIDs::pedalBProfile, static_cast<float>(s.pedal == 1 ? s.profile : otherProfile)},
      {ParamIDs::pedalABypass, s.pedal == 0 ? 0.0f : 1.0f},
      {ParamIDs::pedalBBypass, s.pedal == 1 ? 0.0f : 1.0f},
      {ParamIDs::pedalAMix, 0.8f},
      {ParamIDs::pedalBMix, 0.8f},
      {ParamIDs::gateActive, 1.0f},
      {ParamIDs::tight, 0.1f},
      {ParamIDs::mid, 2.0f}};
  for (const auto& [id, value] : values) {
    auto* own = twin.getValueTreeState().getParameter(id);
    const float normalised = own->convertTo0to1(value);
    own->setValueNotifyingHost(normalised);
    auto* remote = hollowmere_tools::findHostedParameter(hosted, id);
    ASSERT_NE(remote, nullptr) << id;
    remote->setValueNotifyingHost(normalised);
  }
}

// Plays the signal in blocks of `block` samples (stereo, the same signal on
// both channels) and returns channel 0 and channel 1 one after the other.
std::vector<float> play(juce::AudioProcessor& processor, const std::vector<float>& signal, int block) {
  std::vector<float> out(signal.size() * 2);
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer midi;
  for (size_t offset = 0; offset < signal.size(); offset += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min(signal.size() - offset, static_cast<size_t>(block)));
    buffer.setSize(2, n, false, false, true);
    for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, signal.data() + offset, n);
    processor.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
      std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                out.begin() + static_cast<std::ptrdiff_t>(c * signal.size() + offset));
  }
  return out;
}

void expectSound(const std::vector<float>& out, const std::string& where) {
  double energy = 0.0;
  int notFinite = 0, denormal = 0;
  for (float x : out) {
    if (!std::isfinite(x)) ++notFinite;
    if (x != 0.0f && std::fabs(x) < std::numeric_limits<float>::min()) ++denormal;
    energy += static_cast<double>(x) * x;
  }
  EXPECT_EQ(notFinite, 0) << where;
  EXPECT_EQ(denormal, 0) << where;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(out.size())), 1e-3) << where << ": silent";
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0.0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
  return d;
}

struct HostCase {
  double rate;
  int sweepBlock;      // every profile in both pedals at this block size
  int otherBlocks[2];  // a few profiles at these
  int latency;
};

class HostedBundle : public testing::TestWithParam<HostCase> {};

TEST_P(HostedBundle, EveryProfileInBothPedalsPlaysLikeTheProcessorItself) {
  const auto& c = GetParam();
  auto hosted = loadBundle(c.rate, c.sweepBlock);
  ASSERT_NE(hosted, nullptr) << HOLLOWMERE_VST3_BUNDLE;
  EXPECT_EQ(hosted->getName(), "HOLLOWMERE");
  QuillforgeAudioProcessor twin;

  const auto signal = hollowmere_tools::makeGuitarTestSignal(c.rate, 0.3);
  auto run = [&](const Settings& s, int block) {
    applySettings(*hosted, twin, s);
    // Preparing builds the chosen profiles synchronously, in the host as here.
    hosted->releaseResources();
    hosted->prepareToPlay(c.rate, block);
    twin.releaseResources();
    twin.prepareToPlay(c.rate, block);
    // The plug-in reports a new latency to its host through the VST3
    // component handler, which the host serves on its message thread.
    for (int i = 0; i < 200 && hosted->getLatencySamples() != c.latency; ++i)
      juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_EQ(hosted->getLatencySamples(), c.latency);
    EXPECT_EQ(twin.getLatencySamples(), c.latency);
    const auto out = play(*hosted, signal, block);
    const auto expected = play(twin, signal, block);
    const std::string where = "rate " + std::to_string(c.rate) + " block " + std::to_string(block) + " pedal " +
                              std::to_string(s.pedal) + " profile " + std::to_string(s.profile);
    expectSound(out, where);
    EXPECT_LE(maxDifference(out, expected), 1e-6) << where;
    return out;
  };

  for (int pedal = 0; pedal < 2; ++pedal) {
    std::vector<float> previous;
    for (int profile = 0; profile < kProfileCount; ++profile) {
      const auto out = run({pedal, profile}, c.sweepBlock);
      if (!previous.empty()) {
        EXPECT_GT(maxDifference(out, previous), 1e-4) << "profile " << profile << " sounds like the one before";
      }
      previous = out;
    }
  }
  for (int block : c.otherBlocks) {
    run({0, 3}, block);
    run({1, 16}, block);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, HostedBundle,
                         testing::Values(HostCase{44100.0, 512, {64, 333}, 38}, HostCase{48000.0, 333, {64, 512}, 0},
                                         HostCase{96000.0, 64, {512, 333}, 84}),
                         [](const testing::TestParamInfo<HostCase>& info) {
                           return "Rate" + std::to_string(static_cast<int>(info.param.rate));
                         });

}  // namespace
