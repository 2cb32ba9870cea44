#pragma once

// Settings of a hosted HOLLOWMERE instance given as text, the way the render
// tool's --set takes them: the plug-in's parameter IDs with real values (dB,
// 0..1, Q), the two profile parameters by index 0..19 or by profile name, and
// the switches as 0/1, true/false or on/off.

#include <juce_audio_processors/juce_audio_processors.h>

namespace hollowmere_tools {

constexpr int kProfileCount = 20;
extern const char* const kProfileNames[kProfileCount];

// Sets one parameter as the host would (a change gesture around the new value).
// Returns false with a message in `error` when the ID or the value is unknown.
bool setParameterFromText(juce::AudioProcessor& instance, const juce::String& id, const juce::String& text,
                          juce::String& error);

}  // namespace hollowmere_tools
