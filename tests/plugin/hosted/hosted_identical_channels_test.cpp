// The built VST3 bundle, hosted through JUCE's VST3 hosting classes, runs one
// model per pedal while both channels carry the same samples: its output
// equals, bit for bit, that of a twin processor (the same objects, driven
// directly) forced to run both channels always, over the scenarios of
// identical_channels_cases.h at two rates and four block sizes.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"
#include "tests/support/identical_channels_cases.h"
#include "tests/support/processor_fixture.h"
#include "tools/render/hosted_parameters.h"
#include "tools/render/hosted_render.h"

using namespace std::chrono_literals;

namespace {

std::unique_ptr<juce::AudioPluginInstance> loadBundle(double rate, int block) {
  juce::String error;
  return hollowmere_tools::loadPluginBundle(juce::File(HOLLOWMERE_VST3_BUNDLE), rate, block, error);
}

// Sets a parameter on the hosted instance and on the twin to the same
// normalised value, the twin's own conversion giving it.
void setBoth(juce::AudioProcessor& hosted, QuillforgeAudioProcessor& twin, const char* id, float value) {
  auto* own = twin.getValueTreeState().getParameter(id);
  const float normalised = own->convertTo0to1(value);
  own->setValueNotifyingHost(normalised);
  auto* remote = hollowmere_tools::findHostedParameter(hosted, id);
  ASSERT_NE(remote, nullptr) << id;
  remote->setValueNotifyingHost(normalised);
}

struct HostedCase {
  identical_channels_cases::Scenario scenario;
  identical_channels_cases::Setting setting;
};

void PrintTo(const HostedCase& c, std::ostream* os) {
  *os << identical_channels_cases::caseName(c.scenario, c.setting);
}

std::vector<HostedCase> hostedCases() {
  std::vector<HostedCase> cases;
  for (const auto& scenario : identical_channels_cases::scenarios())
    for (const auto& setting : identical_channels_cases::settings()) cases.push_back({scenario, setting});
  return cases;
}

class HostedIdenticalChannels : public testing::TestWithParam<HostedCase> {};

TEST_P(HostedIdenticalChannels, OutputEqualsATwinThatAlwaysRunsBothChannels) {
  using identical_channels_cases::Event;
  const auto& [scenario, setting] = GetParam();
  auto hosted = loadBundle(setting.rate, setting.block);
  ASSERT_NE(hosted, nullptr) << HOLLOWMERE_VST3_BUNDLE;
  QuillforgeAudioProcessor twin;
  twin.setIdenticalChannelsRunOnce(false);

  if (scenario.mono) {
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(hosted->setBusesLayout(mono));
    ASSERT_TRUE(twin.setBusesLayout(mono));
  }
  setBoth(*hosted, twin, ParamIDs::pedalABypass, 0.0f);
  setBoth(*hosted, twin, ParamIDs::pedalBBypass, scenario.pedalBBypassed ? 1.0f : 0.0f);
  setBoth(*hosted, twin, ParamIDs::pedalAMix, 0.8f);
  setBoth(*hosted, twin, ParamIDs::pedalBMix, 0.7f);
  setBoth(*hosted, twin, ParamIDs::gateActive, 1.0f);
  setBoth(*hosted, twin, ParamIDs::tight, 0.1f);
  hosted->prepareToPlay(setting.rate, setting.block);
  twin.prepareToPlay(setting.rate, setting.block);
  juce::MemoryBlock hostedState, twinState;
  hosted->getStateInformation(hostedState);
  twin.getStateInformation(twinState);

  const auto input = identical_channels_cases::makeInput(scenario.plan(setting.block), setting.rate);
  const int channels = scenario.mono ? 1 : 2;

  // The host cannot see when the bundle's loader hands a new pair over; the
  // twin can. Both start building at the same moment, the hosted instance
  // first, and the hosted build is given many times what the twin's took
  // before the next block plays on either.
  int changes = 0;
  const auto outputs =
      identical_channels_cases::play({hosted.get(), &twin}, input, channels, setting.block, [&](Event event) {
        const auto started = std::chrono::steady_clock::now();
        const auto* beforeA = twin.getActiveModel(QuillforgeAudioProcessor::pedalA);
        const auto* beforeB = twin.getActiveModel(QuillforgeAudioProcessor::pedalB);
        int profileA = 0;
        if (event == Event::profileChange) {
          profileA = identical_channels_cases::profileAfterChange(changes++);
          setBoth(*hosted, twin, ParamIDs::pedalAProfile, static_cast<float>(profileA));
        } else {
          hosted->setStateInformation(hostedState.getData(), static_cast<int>(hostedState.getSize()));
          twin.setStateInformation(twinState.getData(), static_cast<int>(twinState.getSize()));
        }
        ASSERT_TRUE(processor_fixture::waitUntil(
            [&] {
              return twin.getActiveModel(QuillforgeAudioProcessor::pedalA) != beforeA &&
                     (event == Event::profileChange ||
                      twin.getActiveModel(QuillforgeAudioProcessor::pedalB) != beforeB) &&
                     twin.getLoadedProfile(QuillforgeAudioProcessor::pedalA) == profileA &&
                     twin.getPendingLoadMask() == 0;
            },
            60s));
        const auto took = std::chrono::steady_clock::now() - started;
        std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(500ms, 8 * took));
      });

  const auto& output = outputs[0];
  const auto& expected = outputs[1];
  ASSERT_EQ(output.size(), expected.size());
  EXPECT_EQ(std::memcmp(output.data(), expected.data(), expected.size() * sizeof(float)), 0)
      << "first difference at sample " << identical_channels_cases::firstDifference(output, expected) << " of "
      << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostedIdenticalChannels, testing::ValuesIn(hostedCases()),
                         [](const testing::TestParamInfo<HostedCase>& info) {
                           return identical_channels_cases::caseName(info.param.scenario, info.param.setting);
                         });

}  // namespace
