// The model hand-over under stress: one thread changes profiles and restores
// states in a loop while the audio thread processes and a third thread prepares
// the processor again and again. The preparing thread stops the audio callback
// while it prepares, as a host does (JUCE's players take the processor's
// callback lock around both); the loader thread runs throughout. Nothing may
// crash or race, and once the changes stop both pedals run the requested
// profiles.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "plugin/parameter_ids.h"
#include "tests/support/processor_fixture.h"
#include "tools/render/guitar_test_signal.h"

using processor_fixture::setParameter;

TEST(HandOverStress, ProfileChangesRestoresAndPreparationsWhileAudioRuns) {
  QuillforgeAudioProcessor processor;
  setParameter(processor, ParamIDs::pedalABypass, 0.0f);
  setParameter(processor, ParamIDs::pedalBBypass, 0.0f);
  processor.prepareToPlay(48000.0, 256);

  juce::MemoryBlock restoredState;
  setParameter(processor, ParamIDs::pedalAProfile, 5.0f);
  setParameter(processor, ParamIDs::pedalBProfile, 15.0f);
  processor.getStateInformation(restoredState);

  std::mutex callbackLock;
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  const auto signal = hollowmere_tools::makeGuitarTestSignal(48000.0, 1.0);

  std::thread audio([&] {
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    size_t position = 0;
    while (!stop.load()) {
      {
        const std::lock_guard<std::mutex> lock(callbackLock);
        const int n = 64 + static_cast<int>(position % 193);
        buffer.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
          for (int i = 0; i < n; ++i)
            buffer.setSample(c, i, signal[(position + static_cast<size_t>(i)) % signal.size()]);
        position += static_cast<size_t>(n);
        processor.processBlock(buffer, midi);
      }
      blocks.fetch_add(1);
      std::this_thread::yield();
    }
  });

  std::thread preparer([&] {
    const double rates[] = {44100.0, 48000.0, 96000.0};
    for (int i = 0; i < 6 && !stop.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const std::lock_guard<std::mutex> lock(callbackLock);
      processor.prepareToPlay(rates[i % 3], 256);
    }
  });

  std::mt19937 random(7);
  std::uniform_int_distribution<int> profile(0, 19);
  int finalA = 0, finalB = 0;
  for (int i = 0; i < 120; ++i) {
    if (i % 10 == 9) {
      processor.setStateInformation(restoredState.getData(), static_cast<int>(restoredState.getSize()));
      finalA = 5;
      finalB = 15;
    } else {
      finalA = profile(random);
      finalB = profile(random);
      setParameter(processor, ParamIDs::pedalAProfile, static_cast<float>(finalA));
      setParameter(processor, ParamIDs::pedalBProfile, static_cast<float>(finalB));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 20 : 1));
  }
  preparer.join();

  EXPECT_TRUE(processor_fixture::waitUntil([&] { return processor_fixture::pedalsSettled(processor, finalA, finalB); },
                                           std::chrono::seconds(120)));
  const int before = blocks.load();
  processor_fixture::waitUntil([&] { return blocks.load() > before + 10; }, std::chrono::seconds(30));
  stop.store(true);
  audio.join();
  EXPECT_EQ(processor.getRequestedProfile(QuillforgeAudioProcessor::pedalA), finalA);
  EXPECT_EQ(processor.getRequestedProfile(QuillforgeAudioProcessor::pedalB), finalB);
  EXPECT_EQ(processor.getBlocksInProgress(), 0);
}
