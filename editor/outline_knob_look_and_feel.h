#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Draws a rotary slider as vector graphics: a dark disc, a grey track over the
// whole rotary range, an accent value arc from the start to the current angle,
// a thin ring and an accent pointer.
class OutlineKnobLookAndFeel : public juce::LookAndFeel_V4 {
 public:
  OutlineKnobLookAndFeel() = default;
  ~OutlineKnobLookAndFeel() override = default;

  void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

  static inline const juce::Colour trackColour{0xffa6a6a6u};
  static inline const juce::Colour discColour{0x94000000u};

 private:
  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OutlineKnobLookAndFeel)
};
