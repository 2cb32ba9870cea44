#pragma once

// A level control that moves without steps. When its value changes between two
// blocks, the next block ramps linearly from the old value to the new one over
// the whole block, or over a fixed maximum length when the block is longer, and
// holds the new value after that. A value held still is used exactly as it is,
// so the output then does not differ by a bit from an unsmoothed control.
// Plain C++ for the audio thread: no allocation, no lock, nothing thrown.

#include <algorithm>
#include <cmath>

class ParameterGlide {
 public:
  // The values of one block: at(i) for sample i.
  struct Ramp {
    float start = 0.0f;
    float target = 0.0f;
    double step = 0.0;
    int length = 0;  // 0: the target throughout

    bool isSteady() const { return length == 0; }

    // The last sample of the ramp is the target itself, not a rounded sum.
    float at(int i) const {
      if (i + 1 >= length) return target;
      return static_cast<float>(static_cast<double>(start) + step * static_cast<double>(i + 1));
    }
  };

  // Longest ramp in samples (at least 1).
  void setMaxLength(int samples) { maxLength = std::max(1, samples); }
  int getMaxLength() const { return maxLength; }

  // The next block takes its value as it is, without a ramp (after a
  // preparation, or before the first block).
  void snapOnNextBlock() { primed = false; }

  // The ramp for a block of numSamples towards target. The block ends on the
  // target, so the next block starts from there.
  Ramp next(float target, int numSamples) {
    Ramp ramp;
    ramp.start = target;
    ramp.target = target;
    if (numSamples <= 0) return ramp;  // an empty block changes nothing
    // A value that is not finite has no line to ramp along: taken as it is.
    const bool steady = !primed || target == current || !std::isfinite(current) || !std::isfinite(target);
    if (!steady) {
      ramp.start = current;
      ramp.length = std::min(numSamples, maxLength);
      ramp.step = (static_cast<double>(target) - static_cast<double>(current)) / static_cast<double>(ramp.length);
    }
    current = target;
    primed = true;
    return ramp;
  }

 private:
  float current = 0.0f;
  bool primed = false;
  int maxLength = 1;
};
