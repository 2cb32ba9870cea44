// The per-block signal chain.
//
// Still to be built here: the input meters, the noise gate (applyNoiseGate),
// the tight high-pass (updateTightFilter), the two pedals with their dry
// delays and mixes, the equaliser (updateToneEq) and the output meters. Until
// then a block passes through the input gain, the output gain and the 20 Hz
// output high-pass.
#include <algorithm>
#include <cmath>

#include "plugin/parameter_ids.h"
#include "plugin/plugin_processor.h"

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

void QuillforgeAudioProcessor::updateTightFilter() {}

void QuillforgeAudioProcessor::updateToneEq() {}

void QuillforgeAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
  juce::ScopedNoDenormals noDenormals;
  const int n = buffer.getNumSamples();
  const int inputs = getTotalNumInputChannels();
  const int outputs = getTotalNumOutputChannels();
  for (int c = inputs; c < outputs; ++c) buffer.clear(c, 0, n);
  if (n <= 0 || outputs <= 0) return;

  const int capacity = static_cast<int>(workBuffers[0].size());
  if (n > capacity) {
    for (int offset = 0; offset < n; offset += capacity) {
      juce::AudioBuffer<float> slice(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                     std::min(capacity, n - offset));
      processBlock(slice, midi);
    }
    return;
  }

  updateTightFilter();
  const int channels = std::min({inputs, outputs, 2});
  if (channels <= 0) return;
  ActiveBlockScope activeBlock(blocksInProgress, blocksProcessed);

  // A sample that is not finite enters as silence: a NaN or infinity would
  // otherwise stay in the gate's detector, the filters and the resamplers.
  const float inputGain = juce::Decibels::decibelsToGain(valueTreeState.getRawParameterValue(ParamIDs::input)->load());
  for (int c = 0; c < channels; ++c) {
    const float* in = buffer.getReadPointer(c);
    double* work = workBuffers[static_cast<size_t>(c)].data();
    for (int i = 0; i < n; ++i) work[i] = std::isfinite(in[i]) ? static_cast<double>(inputGain * in[i]) : 0.0;
  }

  updateToneEq();

  const float outputGain = juce::Decibels::decibelsToGain(valueTreeState.getRawParameterValue(ParamIDs::output)->load());
  for (int c = 0; c < channels; ++c) {
    const double* work = workBuffers[static_cast<size_t>(c)].data();
    float* out = buffer.getWritePointer(c);
    for (int i = 0; i < n; ++i) out[i] = outputGain * static_cast<float>(work[i]);
  }
  for (int c = channels; c < outputs; ++c) buffer.clear(c, 0, n);

  for (int c = 0; c < std::min(outputs, 2); ++c) {
    float* out = buffer.getWritePointer(c);
    auto& filter = outputHighPass[static_cast<size_t>(c)];
    for (int i = 0; i < n; ++i) out[i] = filter.processSample(out[i]);
  }
}
