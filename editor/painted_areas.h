#pragma once

#include <juce_graphics/juce_graphics.h>

// Design rectangles (x, y, width, height on the 1000 x 800 canvas) of what the
// editor paints itself, shared by the painting and by the timer, which
// repaints them when what they show changes.
namespace PaintedAreas {
// Input left, input right, output left, output right.
inline const juce::Rectangle<float> meters[4] = {
    {32, 165, 14, 550},
    {52, 165, 14, 550},
    {932, 165, 14, 550},
    {952, 165, 14, 550},
};
// The input readout, then the output readout.
inline const juce::Rectangle<float> readouts[2] = {
    {16, 730, 66, 34},
    {918, 730, 66, 34},
};
// Pedal A's profile name, then pedal B's.
inline const juce::Rectangle<float> profileNames[2] = {
    {182, 526, 156, 78},
    {656, 526, 156, 78},
};
}  // namespace PaintedAreas
