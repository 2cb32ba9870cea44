/*
 * Checks that a path names an existing non-folder file, reading Windows attributes directly and
 * using JUCE's existsAsFile elsewhere.
 */
#include "editor/file_kind.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

bool isExistingNonFolder(const juce::File& file) {
  const auto path = file.getFullPathName();

  if (path.isEmpty()) return false;

#if JUCE_WINDOWS
  const auto attributes = GetFileAttributesW(path.toWideCharPointer());
  // A path that cannot be queried fails; otherwise only the directory bit decides.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
  return file.existsAsFile();
#endif
}
