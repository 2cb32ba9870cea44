#include "editor/plugin_editor.h"

#include "editor/layout_rounding.h"

namespace {
// The pedal panel's origin on the canvas; the lamps are placed relative to it.
constexpr float panelOriginX = 100.0f;
constexpr float panelOriginY = 126.0f;

// Half the lamp's size in canvas units.
constexpr float lightHalfWidth = 48.45f;
constexpr float lightHalfHeight = 46.55f;
}  // namespace

juce::Rectangle<int> QuillforgeAudioProcessorEditor::designToScreen(float left, float top, float right,
                                                                    float bottom) const {
  // Position and size are rounded separately, so a child's size depends only
  // on its design size, never on where it sits.
  const auto s = layoutScale;
  return {layoutOffsetX + roundHalfAwayFromZero(s * left), layoutOffsetY + roundHalfAwayFromZero(s * top),
          roundHalfAwayFromZero(s * (right - left)), roundHalfAwayFromZero(s * (bottom - top))};
}

juce::Rectangle<int> QuillforgeAudioProcessorEditor::panelToScreen(float left, float top, float right,
                                                                   float bottom) const {
  return designToScreen(left + panelOriginX, top + panelOriginY, right + panelOriginX, bottom + panelOriginY);
}

juce::Rectangle<int> QuillforgeAudioProcessorEditor::lightBounds(float centreX, float centreY) const {
  return panelToScreen(centreX - lightHalfWidth, centreY - lightHalfHeight, centreX + lightHalfWidth,
                       centreY + lightHalfHeight);
}

juce::Rectangle<int> QuillforgeAudioProcessorEditor::designAreaToScreen(
    const juce::Rectangle<float>& designArea) const {
  return designToScreen(designArea.getX(), designArea.getY(), designArea.getRight(), designArea.getBottom());
}

void QuillforgeAudioProcessorEditor::resized() {
  const auto w = getWidth();
  const auto h = getHeight();

  // The largest uniform scale that fits, with the canvas centred; an odd spare
  // pixel goes to the right or bottom bar.
  layoutScale = juce::jmin(static_cast<float>(h) / designHeight, static_cast<float>(w) / designWidth);
  layoutOffsetX = (w - roundHalfAwayFromZero(layoutScale * designWidth)) / 2;
  layoutOffsetY = (h - roundHalfAwayFromZero(layoutScale * designHeight)) / 2;

  const auto place = [this](juce::Component& child, float x, float y, float width, float height) {
    child.setBounds(designToScreen(x, y, x + width, y + height));
  };

  place(toneKnob, 369, 67, 56, 56);
  place(midKnob, 472, 67, 56, 56);
  place(shapeKnob, 568, 67, 56, 56);
  place(inputKnob, 166, 186, 128, 128);
  place(gateThresholdKnob, 344, 186, 128, 128);
  place(tightKnob, 534, 186, 128, 128);
  place(outputKnob, 708, 186, 128, 128);
  place(pedalAMixKnob, 198, 411, 128, 128);
  place(pedalBMixKnob, 672, 411, 128, 128);
  place(prevProfileAButton, 119, 545, 72, 41);
  place(nextProfileAButton, 330, 546, 70, 40);
  place(prevProfileBButton, 595, 545, 72, 41);
  place(nextProfileBButton, 810, 546, 70, 40);
  place(pedalABypassSwitch, 230, 643, 66, 71);
  place(pedalBBypassSwitch, 703, 643, 66, 71);
  pedalABypassLight.setBounds(lightBounds(261.5f, 341.0f));
  pedalBBypassLight.setBounds(lightBounds(533.5f, 341.0f));
  place(infoButton, 144, 150, 32, 32);
  place(pedalAProfileBox, 192, 534, 136, 70);
  place(pedalBProfileBox, 666, 534, 136, 70);

  aboutOverlay.setBounds(0, 0, w, h);

  if (aboutOverlay.isVisible()) aboutOverlay.toFront(false);

  setButtonImages();

  // The shown picture's pixel rows belong to the new scale; everything is
  // painted anew.
  shown = pictureOfCurrentState();
  clearCachedImages();
  repaint();
}
