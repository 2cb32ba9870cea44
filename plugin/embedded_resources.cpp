/*
 * Finds embedded resource data by exact file name, scanning the parallel name and identifier
 * tables in order.
 */
#include "plugin/embedded_resources.h"

const char* findEmbeddedResourceByFileName(const juce::String& fileName, int& size) {
  for (int i = 0; i < embeddedResourceCount; ++i)
    if (fileName == embeddedResourceFileNames[i]) return getEmbeddedResource(embeddedResourceIds[i], size);

  // Without a match, size is still written, so callers see zero rather than their previous value.
  size = 0;
  return nullptr;
}
