#pragma once

#include <juce_graphics/juce_graphics.h>

// The named colours of the editor's drawing (ARGB), shared by the editor, its
// look-and-feels and the About overlay.
namespace EditorPalette {
// Profile names and their chevrons, the meters' peak lines, the outline knobs'
// value arcs and pointers, the About overlay's link lines.
inline const juce::Colour accent{0xffaad0ffu};

// The About overlay's credit lines.
inline const juce::Colour text{0xb4fff5ecu};

// Transparent: the colours of controls that must not show.
inline const juce::Colour clear{0x00000000u};
}  // namespace EditorPalette
