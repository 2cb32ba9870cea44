/*
 * Tries font bytes in a throwaway FreeType library and face on Linux and BSD, and accepts any
 * non-empty data on other platforms.
 */
#include "editor/font_data_check.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

bool isLoadableFontData(const void* data, std::size_t size) {
  if (data == nullptr || size == 0) return false;

#if JUCE_LINUX || JUCE_BSD
  FT_Library library = nullptr;

  if (FT_Init_FreeType(&library) != 0) return false;

  FT_Face face = nullptr;
  bool loadable = false;

  if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), 0, &face) == 0) {
    // JUCE selects the Unicode map and otherwise falls back to the first one.
    loadable = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 || face->num_charmaps > 0;
    FT_Done_Face(face);
  }

  // The face and the library are both released before returning, whether or not the bytes opened.
  FT_Done_FreeType(library);
  return loadable;
#else
  return true;
#endif
}
