#include "editor/plugin_editor.h"

#include "editor/editor_palette.h"
#include "editor/layout_rounding.h"

#include <cmath>

namespace {
// Design rectangles (x, y, width, height) of what the editor paints itself.
const juce::Rectangle<float> meterAreas[4] = {
    {32, 165, 14, 550},   // input left
    {52, 165, 14, 550},   // input right
    {932, 165, 14, 550},  // output left
    {952, 165, 14, 550},  // output right
};
const juce::Rectangle<float> inputReadoutArea{16, 730, 66, 34};
const juce::Rectangle<float> outputReadoutArea{918, 730, 66, 34};
const juce::Rectangle<float> pedalANameArea{182, 526, 156, 78};
const juce::Rectangle<float> pedalBNameArea{656, 526, 156, 78};

constexpr int meterSegments = 30;
constexpr float profileNameLargestSize = 50.0f;
constexpr float profileNameSmallestSize = 18.0f;

const juce::Colour emptyBackground{0xff181716u};
const juce::Colour meterBacking{0xc7000000u};
const juce::Colour meterFrame{0xff606060u};
const juce::Colour meterBodyTop{0xffb8b8b8u};
const juce::Colour meterBodyBottom{0xff707070u};
const juce::Colour unlitSegment{0x38000000u};
const juce::Colour rmsMarker{0xb8ffffffu};
const juce::Colour readoutBox{0xad000000u};
const juce::Colour readoutOutline{0xb8707070u};
const juce::Colour readoutText{0xf0ffffffu};

// Lit segments brighten from 0xffbcb9b5 at the bottom to 0xfff3f0ec at the top.
juce::Colour litSegmentColour(int k) {
  const auto t = (55 * (k - 1)) / 29;
  return juce::Colour(static_cast<juce::uint8>(188 + t), static_cast<juce::uint8>(185 + t),
                      static_cast<juce::uint8>(181 + t), static_cast<juce::uint8>(0xff));
}
}  // namespace

void QuillforgeAudioProcessorEditor::paint(juce::Graphics& g) {
  g.fillAll(juce::Colours::black);
  drawBackground(g);

  for (int i = 0; i < 4; ++i) drawLevelMeter(g, designAreaToScreen(meterAreas[i]), peakDisplayDb[i], rmsDisplayDb[i]);

  drawPeakReadout(g, designAreaToScreen(inputReadoutArea), peakDisplayDb[0], peakDisplayDb[1]);
  drawPeakReadout(g, designAreaToScreen(outputReadoutArea), peakDisplayDb[2], peakDisplayDb[3]);

  drawProfileName(g, "pedalAProfile", designAreaToScreen(pedalANameArea));
  drawProfileName(g, "pedalBProfile", designAreaToScreen(pedalBNameArea));
}

void QuillforgeAudioProcessorEditor::drawBackground(juce::Graphics& g) {
  if (!backgroundImage.isValid()) {
    g.fillAll(emptyBackground);
    return;
  }

  const auto canvas = designToScreen(0.0f, 0.0f, designWidth, designHeight);

  if (canvas.isEmpty()) return;

  // Resampling the 1000 x 800 artwork on every meter tick would cost a large
  // share of a core at big sizes; the canvas-sized copy is made once per size
  // and then only blitted. It is the same picture: the artwork stretched over
  // black.
  if (scaledBackground.getWidth() != canvas.getWidth() || scaledBackground.getHeight() != canvas.getHeight()) {
    scaledBackground = juce::Image(juce::Image::RGB, canvas.getWidth(), canvas.getHeight(), false);
    juce::Graphics cacheGraphics(scaledBackground);
    cacheGraphics.fillAll(juce::Colours::black);
    cacheGraphics.drawImage(backgroundImage, scaledBackground.getBounds().toFloat(),
                            juce::RectanglePlacement::stretchToFit);
  }

  g.drawImageAt(scaledBackground, canvas.getX(), canvas.getY());
}

void QuillforgeAudioProcessorEditor::drawLevelMeter(juce::Graphics& g, juce::Rectangle<int> area, float peakDb,
                                                    float rmsDb) const {
  const auto x = static_cast<float>(area.getX());
  const auto y = static_cast<float>(area.getY());
  const auto w = static_cast<float>(area.getWidth());
  const auto h = static_cast<float>(area.getHeight());

  if (area.getWidth() < 1 || area.getHeight() < 1) return;

  const auto s = layoutScale;
  const auto bottom = y + h;
  const auto p = meterProportion(peakDb);
  const auto q = meterProportion(rmsDb);

  g.setColour(meterBacking);
  g.fillRoundedRectangle(area.expanded(3).toFloat(), 3.0f);

  g.setColour(meterFrame);
  g.drawRoundedRectangle(x - 2.5f, y - 2.5f, w + 5.0f, h + 5.0f, 3.0f, 1.0f);

  const auto centreX = static_cast<float>(area.getX() + area.getWidth() / 2);
  g.setGradientFill(juce::ColourGradient(meterBodyTop, centreX, y, meterBodyBottom, centreX, bottom, false));
  g.fillRect(area);

  const auto pitch = h / static_cast<float>(meterSegments);
  const auto gap = juce::jmax(1.35f * s, 1.0f);
  const auto segmentHeight = juce::jmax(pitch - gap, 1.0f);

  for (int k = 1; k <= meterSegments; ++k) {
    const auto top = bottom - static_cast<float>(k) * pitch + gap / 2.0f;
    const juce::Rectangle<float> segment(x, top, w, segmentHeight);

    if (p + 0.0001f >= static_cast<float>(k) / static_cast<float>(meterSegments)) {
      g.setColour(litSegmentColour(k));
      g.fillRoundedRectangle(segment, 0.8f);
    } else {
      g.setColour(unlitSegment);
      g.fillRect(segment);
    }
  }

  const auto rmsY = bottom - h * q;
  const auto overhang = static_cast<float>(juce::jmax(static_cast<int>(2.0f * s), 1));
  g.setColour(rmsMarker);
  g.drawLine(x - overhang, rmsY, x + w + overhang, rmsY, juce::jmax(s, 1.0f));

  if (p > 0.0f) {
    const auto peakY = bottom - h * p;
    g.setColour(EditorPalette::accent);
    g.drawLine(x, peakY, x + w, peakY, juce::jmax(1.4f * s, 1.0f));
  }
}

void QuillforgeAudioProcessorEditor::drawPeakReadout(juce::Graphics& g, juce::Rectangle<int> area, float levelA,
                                                     float levelB) const {
  const auto s = layoutScale;
  const auto v = juce::jmax(levelA, levelB);
  const auto text = v <= -59.95f ? juce::String("-60dB") : juce::String(v, 1) + "dB";

  const auto box = area.toFloat().reduced(s, 4.0f * s);
  g.setColour(readoutBox);
  g.fillRoundedRectangle(box, 4.0f * s);
  g.setColour(readoutOutline);
  g.drawRoundedRectangle(box, 4.0f * s, juce::jmax(s, 1.0f));

  g.setColour(readoutText);
  g.setFont(makeScaledFont(bodyTypeface, 15.0f));
  g.drawFittedText(text, area, juce::Justification::centred, 1);
}

int QuillforgeAudioProcessorEditor::getProfileIndex(const juce::String& parameterID) const {
  const auto* value = audioProcessor.getValueTreeState().getRawParameterValue(parameterID);

  if (value == nullptr) return 0;

  const auto n = juce::jmax(1, profileNames.size());
  const auto raw = value->load();

  if (!std::isfinite(raw)) return 0;

  return juce::jlimit(0, n - 1, roundHalfAwayFromZero(raw));
}

juce::Font QuillforgeAudioProcessorEditor::makeScaledFont(const juce::Typeface::Ptr& typeface,
                                                          float designFontHeight) const {
  // JUCE 7 has no FontOptions: a Font made from the typeface and given the
  // scaled height is its equivalent; the default typeface stands in for a
  // missing one at the same height.
  const auto height = designFontHeight * layoutScale;

  if (typeface != nullptr) return juce::Font(typeface).withHeight(height);

  return juce::Font(height, juce::Font::plain);
}

juce::Font QuillforgeAudioProcessorEditor::fitProfileNameFont(const juce::String& name, int width) const {
  auto size = profileNameLargestSize;
  auto font = makeScaledFont(displayTypeface, size);

  // Step down one unit at a time; a name still too wide at the floor is drawn
  // at the floor and compressed by the fitted-text drawing.
  while (font.getStringWidthFloat(name) > 0.95f * static_cast<float>(width)) {
    size -= 1.0f;
    font = makeScaledFont(displayTypeface, size);

    if (size <= profileNameSmallestSize) break;
  }

  return font;
}

void QuillforgeAudioProcessorEditor::drawProfileName(juce::Graphics& g, const juce::String& parameterID,
                                                     juce::Rectangle<int> area) const {
  const auto s = layoutScale;
  const auto name = profileNames[getProfileIndex(parameterID)];

  g.setColour(EditorPalette::accent);
  g.setFont(fitProfileNameFont(name, area.getWidth()));
  g.drawFittedText(name, area, juce::Justification::centred, 1);

  // A chevron below the name marks it as a drop-down.
  const auto cx = static_cast<float>(area.getX() + area.getWidth() / 2);
  const auto u = juce::jmax(6.0f * s, 4.0f);
  const auto yb = static_cast<float>(area.getBottom()) - juce::jmax(4.0f * s, 2.0f);
  const auto yt = yb - juce::jmax(5.0f * s, 3.0f);

  juce::Path chevron;
  chevron.startNewSubPath(cx - u, yt);
  chevron.lineTo(cx, yb);
  chevron.lineTo(cx + u, yt);
  g.strokePath(chevron, juce::PathStrokeType(juce::jmax(1.5f * s, 1.0f), juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}
