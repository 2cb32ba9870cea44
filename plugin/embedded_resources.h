#pragma once

#include "resources/embedded_resources.h"

#include <juce_core/juce_core.h>

// The data of the first embedded resource whose file name equals fileName
// (exact and case-sensitive, no path, no trimming), taken through
// getEmbeddedResource of that entry's identifier; null and size 0 when no file
// name matches. The pointer addresses the read-only embedded bytes: never copied,
// valid for the life of the loaded plug-in.
const char* findEmbeddedResourceByFileName(const juce::String& fileName, int& size);
