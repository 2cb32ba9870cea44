#include "resources/embedded_resources.h"

#include "resources/embedded_resource_entry.h"
#include "resources/resource_hash.h"

#include <cstring>

const char* getEmbeddedResource(const char* identifier, int& size) {
  const auto hash = resourceIdentifierHash(identifier);

  // The generator guarantees that no identifier hashes to 0, so a null or
  // empty identifier (hash 0) matches nothing.
  for (int i = 0; i < embeddedResourceCount; ++i) {
    const auto& entry = embeddedResourceEntries[i];

    if (entry.identifierHash == hash) {
      size = entry.size;
      return entry.data;
    }
  }

  size = 0;
  return nullptr;
}

const char* findEmbeddedResourceByFileName(const char* fileName, int& size) {
  if (fileName != nullptr)
    for (int i = 0; i < embeddedResourceCount; ++i)
      if (std::strcmp(embeddedResourceFileNames[i], fileName) == 0)
        return getEmbeddedResource(embeddedResourceIds[i], size);

  size = 0;
  return nullptr;
}
