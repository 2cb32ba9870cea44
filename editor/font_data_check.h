#pragma once

#include <cstddef>

// Whether the platform's font engine can open these bytes as a font. JUCE 7's
// FreeType back end dereferences a null face when handed bytes FreeType rejects
// (or a face without character maps), so on FreeType platforms the data is
// tried here first; elsewhere any non-empty data is passed on to JUCE.
bool isLoadableFontData(const void* data, std::size_t size);
