// Cost of the whole signal chain: stereo (and mono), gate on, both pedals
// playing the default profiles, at 44100 Hz (models behind the resampling
// wrappers) and 48000 Hz (models run directly), host blocks of 64 and 256
// samples. A stereo chain plays the same guitar on both channels (a mono
// source on a stereo track: "Identical", where one model run per pedal serves
// both channels) or a different signal on each ("Different": the second
// channel plays the guitar from another point, so every pedal runs both
// channels' models). The "NoModels" case bypasses both pedals and so measures
// everything but the models (gate, filters, equaliser, meters, dry delays);
// its time over the full chain's is the share of the chain that is not model.
//
// Counters: "rtf", seconds of audio per second of the processing thread's CPU
// time (how many times faster than real time), and "peak_fraction", the
// models' multiply-adds per second over the core's measured peak
// (bench/fma_peak.h). CPU time rather than wall time, so that other load on
// the machine does not inflate the figure.
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "bench/fma_peak.h"
#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"
#include "tools/render/guitar_test_signal.h"

namespace {

// Multiply-adds per 48 kHz frame of one shipped profile (three channels).
constexpr double kProfileMultiplyAdds = 1731.0;

void setParameter(QuillforgeAudioProcessor& processor, const char* id, float value) {
  auto* parameter = processor.getValueTreeState().getParameter(id);
  parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

enum class Channels { mono, stereoIdentical, stereoDifferent };

void runChain(benchmark::State& state, bool models, Channels layout) {
  const int channels = layout == Channels::mono ? 1 : 2;
  juce::MessageManager::getInstance();
  const double rate = static_cast<double>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  auto processor = std::make_unique<QuillforgeAudioProcessor>();
  if (layout == Channels::mono) {
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    if (!processor->setBusesLayout(mono)) {
      state.SkipWithError("the mono layout was refused");
      return;
    }
  }
  setParameter(*processor, ParamIDs::pedalABypass, models ? 0.0f : 1.0f);
  setParameter(*processor, ParamIDs::pedalBBypass, models ? 0.0f : 1.0f);
  setParameter(*processor, ParamIDs::gateActive, 1.0f);
  setParameter(*processor, ParamIDs::tight, 0.1f);
  processor->prepareToPlay(rate, block);

  const auto signal = hollowmere_tools::makeGuitarTestSignal(rate, 4.0);
  // The other channel of a different pair plays the same guitar two seconds
  // later: the same kind of signal and level, none of the same samples.
  const size_t otherOffset = signal.size() / 2;
  juce::AudioBuffer<float> buffer(channels, block);
  juce::MidiBuffer midi;
  size_t position = 0;
  // Copying the input in is part of each measured block, as it is for a host.
  for (auto _ : state) {
    if (position + static_cast<size_t>(block) > signal.size()) position = 0;
    buffer.copyFrom(0, 0, signal.data() + position, block);
    if (layout == Channels::stereoIdentical) buffer.copyFrom(1, 0, signal.data() + position, block);
    if (layout == Channels::stereoDifferent)
      for (int i = 0; i < block; ++i)
        buffer.setSample(1, i, signal[(position + otherOffset + static_cast<size_t>(i)) % signal.size()]);
    position += static_cast<size_t>(block);
    processor->processBlock(buffer, midi);
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
  }
  const double audioSeconds = static_cast<double>(state.iterations()) * block / rate;
  // Two pedals on each channel, each model at 48 kHz whatever the host rate:
  // the work two independent runs do, which a shared run serves for less.
  const double multiplyAdds = models ? audioSeconds * 48000.0 * 2.0 * channels * kProfileMultiplyAdds : 0.0;
  bench_support::set_speed_counters(state, audioSeconds, multiplyAdds);
}

void BM_SignalChainBothPedalsStereoIdentical(benchmark::State& state) {
  runChain(state, true, Channels::stereoIdentical);
}
void BM_SignalChainBothPedalsStereoDifferent(benchmark::State& state) {
  runChain(state, true, Channels::stereoDifferent);
}
void BM_SignalChainNoModelsStereo(benchmark::State& state) { runChain(state, false, Channels::stereoIdentical); }
void BM_SignalChainBothPedalsMono(benchmark::State& state) { runChain(state, true, Channels::mono); }
void BM_SignalChainNoModelsMono(benchmark::State& state) { runChain(state, false, Channels::mono); }

void chainCases(benchmark::internal::Benchmark* b) {
  b->Args({44100, 64})->Args({44100, 256})->Args({48000, 64})->Args({48000, 256});
  b->Unit(benchmark::kMicrosecond)->MinTime(1.0);
  bench_support::add_extreme_statistics(b);
}

BENCHMARK(BM_SignalChainBothPedalsStereoIdentical)->Apply(chainCases);
BENCHMARK(BM_SignalChainBothPedalsStereoDifferent)->Apply(chainCases);
BENCHMARK(BM_SignalChainNoModelsStereo)->Apply(chainCases);
BENCHMARK(BM_SignalChainBothPedalsMono)->Apply(chainCases);
BENCHMARK(BM_SignalChainNoModelsMono)->Apply(chainCases);

}  // namespace
