#pragma once

#include <functional>

#include <juce_graphics/juce_graphics.h>

// Where the editor gets its images and typefaces from, by file name. The plug-in
// always uses the embedded resources with their disk fallback; tests hand the
// editor loaders that find nothing, to see it work without its artwork.
struct EditorAssetLoaders {
  std::function<juce::Image(const juce::String&)> loadImage;
  std::function<juce::Typeface::Ptr(const juce::String&)> loadTypeface;

  // The embedded resources first, then files on disk.
  static EditorAssetLoaders fromResources();

  // Loaders that never find anything: every image and typeface stays null.
  static EditorAssetLoaders none();
};
