#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/scaled_image_cache.h"

// Draws a rotary slider as one frame of a vertical film strip: frame 0 at the
// slider's minimum, the last frame at its maximum. The frames carry the pointer,
// so the rotary angles are not used. Without a strip the knob is a filled
// accent-coloured ellipse.
class FilmStripLookAndFeel : public juce::LookAndFeel_V4 {
 public:
  FilmStripLookAndFeel() = default;
  ~FilmStripLookAndFeel() override = default;

  // The knob strip is 101 frames stacked vertically.
  void setFilmStrip(juce::Image image);

  // The frame shown at a slider position 0..1 with numFrames frames: the
  // position times (numFrames - 1), halves away from zero, clamped.
  static int frameForPosition(float sliderPosProportional, int numFrames) noexcept;

  void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

 private:
  juce::Image filmStrip;
  int numFrames = 1;
  ScaledImageCache scaledFrames;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FilmStripLookAndFeel)
};
