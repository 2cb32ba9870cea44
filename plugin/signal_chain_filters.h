#pragma once

// The small filters, delay lines, level windows and counters of the processor's
// signal chain. Plain C++ without JUCE: everything here runs on the audio thread,
// so nothing allocates, locks or throws once it has been sized.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

// Second-order high-pass of the "tight" control; direct form I in double
// precision. A pass-through (b0 = 1) until designed.
struct TightHighPass {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

  // The cutoff the design uses: at least 1 Hz, at most 0.45 of the rate.
  static double limitCutoff(double cutoffHz, double sampleRate) {
    if (!(cutoffHz >= 1.0)) return 1.0;
    return std::min(cutoffHz, 0.45 * sampleRate);
  }

  // RBJ-cookbook high-pass; nothing changes for a rate that is not positive.
  // The state is kept, so a moving control does not click.
  void setHighPass(double sampleRate, double cutoffHz, double q) {
    if (!(sampleRate > 0.0)) return;
    const double fc = limitCutoff(cutoffHz, sampleRate);
    const double w = 2.0 * 3.14159265358979323846 * fc / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    b0 = (1.0 + cosW) / 2.0 / a0;
    b1 = -(1.0 + cosW) / a0;
    b2 = b0;
    a1 = -2.0 * cosW / a0;
    a2 = (1.0 - alpha) / a0;
  }

  // Each channel through its own filter, the filters side by side, in one
  // pass: the channels' recurrences are independent, so with two lanes each
  // hides the other's latency. Coefficients and state are held in locals for
  // the block: the samples are doubles like the members, so stores through
  // them would otherwise make the compiler reload and store the state every
  // sample.
  template <size_t Lanes>
  static void process(std::span<TightHighPass, Lanes> filters, double* const* samples, int n) {
    double c0[Lanes], c1[Lanes], c2[Lanes], d1[Lanes], d2[Lanes];
    double px1[Lanes], px2[Lanes], py1[Lanes], py2[Lanes];
    double* lane[Lanes];
    for (size_t s = 0; s < Lanes; ++s) {
      const TightHighPass& f = filters[s];
      c0[s] = f.b0;
      c1[s] = f.b1;
      c2[s] = f.b2;
      d1[s] = f.a1;
      d2[s] = f.a2;
      px1[s] = f.x1;
      px2[s] = f.x2;
      py1[s] = f.y1;
      py2[s] = f.y2;
      lane[s] = samples[s];
    }
    for (int i = 0; i < n; ++i) {
      double x[Lanes], y[Lanes];
      for (size_t s = 0; s < Lanes; ++s) x[s] = lane[s][i];
      for (size_t s = 0; s < Lanes; ++s) {
        y[s] = c0[s] * x[s] + c1[s] * px1[s] + c2[s] * px2[s] - d1[s] * py1[s] - d2[s] * py2[s];
        px2[s] = px1[s];
        px1[s] = x[s];
        py2[s] = py1[s];
        py1[s] = y[s];
      }
      for (size_t s = 0; s < Lanes; ++s) lane[s][i] = y[s];
    }
    for (size_t s = 0; s < Lanes; ++s) {
      TightHighPass& f = filters[s];
      f.x1 = px1[s];
      f.x2 = px2[s];
      f.y1 = py1[s];
      f.y2 = py2[s];
    }
  }

  void processBlock(double* samples, int n) { process(std::span<TightHighPass, 1>(this, 1), &samples, n); }

  void processBlock(std::vector<double>& samples, int n) {
    processBlock(samples.data(), std::clamp(n, 0, static_cast<int>(samples.size())));
  }

  void reset() { x1 = x2 = y1 = y2 = 0.0; }

  bool hasFiniteState() const {
    return std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2);
  }
};

// One section of the tone and mid equaliser; transposed direct form II in
// single precision. A pass-through (b0 = 1) until designed.
struct EqBiquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float s1 = 0.0f, s2 = 0.0f;

  // Normalises by a0 (by 1 when a0 is 0); the state is kept.
  void setCoefficients(float nb0, float nb1, float nb2, float na0, float na1, float na2) {
    const float scale = na0 == 0.0f ? 1.0f : na0;
    b0 = nb0 / scale;
    b1 = nb1 / scale;
    b2 = nb2 / scale;
    a1 = na1 / scale;
    a2 = na2 / scale;
  }

  float processSample(float x) {
    const float y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }

  void reset() { s1 = s2 = 0.0f; }

  bool hasFiniteState() const { return std::isfinite(s1) && std::isfinite(s2); }
};

inline constexpr int kDryDelayCapacity = 4096;

// Delays a pedal's dry path by one resampling wrapper's latency, so that wet and
// dry stay aligned and the total latency does not depend on bypass. A fixed
// ring, so the audio thread never allocates; length 0 passes samples unchanged.
struct DryDelayLine {
  std::array<double, kDryDelayCapacity> ring{};
  int length = 0;
  int writeIndex = 0;

  void clearAndSetLength(int newLength) {
    ring.fill(0.0);
    length = std::clamp(newLength, 0, kDryDelayCapacity);
    writeIndex = 0;
  }

  double process(double x) {
    if (length == 0) return x;
    const double delayed = ring[static_cast<size_t>(writeIndex)];
    ring[static_cast<size_t>(writeIndex)] = x;
    if (++writeIndex >= length) writeIndex = 0;
    return delayed;
  }

  // The same as process per sample, in runs up to the end of the ring: no
  // wrap test per sample, and each run is a plain loop the compiler can
  // vectorise. Each sample is read before its delayed value is written, so
  // input and output may be the same array.
  void process(const double* input, double* output, int n) {
    if (length == 0) {
      if (output != input) std::copy(input, input + std::max(n, 0), output);
      return;
    }
    double* const delay = ring.data();
    int i = 0;
    while (i < n) {
      const int run = std::min(n - i, length - writeIndex);
      double* const slot = delay + writeIndex;
      for (int j = 0; j < run; ++j) {
        const double x = input[i + j];
        output[i + j] = slot[j];
        slot[j] = x;
      }
      i += run;
      writeIndex += run;
      if (writeIndex >= length) writeIndex = 0;
    }
  }
};

// The RMS of the last W samples of each of Lanes channels: the meters' 300 ms
// sliding windows. The channels' windows lie side by side and share their
// length and write position, so one pass steps them all.
//
// A window's sum is never a running total from which each sample that leaves
// is subtracted again: once a loud burst has passed through such a total, the
// rounding of the burst's squares outweighs everything quiet that follows, and
// the meter reads nonsense for good (single-precision squares even overflow
// from about 1.8e19 on). Here the sum is made of two sums of non-negative
// terms, which are accurate to a few units in the last place whatever came
// before. Each slot before the write position holds the square of a sample
// written since the position last wrapped, and the channel's fresh total is
// their sum; each slot from the write position on holds the sum of the
// squares of the older samples from that slot to the end of the ring. The
// window's sum is the fresh total + the slot at the write position. When the
// position wraps, each ring holds W fresh squares, and one backward pass turns
// them into the suffix sums of the next round: on average one more addition
// per sample.
//
// A sample is narrowed to single precision, as the meters read it, and squared
// in double precision, which is exact and cannot overflow; a sample that is not
// finite counts as silence.
template <size_t Lanes = 1>
struct RmsWindow {
  std::array<std::vector<double>, Lanes> slots;
  std::array<double, Lanes> freshTotals{};
  size_t writeIndex = 0;

  void resizeAndClear(size_t windowLength) {
    for (auto& ring : slots) ring.assign(windowLength, 0.0);
    freshTotals.fill(0.0);
    writeIndex = 0;
  }

  size_t windowLength() const { return slots[0].size(); }

  // The sum of the squares of a channel's last W samples.
  double sumOfSquares(size_t lane = 0) const {
    return slots[lane].empty() ? 0.0 : freshTotals[lane] + slots[lane][writeIndex];
  }

  // Takes n samples of each channel and writes each channel's level. An empty
  // window, no samples or a missing channel read 0 and change nothing.
  template <typename Sample>
  void process(const Sample* const (&samples)[Lanes], float (&levels)[Lanes], int n) {
    bool usable = n > 0 && !slots[0].empty();
    for (size_t s = 0; s < Lanes; ++s) usable = usable && samples[s] != nullptr;
    if (!usable) {
      for (float& level : levels) level = 0.0f;
      return;
    }
    // The sums and the position in locals, and the block in runs up to the
    // end of the rings: no wrap test per sample, and the rings' stores cannot
    // make the compiler send the sums through memory on every sample.
    const size_t w = slots[0].size();
    const Sample* in[Lanes];
    double* ring[Lanes];
    double fresh[Lanes];
    for (size_t s = 0; s < Lanes; ++s) {
      in[s] = samples[s];
      ring[s] = slots[s].data();
      fresh[s] = freshTotals[s];
    }
    size_t index = writeIndex;
    size_t done = 0;
    const auto count = static_cast<size_t>(n);
    while (done < count) {
      const size_t run = std::min(count - done, w - index);
      for (size_t i = 0; i < run; ++i)
        for (size_t s = 0; s < Lanes; ++s) {
          const double square = squareOf(in[s][done + i]);
          fresh[s] += square;
          ring[s][index + i] = square;
        }
      done += run;
      index += run;
      if (index == w) {
        for (size_t s = 0; s < Lanes; ++s) {
          startNextRound(ring[s], w);
          fresh[s] = 0.0;
        }
        index = 0;
      }
    }
    writeIndex = index;
    for (size_t s = 0; s < Lanes; ++s) {
      freshTotals[s] = fresh[s];
      levels[s] = level(s);
    }
  }

  // One channel's samples; its level.
  template <typename Sample>
  float process(const Sample* samples, int n) requires(Lanes == 1) {
    const Sample* const lanes[1] = {samples};
    float levels[1];
    process(lanes, levels, n);
    return levels[0];
  }

 private:
  template <typename Sample>
  static double squareOf(Sample sample) {
    const auto x = static_cast<double>(static_cast<float>(sample));
    const double s = x * x;
    // Not finite only when the sample was not: it counts as silence.
    return s <= std::numeric_limits<double>::max() ? s : 0.0;
  }

  // The ring holds the squares of the last W samples in order: each slot
  // becomes the sum of its square and those after it.
  static void startNextRound(double* ring, size_t w) {
    for (size_t i = w - 1; i-- > 0;) ring[i] += ring[i + 1];
  }

  float level(size_t lane) const {
    return static_cast<float>(std::sqrt(std::max(0.0, sumOfSquares(lane) / static_cast<double>(slots[lane].size()))));
  }
};

// The lowest level the meters read, in dB: silence and everything quieter.
inline constexpr float kMeterFloorDb = -60.0f;

// Peak level in dB of n samples (magnitudes in single precision), floored at
// -60 dB; silence, no samples or only NaNs read -60.
template <typename Sample>
float peakDecibels(const Sample* samples, int n) {
  // Eight running maxima, one per lane of a vector, then the largest of them:
  // the largest magnitude does not depend on the order it is looked for in.
  // A NaN never replaces a maximum ("NaN > x" is false), in any lane.
  constexpr int kLanes = 8;
  float lanes[kLanes] = {};
  int i = 0;
  if (samples != nullptr)
    for (; i + kLanes <= n; i += kLanes)
      for (int k = 0; k < kLanes; ++k) {
        const float magnitude = std::fabs(static_cast<float>(samples[i + k]));
        lanes[k] = magnitude > lanes[k] ? magnitude : lanes[k];
      }
  float peak = 0.0f;
  for (float lane : lanes) peak = lane > peak ? lane : peak;
  if (samples != nullptr)
    for (; i < n; ++i) {
      const float magnitude = std::fabs(static_cast<float>(samples[i]));
      if (magnitude > peak) peak = magnitude;
    }
  if (!(static_cast<double>(peak) > 1e-12)) return kMeterFloorDb;
  return std::max(kMeterFloorDb, std::max(-100.0f, 20.0f * std::log10(peak)));
}

// An RMS value as the meters show it: +3.0103 dB (10 log10 2), so that a
// full-scale sine reads 0 dB; floored at -60 dB.
inline float rmsToMeterDecibels(float rms) {
  if (!(static_cast<double>(rms) > 1e-12)) return kMeterFloorDb;
  return std::max(kMeterFloorDb, std::max(-100.0f, 20.0f * std::log10(rms)) + 3.0103f);
}

// Raises the meter to x if x is higher; the value only ever rises here (the
// editor lowers it by exchanging it with the floor).
inline void atomicStoreMax(std::atomic<float>& meter, float x) {
  float current = meter.load();
  while (x > current && !meter.compare_exchange_weak(current, x)) {
  }
}

// Counts a processBlock call as in progress for as long as it may read the
// model pointers. The model hand-over frees a replaced model only once these
// counters show that no block still uses it: a finished block is counted before
// the block leaves the in-progress count.
class ActiveBlockScope {
 public:
  ActiveBlockScope(std::atomic<int>& inProgress, std::atomic<uint64_t>& processed) noexcept
      : blocksInProgress(&inProgress), blocksProcessed(&processed) {
    blocksInProgress->fetch_add(1);
  }
  ~ActiveBlockScope() {
    blocksProcessed->fetch_add(1);
    blocksInProgress->fetch_sub(1);
  }
  ActiveBlockScope(const ActiveBlockScope&) = delete;
  ActiveBlockScope& operator=(const ActiveBlockScope&) = delete;

 private:
  std::atomic<int>* blocksInProgress;
  std::atomic<uint64_t>* blocksProcessed;
};
