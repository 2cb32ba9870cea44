#pragma once

// A 5-point Lagrange interpolator for a stream of single-precision samples at a
// fixed speed ratio. Its results, its consumption counts and its state are
// those of juce::LagrangeInterpolator, value for value: the same history of the
// last five input samples, the same sub-sample position in double precision,
// the same coefficient products in the same order. What differs is the order
// of the work: the positions of a run of output samples are found first, then
// their values are computed together in one loop over plain arrays that the
// compiler turns into vector instructions, instead of one call and one ring
// walk per output sample. Plain C++ for the audio thread: no allocation, no
// lock, nothing thrown.

#include <algorithm>
#include <iterator>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Streams interpolators that share one position: the channels of one
// conversion, each with its own history of the last five samples, stepped
// together at one ratio, so the positions of a run are found once for all of
// them.
template <int Streams = 1>
class LagrangeInterpolator5 {
 public:
  static_assert(Streams >= 1);
  static constexpr int kPoints = 5;

  // Back to the start of a stream: a history of zeros and a position of one
  // sample, so the first output sample pushes the first input sample.
  void reset() {
    for (auto& stream : history) std::fill(std::begin(stream), std::end(stream), 0.0f);
    subSamplePos = 1.0;
  }

  // One stream's history back to zeros, the shared position kept: that
  // stream starts over from silence in step with the others.
  void clearHistory(int stream) { std::fill(std::begin(history[stream]), std::end(history[stream]), 0.0f); }

  // Stream `to` takes stream `from`'s history: from here on, given the same
  // samples, both give the same values.
  void copyHistory(int from, int to) {
    std::copy(std::begin(history[from]), std::end(history[from]), std::begin(history[to]));
  }

  // Writes numOutput samples to each of the first Active streams, reading
  // speedRatio input samples per output sample on average, and returns how
  // many input samples each consumed. Each input must hold at least that many.
  // The other streams' histories stay as they were while the position moves
  // on.
  template <int Active = Streams>
  int process(double speedRatio, const float* const (&inputs)[Active], float* const (&outputs)[Active], int numOutput) {
    static_assert(Active >= 1 && Active <= Streams);
    return run<Active>(speedRatio, inputs, outputs, numOutput);
  }

  int process(double speedRatio, const float* input, float* output, int numOutput) requires(Streams == 1) {
    const float* const inputs[1] = {input};
    float* const outputs[1] = {output};
    return run<1>(speedRatio, inputs, outputs, numOutput);
  }

  double getSubSamplePosition() const { return subSamplePos; }

 private:
  template <int Active>
  int run(double speedRatio, const float* const* inputs, float* const* outputs, int numOutput) {
    int used = 0;
    double pos = subSamplePos;
    const WholeSteps steps(speedRatio);
    const float* in[Active];
    for (int s = 0; s < Active; ++s) in[s] = inputs[s];
    for (int done = 0; done < numOutput; done += kTile) {
      const int count = std::min(kTile, numOutput - done);
      // The window of each output sample: the five samples pushed last, oldest
      // first, and the position between the middle two.
      float x0[Active][kTile], x1[Active][kTile], x2[Active][kTile], x3[Active][kTile], x4[Active][kTile];
      float offset[kTile];
      for (int i = 0; i < count; ++i) {
        // The whole samples to push in one step rather than one loop turn
        // each, which mispredicts whenever the count changes. Taking the
        // integer part off at once leaves exactly what subtracting 1.0 that
        // many times leaves: every such difference is representable.
        if (steps.covers(pos)) {
          used += steps.advance(pos, offset[i]);
        } else {
          if (pos >= 1.0 && pos < kLargestStep) {
            const int whole = static_cast<int>(pos);
            used += whole;
            pos -= static_cast<double>(whole);
          } else {
            while (pos >= 1.0) {
              ++used;
              pos -= 1.0;
            }
          }
          offset[i] = static_cast<float>(pos);
          pos += speedRatio;
        }
        // Pushed sample e (0-based over history then input): history[e] for
        // e < 5, input[e - 5] after.
        const int first = used;  // the oldest of the window, in that numbering
        for (int s = 0; s < Active; ++s) {
          if (first >= kPoints) {
            const float* w = in[s] + (first - kPoints);
            x0[s][i] = w[0];
            x1[s][i] = w[1];
            x2[s][i] = w[2];
            x3[s][i] = w[3];
            x4[s][i] = w[4];
          } else {
            float window[kPoints];
            for (int k = 0; k < kPoints; ++k) {
              const int e = first + k;
              window[k] = e < kPoints ? history[s][e] : in[s][e - kPoints];
            }
            x0[s][i] = window[0];
            x1[s][i] = window[1];
            x2[s][i] = window[2];
            x3[s][i] = window[3];
            x4[s][i] = window[4];
          }
        }
      }
      for (int s = 0; s < Active; ++s) {
        float* const out = outputs[s] + done;
        for (int i = 0; i < count; ++i) out[i] = valueAt(x0[s][i], x1[s][i], x2[s][i], x3[s][i], x4[s][i], offset[i]);
      }
    }

    // Each new history: the last five samples pushed, oldest first.
    for (int s = 0; s < Active; ++s) {
      float newest[kPoints];
      for (int k = 0; k < kPoints; ++k) {
        const int e = used + k;
        newest[k] = e < kPoints ? history[s][e] : in[s][e - kPoints];
      }
      std::copy(std::begin(newest), std::end(newest), std::begin(history[s]));
    }
    subSamplePos = pos;
    return used;
  }

  static constexpr int kTile = 64;
  static constexpr double kLargestStep = 1 << 30;

  // Before each output sample the position lies in [r, r + 1) for a ratio r
  // (it was below 1, then r was added), so the whole samples to push are
  // floor(r) or one more. Which of the two is one comparison, made beside the
  // arithmetic rather than before it. The next position, what remains plus
  // r, is formed as the position plus (r - whole): with the remainder and
  // r - whole both exact, that is one rounding of the same sum, so the same
  // double; and both candidates are added while the comparison runs. The
  // position's chain from one output sample to the next is then an addition
  // and a select, not a conversion to an integer and back. Positions outside
  // that range (the first after a reset, a ratio that is not finite or huge,
  // or one whose r - floor(r) - 1 is not exact, which only ratios below 0.5
  // can give) take the general path.
  struct WholeSteps {
    double floorRatio = 0.0;
    double nextWhole = 1.0;
    // r - floor(r) and r - floor(r) - 1.
    double stepFromFloor = 0.0;
    double stepFromNext = -1.0;
    int floorCount = 0;
    bool usable = false;

    explicit WholeSteps(double ratio) {
      if (ratio >= 0.0 && ratio < kLargestStep) {
        floorCount = static_cast<int>(ratio);
        floorRatio = static_cast<double>(floorCount);
        nextWhole = floorRatio + 1.0;
        // Exact: floor(r) is 0, or r lies within a factor of two of it.
        stepFromFloor = ratio - floorRatio;
        stepFromNext = stepFromFloor - 1.0;
        // Exact when adding 1 back gives r - floor(r) again without error
        // (the error of a sum whose larger term is -1, recovered exactly).
        usable = stepFromFloor - (stepFromNext + 1.0) == 0.0;
      }
    }

    bool covers(double pos) const { return usable && pos >= floorRatio && pos < floorRatio + 2.0; }

    // Takes floor(pos) off pos, writes what remains (the offset between the
    // window's middle samples), moves pos on by the ratio and returns
    // floor(pos). pos - floor(r) and pos - floor(r) - 1 are exact, like every
    // subtraction of 1.0 they stand for.
    int advance(double& pos, float& offset) const {
#if defined(__SSE2__) || defined(_M_X64)
      // Packed, so that no instruction has to keep the upper lane of an
      // operand: only the lower lane is read.
      const __m128d p = _mm_set1_pd(pos);
      const __m128d more = _mm_cmple_pd(_mm_set1_pd(nextWhole), p);
      const __m128d fromFloor = _mm_add_pd(p, _mm_set1_pd(stepFromFloor));
      const __m128d fromNext = _mm_add_pd(p, _mm_set1_pd(stepFromNext));
      const __m128d whole =
          _mm_or_pd(_mm_and_pd(more, _mm_set1_pd(nextWhole)), _mm_andnot_pd(more, _mm_set1_pd(floorRatio)));
      offset = static_cast<float>(_mm_cvtsd_f64(_mm_sub_pd(p, whole)));
      pos = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(more, fromNext), _mm_andnot_pd(more, fromFloor)));
      return floorCount + (_mm_movemask_pd(more) & 1);
#else
      const bool more = pos >= nextWhole;
      offset = static_cast<float>(pos - (more ? nextWhole : floorRatio));
      pos += more ? stepFromNext : stepFromFloor;
      return floorCount + (more ? 1 : 0);
#endif
    }
  };

  // Sample k of the window times the product over the other points j of
  // (j - 2 - offset) / (j - k), multiplied in order of j, each factor formed
  // as (j - 2 - offset) times the rounded reciprocal of (j - k), and the five terms summed from an explicit zero
  // in order of k: exactly the arithmetic of JUCE's 5-point Lagrange
  // interpolator, which keeps the results equal to its own.
  static float valueAt(float s0, float s1, float s2, float s3, float s4, float offset) {
    const float d0 = -2.0f - offset;
    const float d1 = -1.0f - offset;
    const float d2 = 0.0f - offset;
    const float d3 = 1.0f - offset;
    const float d4 = 2.0f - offset;
    s0 *= d1 * (1.0f / 1.0f);
    s0 *= d2 * (1.0f / 2.0f);
    s0 *= d3 * (1.0f / 3.0f);
    s0 *= d4 * (1.0f / 4.0f);
    s1 *= d0 * (1.0f / -1.0f);
    s1 *= d2 * (1.0f / 1.0f);
    s1 *= d3 * (1.0f / 2.0f);
    s1 *= d4 * (1.0f / 3.0f);
    s2 *= d0 * (1.0f / -2.0f);
    s2 *= d1 * (1.0f / -1.0f);
    s2 *= d3 * (1.0f / 1.0f);
    s2 *= d4 * (1.0f / 2.0f);
    s3 *= d0 * (1.0f / -3.0f);
    s3 *= d1 * (1.0f / -2.0f);
    s3 *= d2 * (1.0f / -1.0f);
    s3 *= d4 * (1.0f / 1.0f);
    s4 *= d0 * (1.0f / -4.0f);
    s4 *= d1 * (1.0f / -3.0f);
    s4 *= d2 * (1.0f / -2.0f);
    s4 *= d3 * (1.0f / -1.0f);
    float result = 0.0f;
    result += s0;
    result += s1;
    result += s2;
    result += s3;
    result += s4;
    return result;
  }

  float history[Streams][kPoints] = {};
  double subSamplePos = 1.0;
};
