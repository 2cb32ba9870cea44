// One model run per pedal while both channels carry the same samples. Every
// output is held, bit for bit, to what two independent runs give:
//
// - a pedal's wrapper against two one-channel wrappers of the same document,
//   over chunks whose channels are the same or not, a model fault while the
//   second channel is left behind, and models that cannot copy their state;
// - the whole processor against a twin forced to run both channels always,
//   over the scenarios of identical_channels_cases.h at two rates and four
//   block sizes;
// - profile changes and state restores while the audio thread runs (also
//   under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/model_document.h"
#include "tests/support/identical_channels_cases.h"
#include "plugin/parameter_ids.h"
#include "tests/support/processor_fixture.h"

using namespace std::chrono_literals;
using processor_fixture::setParameter;
using processor_fixture::waitUntil;

namespace {

constexpr int kPedals[] = {QuillforgeAudioProcessor::pedalA, QuillforgeAudioProcessor::pedalB};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

//==== The wrapper

nlohmann::json linearDocument() {
  return {{"version", "0.5.4"},
          {"architecture", "Linear"},
          {"config", {{"receptive_field", 3}, {"bias", true}, {"in_channels", 1}, {"out_channels", 1}}},
          {"weights", {0.5, -0.25, 0.125, 0.01}},
          {"sample_rate", 48000}};
}

struct WrapperCase {
  const char* name;
  double rate;
  bool shippedProfile;  // else a Linear model, which cannot copy its state
  // Absurd input samples while the second channel is left behind: one makes
  // the model start over, a second within a second gives it up.
  int faults;
};

void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.name; }

class PairedWrapper : public testing::TestWithParam<WrapperCase> {};

// Chunks of varying length whose channels are the same, then differ, then are
// the same again, through one two-channel wrapper (the shared runs where it
// may) and through two one-channel wrappers built alike: each channel's output
// is the lone wrapper's, bit for bit.
TEST_P(PairedWrapper, EqualsTwoIndependentRunsBitForBit) {
  const auto& c = GetParam();
  const int block = 256;
  QuillforgeAudioProcessor processor;
  const auto document = c.shippedProfile ? processor.loadProfileJson(7) : linearDocument();
  auto pair = QuillforgeAudioProcessor::createModelFromDocument(document, c.rate, block, 2);
  std::unique_ptr<ResamplingModel> lone[2] = {
      QuillforgeAudioProcessor::createModelFromDocument(document, c.rate, block),
      QuillforgeAudioProcessor::createModelFromDocument(document, c.rate, block)};
  ASSERT_TRUE(pair && lone[0] && lone[1]);
  EXPECT_EQ(pair->channelsInStep(), c.shippedProfile);

  std::mt19937 random(11);
  std::uniform_int_distribution<int> length(1, block);
  std::vector<double> in[2], out[2], expected[2];
  int chunk = 0;
  bool sharedRuns = false, parted = false;
  for (int phase = 0; phase < 3; ++phase) {
    const bool identical = phase != 1;
    for (int k = 0; k < 40; ++k, ++chunk) {
      const int n = length(random);
      for (int ch = 0; ch < 2; ++ch) {
        in[ch].resize(static_cast<size_t>(n));
        out[ch].assign(static_cast<size_t>(n), 0.0);
        expected[ch].assign(static_cast<size_t>(n), 0.0);
      }
      for (int i = 0; i < n; ++i) {
        const double t = (chunk * block + i) / c.rate;
        in[0][static_cast<size_t>(i)] = 0.3 * std::sin(2.0 * 3.14159265358979 * 196.0 * t) * std::sin(3.0 * t + 0.2);
        in[1][static_cast<size_t>(i)] = identical ? in[0][static_cast<size_t>(i)] : 0.5 * in[0][static_cast<size_t>(i)];
      }
      if (phase == 0 && ((c.faults >= 1 && k == 10) || (c.faults >= 2 && k == 12))) in[0][0] = in[1][0] = 1e30;

      double* const outputs[2] = {out[0].data(), out[1].data()};
      if (identical) {
        sharedRuns = sharedRuns || pair->channelsInStep();
        pair->processIdenticalChannels(in[0].data(), outputs, n);
      } else {
        const double* const inputs[2] = {in[0].data(), in[1].data()};
        pair->processChannels<2>(inputs, outputs, n);
        parted = true;
      }
      for (int ch = 0; ch < 2; ++ch) lone[ch]->processChannel(in[ch].data(), expected[ch].data(), n);
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_TRUE(sameBits(out[ch], expected[ch])) << "channel " << ch << ", chunk " << chunk;
        EXPECT_EQ(pair->hasFailed(ch), lone[ch]->hasFailed()) << "channel " << ch << ", chunk " << chunk;
      }
      // Channels that parted stay apart: their states may differ.
      EXPECT_EQ(pair->channelsInStep(), c.shippedProfile && !parted) << "chunk " << chunk;
    }
  }
  EXPECT_EQ(sharedRuns, c.shippedProfile);
  // The second channel's fault record came with the state it took over.
  EXPECT_EQ(lone[1]->getResampler().getRecoveryCount(), c.faults);
  EXPECT_EQ(pair->getResampler().getRecoveryCount(1), c.faults);
  EXPECT_EQ(pair->hasFailed(1), c.faults > 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PairedWrapper,
                         testing::Values(WrapperCase{"Profile44100", 44100.0, true, 0},
                                         WrapperCase{"Profile48000", 48000.0, true, 0},
                                         WrapperCase{"Profile96000", 96000.0, true, 0},
                                         WrapperCase{"ProfileStartingOver44100", 44100.0, true, 1},
                                         WrapperCase{"ProfileStartingOver48000", 48000.0, true, 1},
                                         WrapperCase{"ProfileGivenUp44100", 44100.0, true, 2},
                                         WrapperCase{"ProfileGivenUp48000", 48000.0, true, 2},
                                         WrapperCase{"LinearModel44100", 44100.0, false, 0},
                                         WrapperCase{"LinearModel48000", 48000.0, false, 0}),
                         [](const testing::TestParamInfo<WrapperCase>& info) { return std::string(info.param.name); });

// The loader's build is what lets a pair start in step: two wrappers built
// independently from one document, at one rate and block size, and
// prewarmed, play the same samples alike from their first block on.
TEST(PairedWrapper, IndependentBuildsOfOneDocumentStartInTheSameState) {
  QuillforgeAudioProcessor processor;
  for (double rate : {44100.0, 48000.0}) {
    const auto document = processor.loadProfileJson(12);
    auto first = QuillforgeAudioProcessor::createModelFromDocument(document, rate, 64);
    auto second = QuillforgeAudioProcessor::createModelFromDocument(document, rate, 64);
    ASSERT_TRUE(first && second);
    const auto signal = hollowmere_tools::makeGuitarTestSignal(rate, 0.1);
    std::vector<double> in(signal.begin(), signal.end()), a(in.size()), b(in.size());
    for (size_t offset = 0; offset < in.size(); offset += 64) {
      const int n = static_cast<int>(std::min<size_t>(64, in.size() - offset));
      first->processChannel(in.data() + offset, a.data() + offset, n);
      second->processChannel(in.data() + offset, b.data() + offset, n);
    }
    EXPECT_TRUE(sameBits(a, b)) << rate;
  }
}

// Models of separate origins never stand in for each other, even when they
// could copy their state: their weights may differ.
TEST(PairedWrapper, ModelsOfSeparateOriginsAlwaysRunBoth) {
  QuillforgeAudioProcessor processor;
  ResamplingModel::Models models;
  for (int c = 0; c < 2; ++c) {
    models[static_cast<size_t>(c)] = amp::create_dsp(processor.loadProfileJson(c == 0 ? 4 : 9), false);
    ASSERT_NE(models[static_cast<size_t>(c)], nullptr);
  }
  // Both of the fast model's fixed shape: each could copy the other's state.
  ASSERT_TRUE(models[1]->copy_state_from(*models[0]));
  ResamplingModel pair(std::move(models), 2, 48000.0);
  pair.reset(48000.0, 128);
  pair.prewarm();
  EXPECT_FALSE(pair.channelsInStep());
  std::vector<double> in(128, 0.1), left(128), right(128);
  double* const outputs[2] = {left.data(), right.data()};
  pair.processIdenticalChannels(in.data(), outputs, 128);
  EXPECT_FALSE(sameBits(left, right));
}

//==== The processor against its twin that always runs both channels

struct ChainCase {
  identical_channels_cases::Scenario scenario;
  identical_channels_cases::Setting setting;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << identical_channels_cases::caseName(c.scenario, c.setting); }

std::vector<ChainCase> chainCases() {
  std::vector<ChainCase> cases;
  for (const auto& scenario : identical_channels_cases::scenarios())
    for (const auto& setting : identical_channels_cases::settings()) cases.push_back({scenario, setting});
  return cases;
}

void configure(QuillforgeAudioProcessor& processor, const identical_channels_cases::Scenario& scenario) {
  if (scenario.mono) {
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(processor.setBusesLayout(mono));
  }
  setParameter(processor, ParamIDs::pedalABypass, 0.0f);
  setParameter(processor, ParamIDs::pedalBBypass, scenario.pedalBBypassed ? 1.0f : 0.0f);
  setParameter(processor, ParamIDs::pedalAMix, 0.8f);
  setParameter(processor, ParamIDs::pedalBMix, 0.7f);
  setParameter(processor, ParamIDs::gateActive, 1.0f);
  setParameter(processor, ParamIDs::tight, 0.1f);
}

// Applies an event and waits until the loader has handed the new pairs over,
// so that both processors play them from the same block on. A profile change
// renews pedal A's pair, a restore both pedals' pairs.
void applyEvent(QuillforgeAudioProcessor& processor, identical_channels_cases::Event event, int& changes,
                const juce::MemoryBlock& state) {
  using identical_channels_cases::Event;
  const auto* before = processor.getActiveModel(QuillforgeAudioProcessor::pedalA);
  const auto* beforeB = processor.getActiveModel(QuillforgeAudioProcessor::pedalB);
  if (event == Event::profileChange) {
    const int profile = identical_channels_cases::profileAfterChange(changes++);
    setParameter(processor, ParamIDs::pedalAProfile, static_cast<float>(profile));
    ASSERT_TRUE(waitUntil(
        [&] {
          return processor.getActiveModel(QuillforgeAudioProcessor::pedalA) != before &&
                 processor_fixture::pedalsSettled(processor, profile, 10);
        },
        60s));
  } else if (event == Event::stateRestore) {
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The restored state holds the profiles already playing: the restore
    // rebuilds both pedals in one pass of the loader.
    ASSERT_TRUE(waitUntil(
        [&] {
          return processor.getActiveModel(QuillforgeAudioProcessor::pedalA) != before &&
                 processor.getActiveModel(QuillforgeAudioProcessor::pedalB) != beforeB &&
                 processor_fixture::pedalsSettled(processor, 0, 10);
        },
        60s));
  }
}

class IdenticalChannels : public testing::TestWithParam<ChainCase> {};

TEST_P(IdenticalChannels, OutputEqualsAProcessorThatAlwaysRunsBothChannels) {
  using identical_channels_cases::Event;
  const auto& [scenario, setting] = GetParam();
  QuillforgeAudioProcessor shared, forced;
  forced.setIdenticalChannelsRunOnce(false);
  EXPECT_TRUE(shared.getIdenticalChannelsRunOnce());
  juce::MemoryBlock sharedState, forcedState;
  for (auto* processor : {&shared, &forced}) {
    configure(*processor, scenario);
    processor->prepareToPlay(setting.rate, setting.block);
    ASSERT_TRUE(processor_fixture::pedalsSettled(*processor, 0, 10));
  }
  shared.getStateInformation(sharedState);
  forced.getStateInformation(forcedState);

  const auto plan = scenario.plan(setting.block);
  const auto input = identical_channels_cases::makeInput(plan, setting.rate);
  const int channels = scenario.mono ? 1 : 2;
  const auto runs = [&](int pedal) { return pedal == QuillforgeAudioProcessor::pedalA || !scenario.pedalBBypassed; };

  // The shared processor's pairs stay in step for as long as every sample
  // so far was the same on both channels, and a new pair starts in step.
  int changes = 0, forcedChanges = 0;
  bool everDiffered = scenario.mono;
  int checked = 0;
  const auto outputs = identical_channels_cases::play(
      {&shared, &forced}, input, channels, setting.block,
      [&](Event event) {
        applyEvent(shared, event, changes, sharedState);
        applyEvent(forced, event, forcedChanges, forcedState);
        EXPECT_TRUE(shared.getActiveModel(QuillforgeAudioProcessor::pedalA)->channelsInStep()) << "a new pair";
        if (event == Event::stateRestore) {
          EXPECT_TRUE(shared.getActiveModel(QuillforgeAudioProcessor::pedalB)->channelsInStep()) << "a new pair";
        }
      },
      [&](int end) {
        for (int i = checked; i < end; ++i)
          everDiffered =
              everDiffered || input.channels[0][static_cast<size_t>(i)] != input.channels[1][static_cast<size_t>(i)];
        checked = end;
        if (everDiffered) return;
        for (int pedal : kPedals) ASSERT_TRUE(shared.getActiveModel(pedal)->channelsInStep()) << "at " << end;
      });

  const auto& output = outputs[0];
  const auto& expected = outputs[1];
  ASSERT_EQ(output.size(), expected.size());
  EXPECT_EQ(std::memcmp(output.data(), expected.data(), output.size() * sizeof(float)), 0)
      << "first difference at sample " << identical_channels_cases::firstDifference(output, expected) << " of "
      << output.size();

  // Where the channels ever parted (or a mono chain ran one), the playing
  // pedals end apart; the reference never ran its playing pedals in step; a
  // bypassed pedal never ran at all.
  for (int pedal : kPedals) {
    EXPECT_EQ(shared.getActiveModel(pedal)->channelsInStep(), !runs(pedal) || !everDiffered) << "pedal " << pedal;
    EXPECT_EQ(forced.getActiveModel(pedal)->channelsInStep(), !runs(pedal)) << "pedal " << pedal;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IdenticalChannels, testing::ValuesIn(chainCases()),
                         [](const testing::TestParamInfo<ChainCase>& info) {
                           return identical_channels_cases::caseName(info.param.scenario, info.param.setting);
                         });

//==== Hand-overs while the audio thread runs

// Profile changes and state restores from another thread while the audio
// thread plays identical channels, and later different ones: nothing races
// (the test also runs under ThreadSanitizer), every pair handed over plays
// identical channels alike, and after a preparation new pairs that hear only
// identical samples run in step.
TEST(IdenticalChannelsWhileRunning, ProfileChangesAndRestoresHandOverPairsThatStartInStep) {
  QuillforgeAudioProcessor processor;
  setParameter(processor, ParamIDs::pedalABypass, 0.0f);
  setParameter(processor, ParamIDs::pedalBBypass, 0.0f);
  processor.prepareToPlay(44100.0, 128);
  juce::MemoryBlock state;
  processor.getStateInformation(state);

  const auto signal = hollowmere_tools::makeGuitarTestSignal(44100.0, 1.0);
  std::atomic<bool> stop{false}, different{false};
  std::atomic<int> blocks{0}, unequalIdenticalBlocks{0};
  std::thread audio([&] {
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    size_t position = 0;
    bool everDiffered = false;
    while (!stop.load()) {
      const bool differ = different.load();
      everDiffered = everDiffered || differ;
      for (int i = 0; i < 128; ++i) {
        const float x = signal[(position + static_cast<size_t>(i)) % signal.size()];
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, differ ? 0.5f * x : x);
      }
      position += 128;
      processor.processBlock(buffer, midi);
      // Identical inputs since the preparation give identical outputs, from
      // whichever pair played them.
      if (!everDiffered && std::memcmp(buffer.getReadPointer(0), buffer.getReadPointer(1), 128 * sizeof(float)) != 0)
        unequalIdenticalBlocks.fetch_add(1);
      blocks.fetch_add(1);
      std::this_thread::yield();
    }
  });

  int finalA = 0, finalB = 10;
  for (int i = 0; i < 12; ++i) {
    if (i % 4 == 3) {
      processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
      finalA = 0;
      finalB = 10;
    } else {
      finalA = i % 2 == 0 ? 3 : 0;
      finalB = i % 2 == 0 ? 16 : 10;
      setParameter(processor, ParamIDs::pedalAProfile, static_cast<float>(finalA));
      setParameter(processor, ParamIDs::pedalBProfile, static_cast<float>(finalB));
    }
    std::this_thread::sleep_for(i % 3 == 0 ? 30ms : 2ms);
    if (i == 8) different.store(true);
  }
  ASSERT_TRUE(waitUntil([&] { return processor_fixture::pedalsSettled(processor, finalA, finalB); }, 120s));
  const int before = blocks.load();
  waitUntil([&] { return blocks.load() > before + 10; }, 30s);
  stop.store(true);
  audio.join();
  EXPECT_EQ(unequalIdenticalBlocks.load(), 0);
  EXPECT_GT(blocks.load(), 10);

  // A preparation starts over with new pairs; identical samples keep them in step.
  processor.prepareToPlay(44100.0, 128);
  juce::AudioBuffer<float> buffer(2, 128);
  juce::MidiBuffer midi;
  for (int b = 0; b < 20; ++b) {
    for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, signal.data() + b * 128, 128);
    processor.processBlock(buffer, midi);
  }
  for (int pedal : kPedals) EXPECT_TRUE(processor.getActiveModel(pedal)->channelsInStep()) << pedal;
}

}  // namespace
