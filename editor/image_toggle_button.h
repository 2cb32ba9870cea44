#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/scaled_image_cache.h"

// A toggle button drawn as one frame of a strip image: frame 0 when off, frame 1
// when on, and the next frame while the mouse holds it down. The strip's frames
// are stacked vertically when the image is taller than wide, else side by side.
// Without a strip it paints as an ordinary toggle button.
class ImageToggleButton : public juce::ToggleButton {
 public:
  ImageToggleButton() = default;
  ~ImageToggleButton() override = default;

  // The foot-switch and lamp strips have two frames.
  void setStripImage(juce::Image image);

  // The frame painted for a toggle state and a pressed flag with numFrames
  // frames.
  static int frameFor(bool toggledOn, bool down, int numFrames) noexcept;

  // The source rectangle of one frame of a strip with numFrames frames.
  static juce::Rectangle<int> frameSourceArea(const juce::Image& strip, int numFrames, int frame) noexcept;

  void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

 private:
  juce::Image stripImage;
  int numFrames = 1;
  ScaledImageCache scaledFrames;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImageToggleButton)
};
