// The audio thread never allocates or frees: after preparation, with both
// pedals playing, through profile changes, automation on the audio thread
// (profiles, and gains and mixes gliding on every block), state restores, odd
// and oversized blocks, and a model's recovery from an absurd answer, not one
// heap call is made by the thread that runs processBlock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/support/allocation_counter.h"
#include "plugin/parameter_ids.h"
#include "tests/support/processor_fixture.h"
#include "tools/render/guitar_test_signal.h"

using processor_fixture::setParameter;

namespace {

class AudioThreadAllocations : public testing::TestWithParam<double> {};

TEST_P(AudioThreadAllocations, NoneWhileBothPedalsPlayThroughProfileChanges) {
  const double rate = GetParam();
  const int block = 512;
  QuillforgeAudioProcessor processor;
  setParameter(processor, ParamIDs::pedalABypass, 0.0f);
  setParameter(processor, ParamIDs::pedalBBypass, 0.0f);
  setParameter(processor, ParamIDs::gateActive, 1.0f);
  setParameter(processor, ParamIDs::tight, 0.2f);
  processor.prepareToPlay(rate, block);
  ASSERT_TRUE(processor_fixture::pedalsSettled(processor, 0, 10));

  const auto signal = hollowmere_tools::makeGuitarTestSignal(rate, 2.0);
  // Host block sizes up to the prepared size, and one beyond the work capacity
  // that the processor slices.
  const int sizes[] = {block, 128, 511, 1, 64, 300, block, 5000};
  juce::AudioBuffer<float> buffer(2, 5000);
  juce::MidiBuffer midi;
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<int> automationRequest{-1};
  double outputEnergy = 0.0;

  allocation_counter::clear();
  std::thread audio([&] {
    size_t position = 0;
    for (int b = 0; !stop.load() || b < 40; ++b) {
      const int n = sizes[b % 8];
      // Filling the host buffer is the host's business and not counted.
      buffer.setSize(2, n, false, false, true);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i) buffer.setSample(c, i, signal[(position + static_cast<size_t>(i)) % signal.size()]);
      position += static_cast<size_t>(n);
      const int automation = automationRequest.exchange(-1);
      {
        allocation_counter::Scope counting;
        if (automation >= 0) setParameter(processor, ParamIDs::pedalBProfile, static_cast<float>(automation));
        // Levels automated on every block, so every block runs the gain and mix ramps.
        const bool odd = (b % 2) != 0;
        setParameter(processor, ParamIDs::input, odd ? -3.0f : 4.0f);
        setParameter(processor, ParamIDs::output, odd ? 2.0f : -5.0f);
        setParameter(processor, ParamIDs::pedalAMix, odd ? 0.2f : 0.9f);
        setParameter(processor, ParamIDs::pedalBMix, odd ? 0.7f : 0.4f);
        processor.processBlock(buffer, midi);
      }
      for (int i = 0; i < n; ++i) outputEnergy += static_cast<double>(buffer.getSample(0, i)) * buffer.getSample(0, i);
      blocks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  juce::MemoryBlock state;
  processor.getStateInformation(state);
  const int changes[][2] = {{3, 10}, {7, 12}, {19, 1}, {0, 10}};
  for (const auto& change : changes) {
    setParameter(processor, ParamIDs::pedalAProfile, static_cast<float>(change[0]));
    automationRequest.store(change[1]);  // pedal B moves by automation on the audio thread
    EXPECT_TRUE(processor_fixture::waitUntil(
        [&] { return processor_fixture::pedalsSettled(processor, change[0], change[1]); }, std::chrono::seconds(60)))
        << change[0] << " " << change[1];
  }
  processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  EXPECT_TRUE(processor_fixture::waitUntil([&] { return processor_fixture::pedalsSettled(processor, 0, 10); },
                                           std::chrono::seconds(60)));
  const int before = blocks.load();
  processor_fixture::waitUntil([&] { return blocks.load() > before + 20; }, std::chrono::seconds(30));
  stop.store(true);
  audio.join();

  const auto counts = allocation_counter::read();
  EXPECT_EQ(counts.allocations, 0);
  EXPECT_EQ(counts.frees, 0);
  EXPECT_GT(blocks.load(), 40);
  EXPECT_GT(outputEnergy, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioThreadAllocations, testing::Values(48000.0, 44100.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return "Rate" + std::to_string(static_cast<int>(info.param));
                         });

// A model's absurd answer makes its wrapper start over and flush the model
// with silence, on the audio thread: that too without a heap call.
TEST_P(AudioThreadAllocations, NoneWhileAWrapperRecoversFromAnAbsurdAnswer) {
  const double rate = GetParam();
  const int block = 512;
  QuillforgeAudioProcessor processor;
  auto wrapper = QuillforgeAudioProcessor::createModelFromDocument(processor.loadProfileJson(3), rate, block);
  ASSERT_NE(wrapper, nullptr);
  std::vector<double> input(block), output(block);
  allocation_counter::clear();
  for (int b = 0; b < 20; ++b) {
    for (int i = 0; i < block; ++i) input[static_cast<size_t>(i)] = 0.3 * std::sin(0.03 * (b * block + i));
    if (b == 10) input[100] = 1e37;
    allocation_counter::Scope counting;
    wrapper->processChannel(input.data(), output.data(), block);
  }
  ASSERT_EQ(wrapper->getResampler().getRecoveryCount(), 1);
  const auto counts = allocation_counter::read();
  EXPECT_EQ(counts.allocations, 0);
  EXPECT_EQ(counts.frees, 0);
}

// One model run per pedal for identical channels, a profile change whose new
// pair starts in step and runs once for both, the copy that brings each
// pedal's second channel up when the channels part, and both runs after
// that: not one heap call on the way.
TEST_P(AudioThreadAllocations, NoneThroughSharedRunsAndTheCopyWhenChannelsPart) {
  const double rate = GetParam();
  const int block = 256;
  QuillforgeAudioProcessor processor;
  setParameter(processor, ParamIDs::pedalABypass, 0.0f);
  setParameter(processor, ParamIDs::pedalBBypass, 0.0f);
  setParameter(processor, ParamIDs::gateActive, 1.0f);
  processor.prepareToPlay(rate, block);
  const auto signal = hollowmere_tools::makeGuitarTestSignal(rate, 1.0);
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer midi;
  size_t position = 0;
  const auto play = [&](bool identical) {
    for (int b = 0; b < 30; ++b) {
      for (int i = 0; i < block; ++i) {
        const float x = signal[(position + static_cast<size_t>(i)) % signal.size()];
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, identical ? x : 0.5f * x);
      }
      position += static_cast<size_t>(block);
      allocation_counter::Scope counting;
      processor.processBlock(buffer, midi);
    }
  };
  const auto inStep = [&](int pedal) { return processor.getActiveModel(pedal)->channelsInStep(); };
  constexpr auto pedalA = QuillforgeAudioProcessor::pedalA;
  constexpr auto pedalB = QuillforgeAudioProcessor::pedalB;

  allocation_counter::clear();
  play(true);
  EXPECT_TRUE(inStep(pedalA) && inStep(pedalB));
  setParameter(processor, ParamIDs::pedalAProfile, 5.0f);
  ASSERT_TRUE(processor_fixture::waitUntil([&] { return processor_fixture::pedalsSettled(processor, 5, 10); },
                                           std::chrono::seconds(60)));
  play(true);
  EXPECT_TRUE(inStep(pedalA) && inStep(pedalB));
  play(false);
  EXPECT_FALSE(inStep(pedalA) || inStep(pedalB));
  play(true);
  const auto counts = allocation_counter::read();
  EXPECT_EQ(counts.allocations, 0);
  EXPECT_EQ(counts.frees, 0);
}

TEST(AllocationCounter, SeesAllocationsOnTheCountingThreadOnly) {
  allocation_counter::clear();
  std::vector<int>* unseen = new std::vector<int>(100);
  {
    allocation_counter::Scope counting;
    auto* seen = new std::vector<int>(100);
    delete seen;
  }
  delete unseen;
  const auto counts = allocation_counter::read();
  EXPECT_GE(counts.allocations, 2);
  EXPECT_GE(counts.frees, 2);
}

}  // namespace
