#pragma once

// The plug-in's embedded assets: twenty model documents, thirteen editor images
// and three fonts, compiled in as read-only byte arrays from the files under
// resources/ (see resources/CMakeLists.txt). Each array holds the file's bytes
// unchanged, followed by one zero byte that the reported size does not count.
// Returned pointers stay valid for the life of the loaded module.

inline constexpr int embeddedResourceCount = 36;

// Identifiers and file names of the resources, in table order (parallel tables).
extern const char* const embeddedResourceIds[embeddedResourceCount];
extern const char* const embeddedResourceFileNames[embeddedResourceCount];

// The data of the resource whose identifier hashes like `identifier` (see
// resource_hash.h) and its size in bytes; null and size 0 when the identifier is
// null, empty or hashes like no resource. Only hashes are compared, never text.
const char* getEmbeddedResource(const char* identifier, int& size);

// The data of the first resource whose file name equals `fileName` exactly
// (case-sensitive, no path, no trimming), found through getEmbeddedResource of
// its identifier; null and size 0 when fileName is null or matches no entry.
// Code that uses JUCE calls the juce::String overload in plugin/embedded_resources.h.
const char* findEmbeddedResourceByFileName(const char* fileName, int& size);
