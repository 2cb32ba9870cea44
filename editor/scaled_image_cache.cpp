/*
 * Finds a resampled copy by exact match on source image, source area and target size. On a miss it
 * renders the copy, stores it and returns it.
 */
#include "editor/scaled_image_cache.h"

#include <algorithm>

const juce::Image& ScaledImageCache::get(const juce::Image& source, juce::Rectangle<int> sourceArea, int width,
                                         int height) {
  if (!source.isValid() || sourceArea.isEmpty() || width < 1 || height < 1) return none;

  const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return e.source == source && e.sourceArea == sourceArea && e.width == width && e.height == height;
  });

  if (found != entries.end()) return found->scaled;

  // At capacity the front entry, the oldest stored, is dropped. A hit does not move its entry, so
  // eviction follows insertion order, not use.
  if (entries.size() >= capacity) entries.erase(entries.begin());

  juce::Image scaled(juce::Image::ARGB, width, height, true);
  {
    juce::Graphics g(scaled);
    g.drawImage(source, 0, 0, width, height, sourceArea.getX(), sourceArea.getY(), sourceArea.getWidth(),
                sourceArea.getHeight(), false);
  }

  entries.push_back({source, sourceArea, width, height, scaled});
  return entries.back().scaled;
}
