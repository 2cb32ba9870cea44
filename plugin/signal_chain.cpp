// The per-block signal chain: input gain, input meters, noise gate, tight
// high-pass, pedal A and pedal B (each a model behind its resampling wrapper on
// the wet path, mixed with a dry path delayed by the wrapper's latency), the
// tone/mid/shape equaliser with the output gain, the 20 Hz output high-pass and
// the output meters. Runs on the host's audio thread: no lock, no wait, no
// allocation, nothing thrown.
#include <algorithm>
#include <array>
#include <cmath>

#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"

namespace {
constexpr double kTightQ = 0.7071;
constexpr float kEqQ = 0.7071f;
constexpr float kLowShelfHz = 500.0f;
constexpr float kHighShelfHz = 2000.0f;
constexpr float kMidPeakHz = 850.0f;

#if defined(__GNUC__)
// Two channels in the lanes of one vector register. Each lane does exactly the
// scalar arithmetic of its own section, operation for operation (nothing is
// fused or reordered), so a lane's values are those of EqBiquad::processSample
// on that channel; one instruction then serves both channels.
typedef float ChannelLanes __attribute__((vector_size(16)));

struct LaneBiquad {
  ChannelLanes b0, b1, b2, a1, a2, s1, s2;

  LaneBiquad(const EqBiquad& left, const EqBiquad& right)
      : b0{left.b0, right.b0, 0.0f, 0.0f},
        b1{left.b1, right.b1, 0.0f, 0.0f},
        b2{left.b2, right.b2, 0.0f, 0.0f},
        a1{left.a1, right.a1, 0.0f, 0.0f},
        a2{left.a2, right.a2, 0.0f, 0.0f},
        s1{left.s1, right.s1, 0.0f, 0.0f},
        s2{left.s2, right.s2, 0.0f, 0.0f} {}

  ChannelLanes processSample(ChannelLanes x) {
    const ChannelLanes y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }

  void storeState(EqBiquad& left, EqBiquad& right) const {
    left.s1 = s1[0];
    left.s2 = s2[0];
    right.s1 = s1[1];
    right.s2 = s2[1];
  }
};
#endif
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

namespace {
dsp::noise_gate::TriggerParams gateSettings(double thresholdDb) {
  dsp::noise_gate::TriggerParams params;
  params.timeConstant = 0.01;
  params.threshold = thresholdDb;
  params.ratio = 0.1;
  params.openTime = 0.005;
  params.holdTime = 0.01;
  params.closeTime = 0.05;
  return params;
}
}  // namespace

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
  gateTrigger.SetParams(gateSettings(static_cast<double>(chainParameters.gateThreshold->load())));
  gateTrigger.SetSampleRate(sampleRate);
  gateTrigger.PrepareBuffers(ch, frames);
  gateTrigger.Reset();
  gateGain.PrepareBuffers(ch, frames);
  gateGain.SetGainReductionDB(std::vector<std::vector<double>>(ch, std::vector<double>(frames, 0.0)));
}

void QuillforgeAudioProcessor::applyNoiseGate(double thresholdDb, int numChannels, int numSamples) {
  gateTrigger.SetParams(gateSettings(thresholdDb));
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

void QuillforgeAudioProcessor::runPedal(int pedal, int channels, int numSamples) {
  auto& wetBuffers = pedal == pedalA ? wetBuffersA : wetBuffersB;
  const auto& settings = pedalSettings[static_cast<size_t>(pedal)];
  const auto ch = static_cast<size_t>(channels);
  std::array<bool, 2> running{};
  for (size_t c = 0; c < ch; ++c) {
    double* work = workBuffers[c].data();
    double* wet = wetBuffers[c].data();
    dryDelays[static_cast<size_t>(2 * pedal) + c].process(work, dryBuffers[c].data(), numSamples);
    std::fill(wet, wet + numSamples, 0.0);
    ResamplingModel* wrapper = settings.wrappers[c];
    // A model given up after absurd answers counts as none.
    running[c] = !settings.bypassed && wrapper != nullptr && wrapper->hasModel() && !wrapper->hasFailed();
  }
  // Both channels' wrappers in one pass where they can share it (the same
  // values as one after the other).
  if (ch == 2 && running[0] && running[1]) {
    settings.wrappers[0]->processChannelPair(*settings.wrappers[1], workBuffers[0].data(), wetBuffers[0].data(),
                                             workBuffers[1].data(), wetBuffers[1].data(), numSamples);
  } else {
    for (size_t c = 0; c < ch; ++c)
      if (running[c]) settings.wrappers[c]->processChannel(workBuffers[c].data(), wetBuffers[c].data(), numSamples);
  }
  for (size_t c = 0; c < ch; ++c) {
    double* work = workBuffers[c].data();
    const double* dry = dryBuffers[c].data();
    const double* wet = wetBuffers[c].data();
    if (!running[c]) {
      std::copy(dry, dry + numSamples, work);
    } else if (settings.mix.isSteady()) {
      const auto dryFactor = static_cast<double>(1.0f - settings.mix.target);
      const auto wetFactor = static_cast<double>(settings.mix.target);
      for (int i = 0; i < numSamples; ++i) work[i] = dryFactor * dry[i] + wetFactor * wet[i];
    } else {
      for (int i = 0; i < numSamples; ++i) {
        const float mix = settings.mix.at(i);
        work[i] = static_cast<double>(1.0f - mix) * dry[i] + static_cast<double>(mix) * wet[i];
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
  const int n = buffer.getNumSamples();
  updateTightFilter();
  const int channels = std::min({inputs, outputs, 2});
  if (channels <= 0) return;
  ActiveBlockScope activeBlock(blocksInProgress, blocksProcessed);
  const auto ch = static_cast<size_t>(channels);

  // Input gain. A sample that is not finite, or beyond kInputSampleLimit, is
  // not audio and enters as silence: it would otherwise stay for good in the
  // gate's detector, the filter states, the models and the meters, or charge
  // the 1 Hz tight high-pass for seconds.
  const auto inputGain = inputGainGlide.next(juce::Decibels::decibelsToGain(chainParameters.input->load()), n);
  for (size_t c = 0; c < ch; ++c) {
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

  const size_t second = channels > 1 ? 1 : 0;
  atomicStoreMax(inputPeakDb[0], peakDecibels(workBuffers[0].data(), n));
  atomicStoreMax(inputPeakDb[1], peakDecibels(workBuffers[second].data(), n));
  float inputLevels[2];
  RmsWindow::processPair(inputRms[0], workBuffers[0].data(), inputLevels[0], inputRms[1], workBuffers[second].data(),
                         inputLevels[1], n);
  inputRmsDb[0].store(rmsToMeterDecibels(inputLevels[0]));
  inputRmsDb[1].store(rmsToMeterDecibels(inputLevels[1]));

  if (chainParameters.gateActive->load() > 0.5f)
    applyNoiseGate(static_cast<double>(chainParameters.gateThreshold->load()), channels, n);

  if (ch == 2) {
    TightHighPass::processStereo(tightFilters[0], tightFilters[1], workBuffers[0].data(), workBuffers[1].data(), n);
  } else {
    for (size_t c = 0; c < ch; ++c) tightFilters[c].processBlock(workBuffers[c].data(), n);
  }

  // The wrappers are read once, inside the counted section: the hand-over frees
  // a replaced pair only after this block has finished.
  for (size_t p = 0; p < 2; ++p)
    for (size_t c = 0; c < 2; ++c) pedalSettings[p].wrappers[c] = c < ch ? activeModels[p][c].load() : nullptr;
  pedalSettings[pedalA].bypassed = chainParameters.pedalABypass->load() > 0.5f;
  pedalSettings[pedalB].bypassed = chainParameters.pedalBBypass->load() > 0.5f;
  pedalSettings[pedalA].mix = mixGlides[pedalA].next(juce::jlimit(0.0f, 1.0f, chainParameters.pedalAMix->load()), n);
  pedalSettings[pedalB].mix = mixGlides[pedalB].next(juce::jlimit(0.0f, 1.0f, chainParameters.pedalBMix->load()), n);

  runPedal(pedalA, channels, n);
  runPedal(pedalB, channels, n);

  updateToneEq();
  const auto outputGain = outputGainGlide.next(juce::Decibels::decibelsToGain(chainParameters.output->load()), n);
  runOutputStage(buffer, channels, outputs, outputGain);

  const int outSecond = outputs > 1 ? 1 : 0;
  atomicStoreMax(outputPeakDb[0], peakDecibels(buffer.getReadPointer(0), n));
  atomicStoreMax(outputPeakDb[1], peakDecibels(buffer.getReadPointer(outSecond), n));
  float outputLevels[2];
  RmsWindow::processPair(outputRms[0], buffer.getReadPointer(0), outputLevels[0], outputRms[1],
                         buffer.getReadPointer(outSecond), outputLevels[1], n);
  outputRmsDb[0].store(rmsToMeterDecibels(outputLevels[0]));
  outputRmsDb[1].store(rmsToMeterDecibels(outputLevels[1]));

  resetStatesThatAreNotFinite(channels);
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

void QuillforgeAudioProcessor::runOutputStage(juce::AudioBuffer<float>& buffer, int channels, int outputs,
                                              const ParameterGlide::Ramp& gain) {
  // Per channel and sample: the equaliser's three sections, the output gain
  // (a held gain is its target at every sample: exactly the unsmoothed
  // product) and the 20 Hz high-pass, in one pass; what the host receives is
  // held within kOutputSampleLimit, NaN becoming silence. The sections run on local
  // copies, written back after the block: stores through the output (floats,
  // like the sections' state) would otherwise force every state value through
  // memory on every sample.
  const int n = buffer.getNumSamples();
  const auto ch = static_cast<size_t>(channels);
#if defined(__GNUC__)
  if (ch == 2) {
    const double* work0 = workBuffers[0].data();
    const double* work1 = workBuffers[1].data();
    float* out0 = buffer.getWritePointer(0);
    float* out1 = buffer.getWritePointer(1);
    LaneBiquad low(lowShelf[0], lowShelf[1]), high(highShelf[0], highShelf[1]), peak(midPeak[0], midPeak[1]);
    LaneBiquad hp(outputHighPass[0], outputHighPass[1]);
    for (int i = 0; i < n; ++i) {
      const ChannelLanes x = {static_cast<float>(work0[i]), static_cast<float>(work1[i]), 0.0f, 0.0f};
      const ChannelLanes y =
          hp.processSample(gain.at(i) * peak.processSample(high.processSample(low.processSample(x))));
      out0[i] = limitedSample(y[0], kOutputSampleLimit);
      out1[i] = limitedSample(y[1], kOutputSampleLimit);
    }
    low.storeState(lowShelf[0], lowShelf[1]);
    high.storeState(highShelf[0], highShelf[1]);
    peak.storeState(midPeak[0], midPeak[1]);
    hp.storeState(outputHighPass[0], outputHighPass[1]);
  } else
#endif
  {
    for (size_t c = 0; c < ch; ++c) {
      const double* work = workBuffers[c].data();
      float* out = buffer.getWritePointer(static_cast<int>(c));
      EqBiquad low = lowShelf[c], high = highShelf[c], peak = midPeak[c], hp = outputHighPass[c];
      for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(work[i]);
        const float y = hp.processSample(gain.at(i) * peak.processSample(high.processSample(low.processSample(x))));
        out[i] = limitedSample(y, kOutputSampleLimit);
      }
      lowShelf[c] = low;
      highShelf[c] = high;
      midPeak[c] = peak;
      outputHighPass[c] = hp;
    }
  }
  for (int c = channels; c < outputs; ++c) buffer.clear(c, 0, n);
  // An output the chain leaves silent still runs through its high-pass, so
  // its state moves on as the filter's would.
  for (int c = channels; c < std::min(outputs, 2); ++c) {
    float* out = buffer.getWritePointer(c);
    EqBiquad hp = outputHighPass[static_cast<size_t>(c)];
    for (int i = 0; i < n; ++i) out[i] = limitedSample(hp.processSample(out[i]), kOutputSampleLimit);
    outputHighPass[static_cast<size_t>(c)] = hp;
  }
}
