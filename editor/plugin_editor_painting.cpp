#include "editor/plugin_editor.h"

#include "editor/editor_palette.h"
#include "editor/layout_rounding.h"
#include "editor/painted_areas.h"

#include <cmath>

namespace {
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

  // Only the shown picture is drawn, never the live values: a repaint of any
  // part of the editor then agrees with the parts the timer left alone.
  for (int i = 0; i < 4; ++i) paintLevelMeter(g, i);

  for (int i = 0; i < 2; ++i) {
    const auto area = designAreaToScreen(PaintedAreas::readouts[i]);
    const auto& text = shown.readouts[i];
    paintCachedImage(g, cachedReadouts[i], area, text, [&](juce::Graphics& cg) { drawPeakReadout(cg, area, text); });
  }

  for (int i = 0; i < 2; ++i) {
    const auto area = designAreaToScreen(PaintedAreas::profileNames[i]);
    const auto profile = shown.profiles[i];
    paintCachedImage(g, cachedNames[i], profileNameRepaintArea(area), juce::String(profile),
                     [&](juce::Graphics& cg) { drawProfileName(cg, profile, area); });
  }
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

void QuillforgeAudioProcessorEditor::drawLevelMeter(juce::Graphics& g, const MeterGeometry& geometry,
                                                    int litSegments) const {
  const auto area = geometry.getArea();
  const auto x = static_cast<float>(area.getX());
  const auto y = static_cast<float>(area.getY());
  const auto w = static_cast<float>(area.getWidth());
  const auto h = static_cast<float>(area.getHeight());

  if (area.getWidth() < 1 || area.getHeight() < 1) return;

  const auto bottom = y + h;

  g.setColour(meterBacking);
  g.fillRoundedRectangle(area.expanded(3).toFloat(), 3.0f);

  g.setColour(meterFrame);
  g.drawRoundedRectangle(x - 2.5f, y - 2.5f, w + 5.0f, h + 5.0f, 3.0f, 1.0f);

  const auto centreX = static_cast<float>(area.getX() + area.getWidth() / 2);
  g.setGradientFill(juce::ColourGradient(meterBodyTop, centreX, y, meterBodyBottom, centreX, bottom, false));
  g.fillRect(area);

  for (int k = 1; k <= MeterGeometry::segments; ++k) {
    const auto segment = geometry.segmentBounds(k);

    if (k <= litSegments) {
      g.setColour(litSegmentColour(k));
      g.fillRoundedRectangle(segment, 0.8f);
    } else {
      g.setColour(unlitSegment);
      g.fillRect(segment);
    }
  }
}

void QuillforgeAudioProcessorEditor::paintLevelMeter(juce::Graphics& g, int meter) {
  const auto geometry = meterGeometry(meter);
  const auto area = geometry.getArea();

  if (area.getWidth() < 1 || area.getHeight() < 1) return;

  // The backing and the frame reach 3 pixels past the meter, no further, so
  // the images of neighbouring meters never overlap.
  auto& cache = cachedMeters[meter];
  const auto bounds = area.expanded(3);

  if (cache.bounds != bounds || cache.unlit.isNull()) {
    cache.bounds = bounds;
    cache.unlit = renderOverBackground(bounds, [&](juce::Graphics& cg) { drawLevelMeter(cg, geometry, 0); });
    cache.lit = renderOverBackground(
        bounds, [&](juce::Graphics& cg) { drawLevelMeter(cg, geometry, MeterGeometry::segments); });

    const auto renderLine = [](CachedImage& line, const juce::Line<float>& atRowZero, float thickness,
                               juce::Colour colour) {
      line.bounds = juce::Rectangle<float>(atRowZero.getStart(), atRowZero.getEnd())
                        .expanded(0.0f, 0.5f * thickness)
                        .getSmallestIntegerContainer()
                        .expanded(1);
      line.image = juce::Image(juce::Image::ARGB, line.bounds.getWidth(), line.bounds.getHeight(), true);
      juce::Graphics lg(line.image);
      lg.setOrigin(-line.bounds.getPosition());
      lg.setColour(colour);
      lg.drawLine(atRowZero, thickness);
    };
    renderLine(cache.rmsMarker, geometry.rmsMarkerLine(0), geometry.rmsMarkerThickness(), rmsMarker);
    renderLine(cache.peakLine, geometry.peakLine(0), geometry.peakLineThickness(), EditorPalette::accent);
  }

  const auto& picture = shown.meters[meter];
  g.drawImageAt(cache.unlit, bounds.getX(), bounds.getY());

  // The lit segments are the rows from the top one down: the segments lie at
  // least a pixel apart, so no row holds two of them.
  if (picture.litSegments > 0) {
    const auto top = static_cast<int>(std::floor(geometry.segmentBounds(picture.litSegments).getY()));
    const auto rows = bounds.getBottom() - top;
    g.drawImage(cache.lit, bounds.getX(), top, bounds.getWidth(), rows, 0, top - bounds.getY(), bounds.getWidth(),
                rows);
  }

  g.drawImageAt(cache.rmsMarker.image, cache.rmsMarker.bounds.getX(),
                cache.rmsMarker.bounds.getY() + picture.rmsMarkerTop);

  if (picture.peakLineTop != MeterPicture::noPeakLine)
    g.drawImageAt(cache.peakLine.image, cache.peakLine.bounds.getX(),
                  cache.peakLine.bounds.getY() + picture.peakLineTop);
}

void QuillforgeAudioProcessorEditor::paintCachedImage(juce::Graphics& g, CachedImage& cache,
                                                      juce::Rectangle<int> bounds, const juce::String& key,
                                                      const std::function<void(juce::Graphics&)>& draw) {
  if (bounds.isEmpty()) return;

  if (cache.bounds != bounds || cache.key != key || cache.image.isNull()) {
    cache.bounds = bounds;
    cache.key = key;
    cache.image = renderOverBackground(bounds, draw);
  }

  g.drawImageAt(cache.image, bounds.getX(), bounds.getY());
}

juce::Image QuillforgeAudioProcessorEditor::renderOverBackground(juce::Rectangle<int> area,
                                                                 const std::function<void(juce::Graphics&)>& draw) {
  juce::Image image(juce::Image::RGB, juce::jmax(1, area.getWidth()), juce::jmax(1, area.getHeight()), false);
  juce::Graphics g(image);
  g.setOrigin(-area.getPosition());
  g.fillAll(juce::Colours::black);
  drawBackground(g);
  draw(g);
  return image;
}

void QuillforgeAudioProcessorEditor::clearCachedImages() {
  for (auto& meter : cachedMeters) meter = {};
  for (auto& readout : cachedReadouts) readout = {};
  for (auto& name : cachedNames) name = {};
}

juce::String QuillforgeAudioProcessorEditor::peakReadoutText(float levelA, float levelB) {
  const auto v = juce::jmax(levelA, levelB);
  // What rounds to the floor at one decimal reads as the floor.
  return v <= kMeterFloorDb + 0.05f ? juce::String(juce::roundToInt(kMeterFloorDb)) + "dB" : juce::String(v, 1) + "dB";
}

void QuillforgeAudioProcessorEditor::drawPeakReadout(juce::Graphics& g, juce::Rectangle<int> area,
                                                     const juce::String& text) const {
  const auto s = layoutScale;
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

void QuillforgeAudioProcessorEditor::drawProfileName(juce::Graphics& g, int profileIndex,
                                                     juce::Rectangle<int> area) const {
  const auto s = layoutScale;
  const auto name = profileNames[profileIndex];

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
