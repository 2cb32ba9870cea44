#pragma once

// One sample of up to four channels as one value whose arithmetic acts lane by
// lane: a float for a single channel, the lanes of a vector of four floats for
// more (unused lanes hold zeros). Each lane does exactly the scalar arithmetic
// of its own channel, operation for operation (nothing is fused or
// reordered), so code written once over ChannelLanes<Channels> gives every
// channel the values of the scalar code, while one instruction serves all of
// them. Plain C++ for the audio thread.

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "plugin/signal_chain_filters.h"

#if defined(__GNUC__)
typedef float FourLanes __attribute__((vector_size(16)));
#else
// The same four lanes, element by element, where vector extensions are missing.
struct FourLanes {
  float lane[4] = {};
  float& operator[](size_t i) { return lane[i]; }
  float operator[](size_t i) const { return lane[i]; }
};
inline FourLanes operator+(FourLanes a, const FourLanes& b) {
  for (size_t i = 0; i < 4; ++i) a.lane[i] += b.lane[i];
  return a;
}
inline FourLanes operator-(FourLanes a, const FourLanes& b) {
  for (size_t i = 0; i < 4; ++i) a.lane[i] -= b.lane[i];
  return a;
}
inline FourLanes operator*(FourLanes a, const FourLanes& b) {
  for (size_t i = 0; i < 4; ++i) a.lane[i] *= b.lane[i];
  return a;
}
inline FourLanes operator*(float a, FourLanes b) {
  for (size_t i = 0; i < 4; ++i) b.lane[i] = a * b.lane[i];
  return b;
}
#endif

template <size_t Channels>
using ChannelLanes = std::conditional_t<Channels == 1, float, FourLanes>;

template <typename Lanes>
float laneOf(const Lanes& lanes, size_t channel) {
  if constexpr (std::is_same_v<Lanes, float>)
    return lanes;
  else
    return lanes[channel];
}

template <typename Lanes>
void setLane(Lanes& lanes, size_t channel, float value) {
  if constexpr (std::is_same_v<Lanes, float>)
    lanes = value;
  else
    lanes[channel] = value;
}

// Sample i of each channel, narrowed to single precision.
template <typename Sample, size_t... Channel>
ChannelLanes<sizeof...(Channel)> lanesAt(const Sample* const (&channels)[sizeof...(Channel)], int i,
                                         std::index_sequence<Channel...>) {
  return ChannelLanes<sizeof...(Channel)>{static_cast<float>(channels[Channel][i])...};
}

// One EqBiquad per channel, run together: each lane's values are those of
// EqBiquad::processSample on that channel's section.
template <size_t Channels>
struct LaneBiquad {
  static_assert(Channels >= 1 && Channels <= 4);
  using Lanes = ChannelLanes<Channels>;
  Lanes b0{}, b1{}, b2{}, a1{}, a2{}, s1{}, s2{};

  explicit LaneBiquad(std::span<const EqBiquad, Channels> sections) {
    for (size_t c = 0; c < Channels; ++c) {
      setLane(b0, c, sections[c].b0);
      setLane(b1, c, sections[c].b1);
      setLane(b2, c, sections[c].b2);
      setLane(a1, c, sections[c].a1);
      setLane(a2, c, sections[c].a2);
      setLane(s1, c, sections[c].s1);
      setLane(s2, c, sections[c].s2);
    }
  }

  Lanes processSample(Lanes x) {
    const Lanes y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }

  void storeState(std::span<EqBiquad, Channels> sections) const {
    for (size_t c = 0; c < Channels; ++c) {
      sections[c].s1 = laneOf(s1, c);
      sections[c].s2 = laneOf(s2, c);
    }
  }
};
