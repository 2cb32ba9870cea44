// Cost of the whole signal chain: both pedals playing, stereo, block 256, at
// 44100 Hz (through the resampling wrappers) and 48000 Hz (models run directly).
// "real_time_factor" is the processing thread's CPU time over the audio time:
// 0.05 means the chain uses 5 % of one core in real time. CPU time rather than
// wall time, so that other load on the machine does not inflate the figure.
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"
#include "tools/render/guitar_test_signal.h"

namespace {

void setParameter(QuillforgeAudioProcessor& processor, const char* id, float value) {
  auto* parameter = processor.getValueTreeState().getParameter(id);
  parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void BM_SignalChainBothPedalsStereo(benchmark::State& state) {
  juce::MessageManager::getInstance();
  const double rate = static_cast<double>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  auto processor = std::make_unique<QuillforgeAudioProcessor>();
  setParameter(*processor, ParamIDs::pedalABypass, 0.0f);
  setParameter(*processor, ParamIDs::pedalBBypass, 0.0f);
  setParameter(*processor, ParamIDs::gateActive, 1.0f);
  setParameter(*processor, ParamIDs::tight, 0.1f);
  processor->prepareToPlay(rate, block);

  const auto signal = hollowmere_tools::makeGuitarTestSignal(rate, 4.0);
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer midi;
  size_t position = 0;
  // Copying the input in is part of each measured block, as it is for a host.
  for (auto _ : state) {
    if (position + static_cast<size_t>(block) > signal.size()) position = 0;
    for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, signal.data() + position, block);
    position += static_cast<size_t>(block);
    processor->processBlock(buffer, midi);
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
  }
  const double audioSeconds = static_cast<double>(state.iterations()) * block / rate;
  state.counters["real_time_factor"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["audio_seconds"] = audioSeconds;
}

BENCHMARK(BM_SignalChainBothPedalsStereo)
    ->Args({44100, 256})
    ->Args({48000, 256})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

}  // namespace
