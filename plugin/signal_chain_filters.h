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

  void processBlock(double* samples, int n) {
    // Coefficients and state are held in locals for the block: the samples
    // are doubles like the members, so stores through `samples` would
    // otherwise make the compiler reload and store the state every sample.
    const double c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    double px1 = x1, px2 = x2, py1 = y1, py2 = y2;
    for (int i = 0; i < n; ++i) {
      const double x = samples[i];
      const double y = c0 * x + c1 * px1 + c2 * px2 - d1 * py1 - d2 * py2;
      px2 = px1;
      px1 = x;
      py2 = py1;
      py1 = y;
      samples[i] = y;
    }
    x1 = px1;
    x2 = px2;
    y1 = py1;
    y2 = py2;
  }

  // Two channels through their own filters in one pass: the two recurrences
  // are independent, so each hides the other's latency. Each channel's values
  // are exactly those of processBlock.
  static void processStereo(TightHighPass& left, TightHighPass& right, double* leftSamples, double* rightSamples,
                            int n) {
    const double l0 = left.b0, l1 = left.b1, l2 = left.b2, la1 = left.a1, la2 = left.a2;
    const double r0 = right.b0, r1 = right.b1, r2 = right.b2, ra1 = right.a1, ra2 = right.a2;
    double lx1 = left.x1, lx2 = left.x2, ly1 = left.y1, ly2 = left.y2;
    double rx1 = right.x1, rx2 = right.x2, ry1 = right.y1, ry2 = right.y2;
    for (int i = 0; i < n; ++i) {
      const double lx = leftSamples[i];
      const double rx = rightSamples[i];
      const double ly = l0 * lx + l1 * lx1 + l2 * lx2 - la1 * ly1 - la2 * ly2;
      const double ry = r0 * rx + r1 * rx1 + r2 * rx2 - ra1 * ry1 - ra2 * ry2;
      lx2 = lx1;
      lx1 = lx;
      ly2 = ly1;
      ly1 = ly;
      rx2 = rx1;
      rx1 = rx;
      ry2 = ry1;
      ry1 = ry;
      leftSamples[i] = ly;
      rightSamples[i] = ry;
    }
    left.x1 = lx1;
    left.x2 = lx2;
    left.y1 = ly1;
    left.y2 = ly2;
    right.x1 = rx1;
    right.x2 = rx2;
    right.y1 = ry1;
    right.y2 = ry2;
  }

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

// The RMS of the last W samples of one channel: the meters' 300 ms sliding
// window.
//
// The window's sum is never a running total from which each sample that leaves
// is subtracted again: once a loud burst has passed through such a total, the
// rounding of the burst's squares outweighs everything quiet that follows, and
// the meter reads nonsense for good (single-precision squares even overflow
// from about 1.8e19 on). Here the sum is made of two sums of non-negative
// terms, which are accurate to a few units in the last place whatever came
// before. Each slot before the write position holds the square of a sample
// written since the position last wrapped, and `freshTotal` is their sum; each
// slot from the write position on holds the sum of the squares of the older
// samples from that slot to the end of the ring. The window's sum is
// freshTotal + slots[writeIndex]. When the position wraps, the ring holds W
// fresh squares, and one backward pass turns them into the suffix sums of the
// next round: on average one more addition per sample.
//
// A sample is narrowed to single precision, as the meters read it, and squared
// in double precision, which is exact and cannot overflow; a sample that is not
// finite counts as silence.
struct RmsWindow {
  std::vector<double> slots;
  size_t writeIndex = 0;
  double freshTotal = 0.0;

  void resizeAndClear(size_t windowLength) {
    slots.assign(windowLength, 0.0);
    writeIndex = 0;
    freshTotal = 0.0;
  }

  size_t windowLength() const { return slots.size(); }

  // The sum of the squares of the last W samples.
  double sumOfSquares() const { return slots.empty() ? 0.0 : freshTotal + slots[writeIndex]; }

  template <typename Sample>
  float process(const Sample* samples, int n) {
    if (samples == nullptr || n <= 0 || slots.empty()) return 0.0f;
    // The sum and the position in locals, and the block in runs up to the end
    // of the ring: no wrap test per sample, and the ring's stores cannot make
    // the compiler send the sum through memory on every sample.
    const size_t w = slots.size();
    double* const ring = slots.data();
    size_t index = writeIndex;
    double fresh = freshTotal;
    size_t done = 0;
    const auto count = static_cast<size_t>(n);
    while (done < count) {
      const size_t run = std::min(count - done, w - index);
      for (size_t i = 0; i < run; ++i) {
        const double s = squareOf(samples[done + i]);
        fresh += s;
        ring[index + i] = s;
      }
      done += run;
      index += run;
      if (index == w) {
        startNextRound(ring, w);
        fresh = 0.0;
        index = 0;
      }
    }
    writeIndex = index;
    freshTotal = fresh;
    return level();
  }

  // Two windows over their own samples in one pass, each exactly as process
  // would run it: the two sums are independent, so each hides the other's
  // latency. Windows of different lengths or positions run one after the other.
  template <typename Sample>
  static void processPair(RmsWindow& first, const Sample* firstSamples, float& firstLevel, RmsWindow& second,
                          const Sample* secondSamples, float& secondLevel, int n) {
    const bool paired = firstSamples != nullptr && secondSamples != nullptr && n > 0 && !first.slots.empty() &&
                        first.slots.size() == second.slots.size() && first.writeIndex == second.writeIndex &&
                        &first != &second;
    if (!paired) {
      firstLevel = first.process(firstSamples, n);
      secondLevel = second.process(secondSamples, n);
      return;
    }
    const size_t w = first.slots.size();
    double* const ringA = first.slots.data();
    double* const ringB = second.slots.data();
    size_t index = first.writeIndex;
    double freshA = first.freshTotal;
    double freshB = second.freshTotal;
    size_t done = 0;
    const auto count = static_cast<size_t>(n);
    while (done < count) {
      const size_t run = std::min(count - done, w - index);
      for (size_t i = 0; i < run; ++i) {
        const double sa = squareOf(firstSamples[done + i]);
        const double sb = squareOf(secondSamples[done + i]);
        freshA += sa;
        freshB += sb;
        ringA[index + i] = sa;
        ringB[index + i] = sb;
      }
      done += run;
      index += run;
      if (index == w) {
        startNextRound(ringA, w);
        startNextRound(ringB, w);
        freshA = 0.0;
        freshB = 0.0;
        index = 0;
      }
    }
    first.writeIndex = second.writeIndex = index;
    first.freshTotal = freshA;
    second.freshTotal = freshB;
    firstLevel = first.level();
    secondLevel = second.level();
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

  float level() const {
    return static_cast<float>(std::sqrt(std::max(0.0, sumOfSquares() / static_cast<double>(slots.size()))));
  }
};

inline constexpr float kMeterFloorDecibels = -60.0f;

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
  if (!(static_cast<double>(peak) > 1e-12)) return kMeterFloorDecibels;
  return std::max(kMeterFloorDecibels, std::max(-100.0f, 20.0f * std::log10(peak)));
}

// An RMS value as the meters show it: +3.0103 dB (10 log10 2), so that a
// full-scale sine reads 0 dB; floored at -60 dB.
inline float rmsToMeterDecibels(float rms) {
  if (!(static_cast<double>(rms) > 1e-12)) return kMeterFloorDecibels;
  return std::max(kMeterFloorDecibels, std::max(-100.0f, 20.0f * std::log10(rms)) + 3.0103f);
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
