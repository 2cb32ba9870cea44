#pragma once

// A guitar-like test signal: plucked notes and a chord at a DI level (peaks near
// -10 dBFS), each note a sum of decaying harmonics with a short pick transient,
// so amp models see the level, attack and spectrum of a real pickup. The same
// seed and rate always give the same samples.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace hollowmere_tools {

inline std::vector<float> makeGuitarTestSignal(double sampleRate, double seconds, uint32_t seed = 1) {
  const auto total = static_cast<size_t>(std::max(0.0, seconds * sampleRate));
  std::vector<float> signal(total, 0.0f);
  if (total == 0 || !(sampleRate > 0.0)) return signal;

  // E2, A2, D3, G3, B3, E4, then an E-major chord, repeating.
  const double notes[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
  const double chord[] = {82.41, 123.47, 164.81, 207.65, 246.94, 329.63};
  const double noteLength = 0.25;
  uint32_t noise = seed * 2654435761u + 12345u;
  auto nextNoise = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };

  auto pluck = [&](double frequency, size_t start, double amplitude) {
    const double decay = 3.0 + frequency / 80.0;  // higher strings die faster
    for (size_t i = start; i < total; ++i) {
      const double t = static_cast<double>(i - start) / sampleRate;
      if (t > 1.5) break;
      double value = 0.0;
      for (int h = 1; h <= 8; ++h) {
        const double partial = frequency * h;
        if (partial > 0.45 * sampleRate) break;
        value += std::sin(2.0 * std::numbers::pi * partial * t) * std::exp(-decay * h * 0.35 * t) / h;
      }
      const double transient = t < 0.004 ? nextNoise() * (1.0 - t / 0.004) * 0.5 : 0.0;
      signal[i] += static_cast<float>(amplitude * (value * std::exp(-decay * t * 0.5) + transient));
    }
  };

  const auto step = static_cast<size_t>(noteLength * sampleRate);
  size_t position = 0;
  int index = 0;
  while (position < total) {
    if (index % 7 == 6) {
      for (size_t s = 0; s < 6; ++s) pluck(chord[s], position + s * static_cast<size_t>(0.008 * sampleRate), 0.06);
    } else {
      pluck(notes[index % 6], position, 0.15);
    }
    position += step;
    ++index;
  }
  return signal;
}

}  // namespace hollowmere_tools
