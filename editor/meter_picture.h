#pragma once

#include <climits>

#include <juce_graphics/juce_graphics.h>

// What one level meter shows, reduced to whole screen pixels at the current
// layout: how many segments are lit and the pixel row on which each marker
// line's top edge lies. The meter is drawn from this alone, so two equal
// pictures give the same pixels and the timer can repaint exactly the parts of
// a meter whose picture changed.
struct MeterPicture {
  static constexpr int noPeakLine = INT_MIN;

  int litSegments = 0;
  int rmsMarkerTop = 0;
  int peakLineTop = noPeakLine;

  bool operator==(const MeterPicture&) const = default;
};

// The geometry of one meter's thirty segments and two marker lines in its
// screen rectangle at a layout scale.
class MeterGeometry {
 public:
  static constexpr int segments = 30;

  MeterGeometry(juce::Rectangle<int> area, float scale) noexcept;

  juce::Rectangle<int> getArea() const noexcept { return area; }

  // The picture of a peak and an RMS level given as meter proportions (0..1).
  MeterPicture pictureOf(float peakProportion, float rmsProportion) const noexcept;

  // Segment k, 1 at the bottom to 30 at the top.
  juce::Rectangle<float> segmentBounds(int k) const noexcept;

  // The marker lines with their top edge on a pixel row, and their thickness.
  juce::Line<float> rmsMarkerLine(int top) const noexcept;
  juce::Line<float> peakLine(int top) const noexcept;
  float rmsMarkerThickness() const noexcept { return rmsThickness; }
  float peakLineThickness() const noexcept { return peakThickness; }

  // The screen areas holding every pixel that differs between two pictures.
  juce::RectangleList<int> changedAreas(const MeterPicture& before, const MeterPicture& after) const;

 private:
  int markerTop(float proportion, float thickness) const noexcept;

  juce::Rectangle<int> area;
  float bottom;
  float pitch;
  float gap;
  float segmentHeight;
  float rmsThickness;
  float peakThickness;
  float overhang;
};
