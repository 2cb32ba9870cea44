#pragma once

// Plays audio through a hosted plug-in the way a DAW renders a track: in
// host-sized blocks, with the plug-in's reported latency compensated, so that
// the result lines up with its input sample for sample.

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

namespace hollowmere_tools {

// The plug-in in a VST3 bundle, created for the given rate and block size and
// not prepared yet. Returns nullptr with a message in `error` on failure.
std::unique_ptr<juce::AudioPluginInstance> loadPluginBundle(const juce::File& bundle, double rate, int block,
                                                            juce::String& error);

// Prepares the plug-in, waits until the host side knows its latency, plays the
// whole input (one channel per plug-in channel) in blocks followed by that latency in silence and returns the
// output without its first `latency` samples: as long as the input, aligned
// with it. Leaves the plug-in released. Message thread only.
juce::AudioBuffer<float> renderAligned(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                       double rate, int block);

}  // namespace hollowmere_tools
