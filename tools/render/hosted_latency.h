#pragma once

// The latency a host should compensate for a hosted VST3 plug-in, read once the
// host side knows it. A plug-in that finds its latency while it is being
// activated tells its host through the VST3 component handler, and JUCE's
// hosting classes deliver that report on the message thread; a program that
// reads the hosted instance's latency right after prepareToPlay sees the value
// from before. These functions serve the message loop until the host side has
// caught up with what the plug-in itself reports.

#include <juce_audio_processors/juce_audio_processors.h>

namespace hollowmere_tools {

// What the plug-in reports through its own VST3 audio-processor interface, or
// -1 when the instance is not a VST3 plug-in or does not answer.
int pluginReportedLatency(juce::AudioPluginInstance& instance);

// Call after prepareToPlay, on the message thread. Serves the message loop
// until the hosted instance's latency equals the plug-in's own report, for at
// most timeoutMs milliseconds, and returns the latency to compensate: the
// host's value once it agrees; otherwise the plug-in's own report (with a note
// on the standard error stream) or, when the plug-in does not answer, the host's
// value after the wait.
int latencyOnceHostHasCaughtUp(juce::AudioPluginInstance& instance, int timeoutMs = 2000);

}  // namespace hollowmere_tools
