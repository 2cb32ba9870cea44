#pragma once

// The twenty amplifier profiles the two pedals choose from. A profile
// parameter's value is an index into this table; the profile's model document
// is the embedded resource named after it with ".amp" appended.

#include <array>

#include <juce_core/juce_core.h>

inline constexpr int kProfileCount = 20;

extern const std::array<const char*, kProfileCount> profileDisplayNames;

// The embedded resource holding a profile's model document: its display name
// followed by ".amp"; empty for an index outside the table. Builds a string,
// so it is for the loader, not the audio thread.
juce::String profileFileName(int index);

// (int)(value + 0.5): how a choice parameter's real value becomes an index.
inline int profileIndexFromValue(float value) { return static_cast<int>(value + 0.5f); }

// The index limited to the table.
inline int clampProfileIndex(int index) { return juce::jlimit(0, kProfileCount - 1, index); }
