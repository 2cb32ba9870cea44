#pragma once

#include <cstdint>

// One row of the generated resource table: the hash of the identifier, the
// bytes and their count. Only the lookup and the generated table see this.
struct EmbeddedResourceEntry {
  std::uint32_t identifierHash;
  const char* data;
  int size;
};

extern const EmbeddedResourceEntry embeddedResourceEntries[];
