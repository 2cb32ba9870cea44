/*
 * Reduces a level meter's state to a pixel-snapped MeterPicture and, by comparing two pictures,
 * returns just the rectangles to repaint. Gaps and line thicknesses scale with the layout but stay
 * at least one pixel, and each dirty rectangle gets a one-pixel margin.
 */
#include "editor/meter_picture.h"

#include "editor/layout_rounding.h"

namespace {
// Room around each changed part for the edges of anti-aliased shapes.
constexpr int edgeMargin = 1;

// A horizontal line's box, taken from its start y and rounded outward to whole pixels, plus the
// margin.
juce::Rectangle<int> lineArea(const juce::Line<float>& line, float thickness) {
  const auto left = juce::jmin(line.getStartX(), line.getEndX());
  const auto right = juce::jmax(line.getStartX(), line.getEndX());
  return juce::Rectangle<float>(left, line.getStartY() - 0.5f * thickness, right - left, thickness)
      .getSmallestIntegerContainer()
      .expanded(edgeMargin);
}
}  // namespace

MeterGeometry::MeterGeometry(juce::Rectangle<int> screenArea, float scale) noexcept
    : area(screenArea),
      bottom(static_cast<float>(screenArea.getBottom())),
      pitch(static_cast<float>(screenArea.getHeight()) / static_cast<float>(segments)),
      gap(juce::jmax(1.35f * scale, 1.0f)),
      segmentHeight(juce::jmax(pitch - gap, 1.0f)),
      rmsThickness(juce::jmax(scale, 1.0f)),
      peakThickness(juce::jmax(1.4f * scale, 1.0f)),
      overhang(static_cast<float>(juce::jmax(static_cast<int>(2.0f * scale), 1))) {}

int MeterGeometry::markerTop(float proportion, float thickness) const noexcept {
  // The exact line would lie centred on this height; it is drawn with its top
  // edge on the nearest pixel row, so that a level change smaller than a
  // pixel leaves the meter's pixels as they are.
  const auto centre = bottom - static_cast<float>(area.getHeight()) * proportion;
  // An RMS line of thickness 1 at proportion 0.5, in a 300-pixel area whose bottom is 400, centres
  // at 250 and gets top row 250 (249.5 rounded away from zero).
  return roundHalfAwayFromZero(centre - 0.5f * thickness);
}

MeterPicture MeterGeometry::pictureOf(float peakProportion, float rmsProportion) const noexcept {
  MeterPicture picture;

  // The small tolerance lets a proportion that float error leaves just short of k/30 still light
  // segment k; for example, 0.5 lights 15 segments.
  for (int k = 1; k <= segments; ++k)
    if (peakProportion + 0.0001f >= static_cast<float>(k) / static_cast<float>(segments)) picture.litSegments = k;

  picture.rmsMarkerTop = markerTop(rmsProportion, rmsThickness);

  // A peak of zero or below keeps noPeakLine, which changedAreas skips.
  if (peakProportion > 0.0f) picture.peakLineTop = markerTop(peakProportion, peakThickness);

  return picture;
}

juce::Rectangle<float> MeterGeometry::segmentBounds(int k) const noexcept {
  const auto top = bottom - static_cast<float>(k) * pitch + 0.5f * gap;
  return {static_cast<float>(area.getX()), top, static_cast<float>(area.getWidth()), segmentHeight};
}

juce::Line<float> MeterGeometry::rmsMarkerLine(int top) const noexcept {
  const auto y = static_cast<float>(top) + 0.5f * rmsThickness;
  return {static_cast<float>(area.getX()) - overhang, y, static_cast<float>(area.getRight()) + overhang, y};
}

juce::Line<float> MeterGeometry::peakLine(int top) const noexcept {
  const auto y = static_cast<float>(top) + 0.5f * peakThickness;
  return {static_cast<float>(area.getX()), y, static_cast<float>(area.getRight()), y};
}

juce::RectangleList<int> MeterGeometry::changedAreas(const MeterPicture& before, const MeterPicture& after) const {
  juce::RectangleList<int> changed;

  if (before.litSegments != after.litSegments) {
    // The segments that went on or off, from the lowest to the highest.
    const auto lowest = juce::jmin(before.litSegments, after.litSegments) + 1;
    const auto highest = juce::jmax(before.litSegments, after.litSegments);
    changed.add(
        segmentBounds(lowest).getUnion(segmentBounds(highest)).getSmallestIntegerContainer().expanded(edgeMargin));
  }

  if (before.rmsMarkerTop != after.rmsMarkerTop) {
    // The old line must be erased and the new one drawn, so both positions are dirty.
    changed.add(lineArea(rmsMarkerLine(before.rmsMarkerTop), rmsThickness));
    changed.add(lineArea(rmsMarkerLine(after.rmsMarkerTop), rmsThickness));
  }

  if (before.peakLineTop != after.peakLineTop) {
    if (before.peakLineTop != MeterPicture::noPeakLine)
      changed.add(lineArea(peakLine(before.peakLineTop), peakThickness));
    if (after.peakLineTop != MeterPicture::noPeakLine)
      changed.add(lineArea(peakLine(after.peakLineTop), peakThickness));
  }

  return changed;
}
