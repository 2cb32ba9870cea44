/*
 * Paints each rotary slider frame from the slider's proportional position. It derives a centre, a
 * radius from the shorter side and the current angle. It then draws, in order, a filled disc, a
 * grey track over the full range, an accent arc up to the angle, an inner ring and a pointer along
 * the angle.
 */
#include "editor/outline_knob_look_and_feel.h"

#include "editor/editor_palette.h"

#include <cmath>

void OutlineKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                              float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                              juce::Slider&) {
  // Angles run clockwise from twelve o'clock: a point at radius rho and angle
  // a lies at (cx + rho sin a, cy - rho cos a).
  const auto cx = static_cast<float>(x) + 0.5f * static_cast<float>(width);
  const auto cy = static_cast<float>(y) + 0.5f * static_cast<float>(height);
  // The radius is 0.43 of the shorter side so the 3.2-pixel arc stroke stays inside the bounds: a
  // 56-pixel knob gives r ≈ 24.1, and 24.1 + 1.6 < 28.
  const auto r = 0.43f * static_cast<float>(juce::jmin(width, height));
  // The angle is linear in the proportion: for a range from 1.25π to 2.75π, 0.5 gives 2π, which is
  // straight up.
  const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

  const auto pointAt = [cx, cy](float radius, float a) {
    return juce::Point<float>(cx + radius * std::sin(a), cy - radius * std::cos(a));
  };

  g.setColour(discColour);
  g.fillEllipse(cx - 0.73f * r, cy - 0.73f * r, 1.46f * r, 1.46f * r);

  const juce::PathStrokeType arcStroke(3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

  juce::Path track;
  track.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
  g.setColour(trackColour);
  g.strokePath(track, arcStroke);

  juce::Path valueArc;
  // Drawn after the track, so the accent covers the grey over the swept part.
  valueArc.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, angle, true);
  g.setColour(EditorPalette::accent);
  g.strokePath(valueArc, arcStroke);

  g.setColour(trackColour);
  g.drawEllipse(cx - 0.64f * r, cy - 0.64f * r, 1.28f * r, 1.28f * r, 1.25f);

  g.setColour(EditorPalette::accent);
  // The pointer runs from 0.18r to 0.65r, ending just past the 0.64r ring.
  g.drawLine(juce::Line<float>(pointAt(0.18f * r, angle), pointAt(0.65f * r, angle)), 2.0f);
}
