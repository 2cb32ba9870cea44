#pragma once

#include <juce_core/juce_core.h>

// Whether a path names an existing file that is not a folder, asked of the file
// system's attributes for that path (on Windows GetFileAttributesW, elsewhere
// stat through JUCE). An empty path is no file.
bool isExistingNonFolder(const juce::File& file);
