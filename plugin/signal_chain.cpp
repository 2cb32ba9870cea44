// The per-block signal chain: input gain, input meters, noise gate, tight
// high-pass, pedal A and pedal B (each a model behind its resampling wrapper on
// the wet path, mixed with a dry path delayed by the wrapper's latency), the
// tone/mid/shape equaliser with the output gain, the 20 Hz output high-pass and
// the output meters. Runs on the host's audio thread: no lock, no wait, no
// allocation, nothing thrown.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "plugin/channel_lanes.h"
#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"

namespace {
constexpr double kTightQ = 0.7071;
constexpr float kEqQ = 0.7071f;
constexpr float kLowShelfHz = 500.0f;
constexpr float kHighShelfHz = 2000.0f;
constexpr float kMidPeakHz = 850.0f;

// The first Channels of a per-channel array: the state of the channels a
// block runs, side by side.
template <size_t Channels, typename T>
std::span<T, Channels> firstChannels(std::array<T, 2>& perChannel) {
  static_assert(Channels <= 2);
  return std::span<T, Channels>(perChannel.data(), Channels);
}

// True when both runs of n samples are the same, bit for bit.
bool sameSamples(const double* a, const double* b, int n) {
  return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(double)) == 0;
}

// One side's meters (input or output) over a block: the running peaks and the
// latest RMS levels of its two channels.
template <typename Sample>
void updateMeters(const Sample* const (&channels)[2], int n, std::array<std::atomic<float>, 2>& peakDb,
                  RmsWindow<2>& rms, std::array<std::atomic<float>, 2>& rmsDb) {
  for (size_t c = 0; c < 2; ++c) atomicStoreMax(peakDb[c], peakDecibels(channels[c], n));
  float levels[2];
  rms.process(channels, levels, n);
  for (size_t c = 0; c < 2; ++c) rmsDb[c].store(rmsToMeterDecibels(levels[c]));
}
}  // namespace

QuillforgeAudioProcessor::ChainParameters QuillforgeAudioProcessor::findChainParameters(
    juce::AudioProcessorValueTreeState& state) {
  // The atomics live as long as the parameters; looking them up once keeps the
  // string compares and temporary strings of a lookup by ID off the audio thread.
  return {state.getRawParameterValue(ParamIDs::input),        state.getRawParameterValue(ParamIDs::pedalAMix),
          state.getRawParameterValue(ParamIDs::pedalABypass), state.getRawParameterValue(ParamIDs::pedalBMix),
          state.getRawParameterValue(ParamIDs::pedalBBypass), state.getRawParameterValue(ParamIDs::gateThreshold),
          state.getRawParameterValue(ParamIDs::gateActive),   state.getRawParameterValue(ParamIDs::tight),
          state.getRawParameterValue(ParamIDs::tone),         state.getRawParameterValue(ParamIDs::mid),
          state.getRawParameterValue(ParamIDs::shape),        state.getRawParameterValue(ParamIDs::output)};
}

void QuillforgeAudioProcessor::resizeWorkBuffers(int n) {
  const auto size = static_cast<size_t>(std::max(1, n));
  for (size_t c = 0; c < 2; ++c) {
    workBuffers[c].assign(size, 0.0);
    wetBuffersA[c].assign(size, 0.0);
    wetBuffersB[c].assign(size, 0.0);
    dryBuffers[c].assign(size, 0.0);
    workPointers[c] = workBuffers[c].data();
  }
}

void QuillforgeAudioProcessor::updateTightFilter() {
  const float t = chainParameters.tight->load();
  if (std::fabs(t - lastTight) <= 1e-5f) return;
  for (auto& filter : tightFilters) {
    const double fs = sampleRate;
    if (!(fs > 0.0)) continue;
    filter.setHighPass(fs, static_cast<double>(t) * 1000.0, kTightQ);
  }
  lastTight = t;
}

void QuillforgeAudioProcessor::updateToneEq() {
  const float tone = chainParameters.tone->load();
  const float mid = chainParameters.mid->load();
  const float shape = chainParameters.shape->load();
  if (tone == lastTone && mid == lastMid && shape == lastShape && sampleRate == lastEqSampleRate) return;
  lastTone = tone;
  lastMid = mid;
  lastShape = shape;
  lastEqSampleRate = sampleRate;

  const float tilt = juce::jlimit(-6.0f, 6.0f, tone * 0.06f);
  using Design = juce::dsp::IIR::ArrayCoefficients<float>;
  const auto low = Design::makeLowShelf(sampleRate, kLowShelfHz, kEqQ, juce::Decibels::decibelsToGain(-tilt));
  const auto high = Design::makeHighShelf(sampleRate, kHighShelfHz, kEqQ, juce::Decibels::decibelsToGain(tilt));
  const auto peak = Design::makePeakFilter(sampleRate, kMidPeakHz, juce::jlimit(0.35f, 4.0f, shape),
                                           juce::Decibels::decibelsToGain(mid));
  for (size_t c = 0; c < 2; ++c) {
    lowShelf[c].setCoefficients(low[0], low[1], low[2], low[3], low[4], low[5]);
    highShelf[c].setCoefficients(high[0], high[1], high[2], high[3], high[4], high[5]);
    midPeak[c].setCoefficients(peak[0], peak[1], peak[2], peak[3], peak[4], peak[5]);
  }
}

void QuillforgeAudioProcessor::primeNoiseGate() {
  // The gate modules size their buffers for the largest block they have seen.
  // Sizing them here for the whole work capacity keeps those allocations off
  // the audio thread. With the current settings applied first, the trigger
  // then starts exactly as a new trigger's first block would start it (closed
  // at the maximum reduction of those settings). A trigger that already ran
  // would keep its state through a resize that leaves the channel count alone,
  // so it is reset as well: after a preparation a reused processor must sound
  // exactly like a new one, not open or closed by the audio it played before.
  const int channels = std::min({getTotalNumInputChannels(), getTotalNumOutputChannels(), 2});
  if (channels <= 0) return;
  const auto ch = static_cast<size_t>(channels);
  const auto frames = workBuffers[0].size();
  gateTrigger.SetParams(dsp::noise_gate::chainGateParams(static_cast<double>(chainParameters.gateThreshold->load())));
  gateTrigger.SetSampleRate(sampleRate);
  gateTrigger.PrepareBuffers(ch, frames);
  gateTrigger.Reset();
  gateGain.PrepareBuffers(ch, frames);
  gateGain.SetGainReductionDB(std::vector<std::vector<double>>(ch, std::vector<double>(frames, 0.0)));
}

void QuillforgeAudioProcessor::applyNoiseGate(double thresholdDb, int numChannels, int numSamples) {
  gateTrigger.SetParams(dsp::noise_gate::chainGateParams(thresholdDb));
  gateTrigger.SetSampleRate(sampleRate);

  const auto channels = static_cast<size_t>(numChannels);
  const auto frames = static_cast<size_t>(numSamples);
  gateTrigger.Process(workPointers.data(), channels, frames);
  double** gated = gateGain.Process(workPointers.data(), channels, frames);
  for (size_t c = 0; c < channels; ++c) std::copy(gated[c], gated[c] + numSamples, workBuffers[c].data());
}

void QuillforgeAudioProcessor::resetGlides() {
  // A preparation starts from the parameters as they are: the first block
  // takes them without a ramp.
  const auto length = static_cast<int>(std::max(1L, std::lround(kGlideSeconds * sampleRate)));
  for (auto* glide : {&inputGainGlide, &outputGainGlide, &mixGlides[0], &mixGlides[1]}) {
    glide->setMaxLength(length);
    glide->snapOnNextBlock();
  }
}

template <size_t Channels>
void QuillforgeAudioProcessor::runPedal(int pedal, int numSamples) {
  auto& wetBuffers = pedal == pedalA ? wetBuffersA : wetBuffersB;
  const auto& settings = pedalSettings[static_cast<size_t>(pedal)];
  ResamplingModel* const wrapper = settings.bypassed ? nullptr : settings.wrapper;
  bool running[Channels];
  bool anyRunning = false;
  const double* work[Channels];
  double* wet[Channels];
  for (size_t c = 0; c < Channels; ++c) {
    work[c] = workBuffers[c].data();
    wet[c] = wetBuffers[c].data();
    dryDelays[static_cast<size_t>(2 * pedal) + c].process(work[c], dryBuffers[c].data(), numSamples);
    std::fill(wet[c], wet[c] + numSamples, 0.0);
    // A model given up after absurd answers counts as none.
    const int channel = static_cast<int>(c);
    running[c] = wrapper != nullptr && wrapper->hasModel(channel) && !wrapper->hasFailed(channel);
    anyRunning = anyRunning || running[c];
  }
  // The pedal's channels through their models in one pass; one model run for
  // both while they carry the same samples and the wrapper's channels are in
  // step (compared bit for bit, once per block: cheap beside a model run, and
  // exact, so the output is what two runs would give).
  if (anyRunning) {
    if constexpr (Channels == 2) {
      if (identicalChannelsRunOnce.load(std::memory_order_relaxed) && wrapper->channelsInStep() &&
          sameSamples(work[0], work[1], numSamples))
        wrapper->processIdenticalChannels(work[0], wet, numSamples);
      else
        wrapper->processChannels<2>(work, wet, numSamples);
    } else {
      wrapper->processChannels<static_cast<int>(Channels)>(work, wet, numSamples);
    }
  }
  for (size_t c = 0; c < Channels; ++c) {
    double* out = workBuffers[c].data();
    const double* dry = dryBuffers[c].data();
    if (!running[c]) {
      std::copy(dry, dry + numSamples, out);
    } else if (settings.mix.isSteady()) {
      const auto dryFactor = static_cast<double>(1.0f - settings.mix.target);
      const auto wetFactor = static_cast<double>(settings.mix.target);
      for (int i = 0; i < numSamples; ++i) out[i] = dryFactor * dry[i] + wetFactor * wet[c][i];
    } else {
      for (int i = 0; i < numSamples; ++i) {
        const float mix = settings.mix.at(i);
        out[i] = static_cast<double>(1.0f - mix) * dry[i] + static_cast<double>(mix) * wet[c][i];
      }
    }
  }
}

void QuillforgeAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
  juce::ScopedNoDenormals noDenormals;
  const int n = buffer.getNumSamples();
  const int inputs = getTotalNumInputChannels();
  const int outputs = getTotalNumOutputChannels();
  // A host may hand over fewer channels than the buses declare.
  const int available = buffer.getNumChannels();
  for (int c = inputs; c < std::min(outputs, available); ++c) buffer.clear(c, 0, n);
  if (n <= 0 || outputs <= 0) return;

  const int capacity = static_cast<int>(workBuffers[0].size());
  if (n > capacity) {
    for (int offset = 0; offset < n; offset += capacity) {
      juce::AudioBuffer<float> slice(buffer.getArrayOfWritePointers(), available, offset,
                                     std::min(capacity, n - offset));
      processBlock(slice, midi);
    }
    return;
  }

  try {
    processSlice(buffer, std::min(inputs, available), std::min(outputs, available));
  } catch (...) {
    // Nothing may reach the host from its audio thread; a block that failed
    // half-way is silenced rather than passed on half-processed.
    buffer.clear();
  }
}

void QuillforgeAudioProcessor::processSlice(juce::AudioBuffer<float>& buffer, int inputs, int outputs) {
  updateTightFilter();
  const int channels = std::min({inputs, outputs, 2});
  if (channels == 2)
    processChannels<2>(buffer, outputs);
  else if (channels == 1)
    processChannels<1>(buffer, outputs);
}

template <size_t Channels>
void QuillforgeAudioProcessor::processChannels(juce::AudioBuffer<float>& buffer, int outputs) {
  const int n = buffer.getNumSamples();
  ActiveBlockScope activeBlock(blocksInProgress, blocksProcessed);

  // Input gain. A sample that is not finite, or beyond kInputSampleLimit, is
  // not audio and enters as silence: it would otherwise stay for good in the
  // gate's detector, the filter states, the models and the meters, or charge
  // the 1 Hz tight high-pass for seconds.
  const auto inputGain = inputGainGlide.next(juce::Decibels::decibelsToGain(chainParameters.input->load()), n);
  for (size_t c = 0; c < Channels; ++c) {
    const float* in = buffer.getReadPointer(static_cast<int>(c));
    double* work = workBuffers[c].data();
    if (inputGain.isSteady()) {
      const float gain = inputGain.target;
      for (int i = 0; i < n; ++i) work[i] = static_cast<double>(gain * admittedSample(in[i], kInputSampleLimit));
    } else {
      for (int i = 0; i < n; ++i)
        work[i] = static_cast<double>(inputGain.at(i) * admittedSample(in[i], kInputSampleLimit));
    }
  }

  // Both meters of a side read the one channel of a mono chain.
  const double* const inputs[2] = {workBuffers[0].data(), workBuffers[Channels - 1].data()};
  updateMeters(inputs, n, inputPeakDb, inputRms, inputRmsDb);

  if (chainParameters.gateActive->load() > 0.5f)
    applyNoiseGate(static_cast<double>(chainParameters.gateThreshold->load()), static_cast<int>(Channels), n);

  TightHighPass::process(firstChannels<Channels>(tightFilters), workPointers.data(), n);

  // The wrappers are read once, inside the counted section: the hand-over frees
  // a replaced wrapper only after this block has finished.
  for (size_t p = 0; p < 2; ++p) pedalSettings[p].wrapper = activeModels[p].load();
  pedalSettings[pedalA].bypassed = chainParameters.pedalABypass->load() > 0.5f;
  pedalSettings[pedalB].bypassed = chainParameters.pedalBBypass->load() > 0.5f;
  pedalSettings[pedalA].mix = mixGlides[pedalA].next(juce::jlimit(0.0f, 1.0f, chainParameters.pedalAMix->load()), n);
  pedalSettings[pedalB].mix = mixGlides[pedalB].next(juce::jlimit(0.0f, 1.0f, chainParameters.pedalBMix->load()), n);

  runPedal<Channels>(pedalA, n);
  runPedal<Channels>(pedalB, n);

  updateToneEq();
  const auto outputGain = outputGainGlide.next(juce::Decibels::decibelsToGain(chainParameters.output->load()), n);
  runOutputStage<Channels>(buffer, outputs, outputGain);

  // A mono chain on a stereo output meters the silent second output.
  const float* const outputsRead[2] = {buffer.getReadPointer(0), buffer.getReadPointer(outputs > 1 ? 1 : 0)};
  updateMeters(outputsRead, n, outputPeakDb, outputRms, outputRmsDb);

  resetStatesThatAreNotFinite(static_cast<int>(Channels));
}

void QuillforgeAudioProcessor::resetStatesThatAreNotFinite(int channels) {
  // Once per block, a few values each: a state that is not finite would keep
  // its stage silent or NaN for good. With the input and model limits none
  // should ever get there; what could still lead there (a design from a
  // parameter that is not a number, say) is cleared here. The resampling
  // wrappers check themselves per chunk; the RMS windows cannot go there (a
  // sample that is not finite counts as silence, and no finite square
  // overflows their sums).
  gateTrigger.ResetChannelsThatAreNotFinite();
  for (size_t c = 0; c < static_cast<size_t>(channels); ++c)
    if (!tightFilters[c].hasFiniteState()) tightFilters[c].reset();
  for (auto* sections : {&lowShelf, &highShelf, &midPeak, &outputHighPass})
    for (EqBiquad& section : *sections)
      if (!section.hasFiniteState()) section.reset();
}

template <size_t Channels>
void QuillforgeAudioProcessor::runOutputStage(juce::AudioBuffer<float>& buffer, int outputs,
                                              const ParameterGlide::Ramp& gain) {
  // Per channel and sample: the equaliser's three sections, the output gain
  // (a held gain is its target at every sample: exactly the unsmoothed
  // product) and the 20 Hz high-pass, in one pass; what the host receives is
  // held within kOutputSampleLimit, NaN becoming silence. The sections run on
  // local copies, written back after the block: stores through the output
  // (floats, like the sections' state) would otherwise force every state value
  // through memory on every sample.
  const int n = buffer.getNumSamples();
  const double* work[Channels];
  float* out[Channels];
  for (size_t c = 0; c < Channels; ++c) {
    work[c] = workBuffers[c].data();
    out[c] = buffer.getWritePointer(static_cast<int>(c));
  }
  LaneBiquad<Channels> low(firstChannels<Channels>(lowShelf)), high(firstChannels<Channels>(highShelf));
  LaneBiquad<Channels> peak(firstChannels<Channels>(midPeak)), hp(firstChannels<Channels>(outputHighPass));
  for (int i = 0; i < n; ++i) {
    const auto x = lanesAt(work, i, std::make_index_sequence<Channels>());
    const auto y = hp.processSample(gain.at(i) * peak.processSample(high.processSample(low.processSample(x))));
    for (size_t c = 0; c < Channels; ++c) out[c][i] = limitedSample(laneOf(y, c), kOutputSampleLimit);
  }
  low.storeState(firstChannels<Channels>(lowShelf));
  high.storeState(firstChannels<Channels>(highShelf));
  peak.storeState(firstChannels<Channels>(midPeak));
  hp.storeState(firstChannels<Channels>(outputHighPass));
  constexpr int channels = static_cast<int>(Channels);
  for (int c = channels; c < outputs; ++c) buffer.clear(c, 0, n);
  // An output the chain leaves silent still runs through its high-pass, so
  // its state moves on as the filter's would.
  for (int c = channels; c < std::min(outputs, 2); ++c) {
    float* silent = buffer.getWritePointer(c);
    EqBiquad highPass = outputHighPass[static_cast<size_t>(c)];
    for (int i = 0; i < n; ++i) silent[i] = limitedSample(highPass.processSample(silent[i]), kOutputSampleLimit);
    outputHighPass[static_cast<size_t>(c)] = highPass;
  }
}
