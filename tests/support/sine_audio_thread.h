// A thread that plays a stereo sine through an audio processor block after
// block, as a host's audio thread does during playback, until it is stopped or
// destroyed. Tests of what happens on other threads meanwhile read how many
// blocks it has processed.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

class SineAudioThread {
 public:
  SineAudioThread(juce::AudioProcessor& processor, double frequency, float amplitude, double sampleRate, int blockSize,
                  std::chrono::microseconds pauseAfterBlock = std::chrono::microseconds(0))
      : thread([this, &processor, frequency, amplitude, sampleRate, blockSize, pauseAfterBlock] {
          juce::AudioBuffer<float> buffer(2, blockSize);
          juce::MidiBuffer midi;
          const double step = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
          double phase = 0.0;
          while (running.load()) {
            for (int i = 0; i < blockSize; ++i, phase += step)
              for (int c = 0; c < 2; ++c) buffer.setSample(c, i, amplitude * static_cast<float>(std::sin(phase)));
            processor.processBlock(buffer, midi);
            processed.fetch_add(1);
            if (pauseAfterBlock.count() > 0) std::this_thread::sleep_for(pauseAfterBlock);
          }
        }) {}

  ~SineAudioThread() { stop(); }
  SineAudioThread(const SineAudioThread&) = delete;
  SineAudioThread& operator=(const SineAudioThread&) = delete;

  void stop() {
    running.store(false);
    if (thread.joinable()) thread.join();
  }

  int blocks() const { return processed.load(); }

  // Returns once at least one more block has been processed.
  void waitForNextBlock() const {
    const int seen = processed.load();
    while (processed.load() == seen) std::this_thread::yield();
  }

 private:
  std::atomic<bool> running{true};
  std::atomic<int> processed{0};
  std::thread thread;  // last: starts after the flags it reads exist
};
