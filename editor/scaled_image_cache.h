#pragma once

#include <vector>

#include <juce_graphics/juce_graphics.h>

// Parts of skin images resampled to the size they are shown at, each once, so
// that painting them is a plain copy. The renderer's resampling of a scaled
// image depends a little on which part of the window is being repainted; a
// copy gives the same pixels in every repaint. Holds a few recent results.
class ScaledImageCache {
 public:
  // The source area of the image resampled to width x height over
  // transparency (a null image for an empty size).
  const juce::Image& get(const juce::Image& source, juce::Rectangle<int> sourceArea, int width, int height);

 private:
  struct Entry {
    juce::Image source;
    juce::Rectangle<int> sourceArea;
    int width;
    int height;
    juce::Image scaled;
  };

  static constexpr size_t capacity = 16;

  std::vector<Entry> entries;
  juce::Image none;
};
