/*
 * Loads a plug-in from a VST3 bundle and renders a whole buffer through it with its latency
 * compensated. renderAligned prepares the instance, takes the latency from
 * latencyOnceHostHasCaughtUp, feeds the input and then silence block by block, and drops the
 * leading latency.
 */
#include "tools/render/hosted_render.h"

#include <algorithm>

#include "tools/render/hosted_latency.h"

namespace hollowmere_tools {

std::unique_ptr<juce::AudioPluginInstance> loadPluginBundle(const juce::File& bundle, double rate, int block,
                                                            juce::String& error) {
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> types;
  // A bundle may hold several types; only the first one found is created.
  format.findAllTypesForFile(types, bundle.getFullPathName());
  if (types.isEmpty()) {
    error = "no VST3 plug-in in " + bundle.getFullPathName();
    return nullptr;
  }
  return format.createInstanceFromDescription(*types[0], rate, block, error);
}

juce::AudioBuffer<float> renderAligned(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                       double rate, int block) {
  instance.prepareToPlay(rate, block);
  // A latency found while the plug-in is activated reaches the host side later,
  // on the message thread; compensating the value from before would leave the
  // output late by the whole latency.
  const int latency = latencyOnceHostHasCaughtUp(instance);
  const int channels = input.getNumChannels();
  // For example, 48000 input samples and a latency of 64 give 48064 samples to process.
  const int total = input.getNumSamples() + latency;
  juce::AudioBuffer<float> output(channels, total);
  output.clear();
  juce::AudioBuffer<float> chunk(channels, block);
  juce::MidiBuffer midi;
  for (int offset = 0; offset < total; offset += block) {
    // With a block of 512, that makes 93 full blocks and a last block of 448 samples.
    const int n = std::min(block, total - offset);
    // The block is resized without reallocating and then cleared, because processBlock works in
    // place and would otherwise leave the previous output in the chunk. Past the end of the input
    // the chunk therefore stays silent.
    chunk.setSize(channels, n, false, false, true);
    chunk.clear();
    for (int c = 0; c < channels; ++c)
      if (offset < input.getNumSamples())
        chunk.copyFrom(c, 0, input, c, offset, std::min(n, input.getNumSamples() - offset));
    instance.processBlock(chunk, midi);
    for (int c = 0; c < channels; ++c) output.copyFrom(c, offset, chunk, c, 0, n);
  }
  instance.releaseResources();
  juce::AudioBuffer<float> aligned(channels, input.getNumSamples());
  // Skipping the first latency samples lines output sample latency up with input sample 0; a
  // latency of 0 makes this a plain copy.
  for (int c = 0; c < channels; ++c) aligned.copyFrom(c, 0, output, c, latency, input.getNumSamples());
  return aligned;
}

}  // namespace hollowmere_tools
