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

class LagrangeInterpolator5 {
 public:
  static constexpr int kPoints = 5;

  // Back to the start of a stream: a history of zeros and a position of one
  // sample, so the first output sample pushes the first input sample.
  void reset() {
    std::fill(std::begin(history), std::end(history), 0.0f);
    subSamplePos = 1.0;
  }

  // Writes numOutput samples, reading speedRatio input samples per output
  // sample on average, and returns how many input samples it consumed. The
  // input must hold at least that many.
  int process(double speedRatio, const float* input, float* output, int numOutput) {
    LagrangeInterpolator5* self[1] = {this};
    const float* inputs[1] = {input};
    float* outputs[1] = {output};
    return run<1>(self, speedRatio, inputs, outputs, numOutput);
  }

  // Two interpolators at the same position, each over its own stream with the
  // same ratio and count (two channels of one conversion): the positions are
  // found once for both. Each gives exactly what its own process call would.
  // Interpolators at different positions run one after the other; both
  // return values are then those of their own calls, and the first is
  // returned.
  static int processPair(double speedRatio, LagrangeInterpolator5& first, const float* firstInput, float* firstOutput,
                         LagrangeInterpolator5& second, const float* secondInput, float* secondOutput, int numOutput) {
    if (!(first.subSamplePos == second.subSamplePos) || &first == &second) {
      const int used = first.process(speedRatio, firstInput, firstOutput, numOutput);
      second.process(speedRatio, secondInput, secondOutput, numOutput);
      return used;
    }
    LagrangeInterpolator5* both[2] = {&first, &second};
    const float* inputs[2] = {firstInput, secondInput};
    float* outputs[2] = {firstOutput, secondOutput};
    return run<2>(both, speedRatio, inputs, outputs, numOutput);
  }

  double getSubSamplePosition() const { return subSamplePos; }

 private:
  template <int Streams>
  static int run(LagrangeInterpolator5* const* interpolators, double speedRatio, const float* const* inputs,
                 float* const* outputs, int numOutput) {
    int used = 0;
    double pos = interpolators[0]->subSamplePos;
    const WholeSteps steps(speedRatio);
    for (int done = 0; done < numOutput; done += kTile) {
      const int count = std::min(kTile, numOutput - done);
      // The window of each output sample: the five samples pushed last, oldest
      // first, and the position between the middle two.
      float x0[Streams][kTile], x1[Streams][kTile], x2[Streams][kTile], x3[Streams][kTile], x4[Streams][kTile];
      float offset[kTile];
      for (int i = 0; i < count; ++i) {
        // The whole samples to push in one step rather than one loop turn
        // each, which mispredicts whenever the count changes. Taking the
        // integer part off at once leaves exactly what subtracting 1.0 that
        // many times leaves: every such difference is representable.
        if (steps.covers(pos)) {
          used += steps.take(pos);
        } else if (pos >= 1.0 && pos < kLargestStep) {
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
        // Pushed sample e (0-based over history then input): history[e] for
        // e < 5, input[e - 5] after.
        const int first = used;  // the oldest of the window, in that numbering
        for (int s = 0; s < Streams; ++s) {
          if (first >= kPoints) {
            const float* w = inputs[s] + (first - kPoints);
            x0[s][i] = w[0];
            x1[s][i] = w[1];
            x2[s][i] = w[2];
            x3[s][i] = w[3];
            x4[s][i] = w[4];
          } else {
            float window[kPoints];
            for (int k = 0; k < kPoints; ++k) {
              const int e = first + k;
              window[k] = e < kPoints ? interpolators[s]->history[e] : inputs[s][e - kPoints];
            }
            x0[s][i] = window[0];
            x1[s][i] = window[1];
            x2[s][i] = window[2];
            x3[s][i] = window[3];
            x4[s][i] = window[4];
          }
        }
      }
      for (int s = 0; s < Streams; ++s) {
        float* const out = outputs[s] + done;
        for (int i = 0; i < count; ++i) out[i] = valueAt(x0[s][i], x1[s][i], x2[s][i], x3[s][i], x4[s][i], offset[i]);
      }
    }

    // Each new history: the last five samples pushed, oldest first.
    for (int s = 0; s < Streams; ++s) {
      LagrangeInterpolator5& interpolator = *interpolators[s];
      float newest[kPoints];
      for (int k = 0; k < kPoints; ++k) {
        const int e = used + k;
        newest[k] = e < kPoints ? interpolator.history[e] : inputs[s][e - kPoints];
      }
      std::copy(std::begin(newest), std::end(newest), std::begin(interpolator.history));
      interpolator.subSamplePos = pos;
    }
    return used;
  }

  static constexpr int kTile = 64;
  static constexpr double kLargestStep = 1 << 30;

  // Before each output sample the position lies in [r, r + 1) for a ratio r
  // (it was below 1, then r was added), so the whole samples to push are
  // floor(r) or one more. Which of the two is one comparison, made beside the
  // subtraction rather than before it: the position's chain from one output
  // sample to the next is then a subtraction, a mask and an addition, not a
  // conversion to an integer and back. Positions outside that range (the
  // first after a reset, a ratio that is not finite or huge) take the general
  // path.
  struct WholeSteps {
    double floorRatio = 0.0;
    int floorCount = 0;
    bool usable = false;

    explicit WholeSteps(double ratio) {
      if (ratio >= 0.0 && ratio < kLargestStep) {
        floorCount = static_cast<int>(ratio);
        floorRatio = static_cast<double>(floorCount);
        usable = true;
      }
    }

    bool covers(double pos) const { return usable && pos >= floorRatio && pos < floorRatio + 2.0; }

    // Takes floor(pos) off pos and returns it; pos - floor(r) and then minus
    // one more are exact, like every subtraction of 1.0 they stand for.
    int take(double& pos) const {
#if defined(__SSE2__) || defined(_M_X64)
      const __m128d p = _mm_set_sd(pos);
      const __m128d more = _mm_cmpge_sd(p, _mm_set_sd(floorRatio + 1.0));
      const __m128d reduced = _mm_sub_sd(p, _mm_set_sd(floorRatio));
      pos = _mm_cvtsd_f64(_mm_sub_sd(reduced, _mm_and_pd(more, _mm_set_sd(1.0))));
      return floorCount + (_mm_movemask_pd(more) & 1);
#else
      const bool more = pos >= floorRatio + 1.0;
      pos = (pos - floorRatio) - (more ? 1.0 : 0.0);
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

  float history[kPoints] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  double subSamplePos = 1.0;
};
