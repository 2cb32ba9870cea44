#pragma once

#include <cmath>

// The editor's one rounding rule: halves go away from zero (2.5 -> 3,
// -2.5 -> -3). juce::roundToInt and Rectangle<float>::toNearestInt round halves
// to even, which would put children one pixel off at scales such as 0.75 or
// 1.25 where design coordinates land exactly on a half pixel.
inline int roundHalfAwayFromZero(float value) noexcept { return static_cast<int>(std::lround(value)); }

inline int roundHalfAwayFromZero(double value) noexcept { return static_cast<int>(std::lround(value)); }
