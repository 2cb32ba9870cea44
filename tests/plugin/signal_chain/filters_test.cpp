// The signal chain's small filters, delay lines and meters against hand-worked
// values and independent formulas.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <cstdint>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "plugin/signal_chain_filters.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Second-order Butterworth-style high-pass by the bilinear transform of
// s^2 / (s^2 + s w0 / Q + w0^2) with frequency prewarping: a second derivation
// of the same filter, written without sines and cosines.
struct BilinearHighPass {
  // Coefficients normalised so that a0 is 1, in the sign convention the tests use: y[n] = b0 x[n]
  // + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
  double b0, b1, b2, a1, a2;
};

// k = tan(pi fc / fs) prewarps the cutoff, and norm divides every term by the unnormalised a0. For
// example, fs 48000 and fc 12000 give k = 1; with q 0.7071 that gives norm 0.2929, b = {0.2929,
// -0.5858, 0.2929}, a1 = 0 and a2 = 0.1716. The b terms always sum to zero, so the gain at DC is
// zero.
BilinearHighPass bilinearHighPass(double sampleRate, double cutoff, double q) {
  const double k = std::tan(kPi * cutoff / sampleRate);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  return {norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}

// Evaluates |H(z)| on the unit circle with z1 = e^{-j w} and w = 2 pi f / fs. The denominator's
// plus signs match the subtraction in the difference equation.
double magnitudeAt(double b0, double b1, double b2, double a1, double a2, double frequency, double sampleRate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * frequency / sampleRate);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// Each coefficient must agree to 1e-12 absolute, so the filter's design may differ from the
// reference only by rounding.
void expectDesign(const TightHighPass& filter, double sampleRate, double cutoff, double q) {
  const auto expected = bilinearHighPass(sampleRate, cutoff, q);
  EXPECT_NEAR(filter.b0, expected.b0, 1e-12);
  EXPECT_NEAR(filter.b1, expected.b1, 1e-12);
  EXPECT_NEAR(filter.b2, expected.b2, 1e-12);
  EXPECT_NEAR(filter.a1, expected.a1, 1e-12);
  EXPECT_NEAR(filter.a2, expected.a2, 1e-12);
}

}  // namespace

// Exact equality means a default-constructed filter must leave every sample bit for bit as it was.
TEST(TightHighPass, StartsAsPassThrough) {
  TightHighPass filter;
  std::vector<double> samples{0.5, -0.25, 1.0, 0.0, 3.0};
  const auto original = samples;
  filter.processBlock(samples, 5);
  EXPECT_EQ(samples, original);
}

// requestedCutoff goes into setHighPass, and designedCutoff is the cutoff the reference is built
// at after limiting.
struct TightDesignCase {
  const char* name;
  double sampleRate;
  double requestedCutoff;
  double designedCutoff;
};

class TightDesign : public testing::TestWithParam<TightDesignCase> {};

TEST_P(TightDesign, MatchesTheBilinearHighPassAtTheLimitedCutoff) {
  const auto& c = GetParam();
  TightHighPass filter;
  filter.setHighPass(c.sampleRate, c.requestedCutoff, 0.7071);
  expectDesign(filter, c.sampleRate, c.designedCutoff, 0.7071);
}

// The cutoff is raised to at least 1 Hz and held to at most 0.45 of the rate. For example, 1000 *
// 0.45 = 450 and 22050 * 0.45 = 9922.5, while cutoffs in range pass unchanged.
INSTANTIATE_TEST_SUITE_P(Cutoffs, TightDesign,
                         testing::Values(TightDesignCase{"cutoff_600_at_48000", 48000.0, 600.0, 600.0},  // "tight" 0.6
                                         TightDesignCase{"zero_raised_to_1hz", 44100.0, 0.0, 1.0},  // "tight" 0 is 1 Hz
                                         TightDesignCase{"below_1hz_raised", 44100.0, 0.4, 1.0},
                                         TightDesignCase{"cutoff_250_at_96000", 96000.0, 250.0, 250.0},
                                         TightDesignCase{"limited_to_045_of_rate", 1000.0, 600.0, 450.0},
                                         TightDesignCase{"near_nyquist_limited", 22050.0, 20000.0, 9922.5}),
                         [](const testing::TestParamInfo<TightDesignCase>& info) {
                           // Each case's name becomes the test's suffix, so names must stay
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// A valid design is made first so the kept coefficients differ from the defaults. NaN is among the
// rejected rates alongside zero and negatives.
TEST(TightHighPass, RateNotPositiveKeepsTheCoefficients) {
  for (double rate : {0.0, -44100.0, std::nan("")}) {
    TightHighPass filter;
    filter.setHighPass(48000.0, 300.0, 0.7071);
    const TightHighPass before = filter;
    filter.setHighPass(rate, 100.0, 0.7071);
    EXPECT_EQ(filter.b0, before.b0);
    EXPECT_EQ(filter.a1, before.a1);
    EXPECT_EQ(filter.a2, before.a2);
  }
}

TEST(TightHighPass, SteadyStateSineFollowsTheFrequencyResponse) {
  // -3 dB at the cutoff with Q = 0.7071, little loss an octave and a half above,
  // strong loss far below: the recursion, checked against the analytic response.
  const double rate = 48000.0;
  TightHighPass design;
  design.setHighPass(rate, 400.0, 0.7071);
  for (double frequency : {50.0, 400.0, 1200.0}) {
    // Each frequency runs on a copy of the design, so each starts from the same history.
    TightHighPass filter = design;
    const int n = 48000;
    std::vector<double> samples(n);
    // One second of sine, 48000 samples.
    for (int i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = std::sin(2.0 * kPi * frequency * i / rate);
    filter.processBlock(samples, n);
    double peak = 0.0;
    // Only the second half is searched, so the start-up transient does not count towards the
    // steady-state peak.
    for (int i = n / 2; i < n; ++i) peak = std::max(peak, std::fabs(samples[static_cast<size_t>(i)]));
    const auto b = bilinearHighPass(rate, 400.0, 0.7071);
    EXPECT_NEAR(peak, magnitudeAt(b.b0, b.b1, b.b2, b.a1, b.a2, frequency, rate), 2e-3) << frequency;
  }
  // With Q 0.7071 the magnitude at the cutoff is sqrt(0.5), about 0.7071, which is -3 dB.
  EXPECT_NEAR(magnitudeAt(design.b0, design.b1, design.b2, design.a1, design.a2, 400.0, rate), std::sqrt(0.5), 1e-4);
}

// After inputs 1, 0.5, -0.25, x1 holds the last input and x2 the one before it. A second
// setHighPass must change only the coefficients, and reset must zero all four history values.
TEST(TightHighPass, RedesignKeepsStateAndResetClearsIt) {
  TightHighPass filter;
  filter.setHighPass(48000.0, 100.0, 0.7071);
  std::vector<double> samples{1.0, 0.5, -0.25};
  filter.processBlock(samples, 3);
  filter.setHighPass(48000.0, 500.0, 0.7071);
  EXPECT_EQ(filter.x1, -0.25);
  EXPECT_EQ(filter.x2, 0.5);
  EXPECT_NE(filter.y1, 0.0);
  filter.reset();
  EXPECT_EQ(filter.x1, 0.0);
  EXPECT_EQ(filter.x2, 0.0);
  EXPECT_EQ(filter.y1, 0.0);
  EXPECT_EQ(filter.y2, 0.0);
}

// The stereo pass against the difference equation run sample by sample in
// its defining form, each channel with its own design and its own history,
// over two blocks so the carried state is checked too.
TEST(TightHighPass, StereoPassIsTheDifferenceEquationPerChannel) {
  std::array<TightHighPass, 2> filters;
  TightHighPass& left = filters[0];
  TightHighPass& right = filters[1];
  left.setHighPass(48000.0, 120.0, 0.7071);
  right.setHighPass(48000.0, 900.0, 0.7071);
  std::vector<double> a(300), b(300);
  for (size_t i = 0; i < a.size(); ++i) {
    // An impulse at sample 7 is added to the sine so the step response is exercised too.
    a[i] = std::sin(0.05 * static_cast<double>(i)) + (i == 7 ? 1.0 : 0.0);
    b[i] = std::cos(0.31 * static_cast<double>(i)) * 0.5;
  }
  // The reference starts from zero history, as a freshly designed filter does, and applies each
  // channel's own final coefficients.
  auto direct = [](const TightHighPass& f, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const double x1 = i >= 1 ? x[i - 1] : 0.0, x2 = i >= 2 ? x[i - 2] : 0.0;
      const double y1 = i >= 1 ? y[i - 1] : 0.0, y2 = i >= 2 ? y[i - 2] : 0.0;
      y[i] = f.b0 * x[i] + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    }
    return y;
  };
  const std::vector<double> expectedA = direct(left, a), expectedB = direct(right, b);
  double* const firstBlock[2] = {a.data(), b.data()};
  // 120 + 180 = 300 samples. Exact equality across the split means the history carried between the
  // two calls must continue the recursion with no loss.
  TightHighPass::process<2>(filters, firstBlock, 120);
  double* const secondBlock[2] = {a.data() + 120, b.data() + 120};
  TightHighPass::process<2>(filters, secondBlock, 180);
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i], expectedA[i]) << i;
    ASSERT_EQ(b[i], expectedB[i]) << i;
  }
}

// With a0 = 2, {2, 4, 6, -1, 0.5} become {1, 2, 3, -0.5, 0.25}. With a0 = 0 the divisor is 1, so
// the values are stored as given.
TEST(EqBiquad, NormalisesByA0AndByOneWhenA0IsZero) {
  EqBiquad section;
  section.setCoefficients(2.0f, 4.0f, 6.0f, 2.0f, -1.0f, 0.5f);
  EXPECT_EQ(section.b0, 1.0f);
  EXPECT_EQ(section.b1, 2.0f);
  EXPECT_EQ(section.b2, 3.0f);
  EXPECT_EQ(section.a1, -0.5f);
  EXPECT_EQ(section.a2, 0.25f);
  section.setCoefficients(2.0f, 4.0f, 6.0f, 0.0f, -1.0f, 0.5f);
  EXPECT_EQ(section.b0, 2.0f);
  EXPECT_EQ(section.a1, -1.0f);
  EXPECT_EQ(section.a2, 0.5f);
}

TEST(EqBiquad, TransposedFormMatchesADirectFormRecursionInDouble) {
  // The poles have radius sqrt(0.7), about 0.837, so the double recursion stays bounded over 400
  // samples.
  const double b0 = 1.05, b1 = -1.7, b2 = 0.72, a1 = -1.65, a2 = 0.7;
  EqBiquad section;
  section.setCoefficients(static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2), 1.0f,
                          static_cast<float>(a1), static_cast<float>(a2));
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < 400; ++i) {
    const double x = std::sin(0.05 * i) + (i == 0 ? 1.0 : 0.0);
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    // The tolerance is relative, 2e-4 * (1 + |y|), to allow for the section's float coefficients
    // and float state.
    EXPECT_NEAR(section.processSample(static_cast<float>(x)), y, 2e-4 * (1.0 + std::fabs(y))) << i;
  }
  section.reset();
  EXPECT_EQ(section.s1, 0.0f);
  EXPECT_EQ(section.s2, 0.0f);
  // From zeroed state, a unit impulse's first output is b0 alone.
  EXPECT_FLOAT_EQ(section.processSample(1.0f), static_cast<float>(b0));
}

// A default line has length zero and returns each sample as it is.
TEST(DryDelayLine, LengthZeroPassesSamplesUnchanged) {
  DryDelayLine line;
  for (double x : {0.25, -1.0, 7.5}) EXPECT_EQ(line.process(x), x);
}

// Inputs are 1..n, and output i is i + 1 - length, or 0 while i < length. For example, length 3
// gives n = 11 and outputs 0, 0, 0, 1, ..., 8.
TEST(DryDelayLine, DelaysByExactlyItsLengthAcrossWraps) {
  for (int length : {1, 3, 19, kDryDelayCapacity}) {
    DryDelayLine line;
    line.clearAndSetLength(length);
    const int n = 2 * length + 5;
    std::vector<double> input(static_cast<size_t>(n)), output(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) input[static_cast<size_t>(i)] = i + 1;
    line.process(input.data(), output.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(output[static_cast<size_t>(i)], i < length ? 0.0 : i + 1 - length) << length;
  }
}

// Block sizes include zero and sizes far above the delay. The expected value uses the running
// index t across blocks, so the delay must hold across block boundaries both in place and out of
// place.
TEST(DryDelayLine, BlocksOfAnySizeInPlaceOrNotDelayByItsLength) {
  for (int length : {0, 1, 19, 38, 4096}) {
    for (bool inPlace : {false, true}) {
      DryDelayLine line;
      line.clearAndSetLength(length);
      std::vector<double> all;
      size_t produced = 0;
      int block = 0;
      for (int n : {5, 0, 64, 1, 37, 300, 4096, 2, 999}) {
        // The output is prefilled with -1 so that any sample left unwritten fails the check.
        std::vector<double> input(static_cast<size_t>(n)), output(static_cast<size_t>(n), -1.0);
        for (int i = 0; i < n; ++i) input[static_cast<size_t>(i)] = static_cast<double>(produced) + i + 1;
        if (inPlace) {
          line.process(input.data(), input.data(), n);
          // In place, the processed input is copied out so that both modes share one check.
          output = input;
        } else {
          line.process(input.data(), output.data(), n);
        }
        for (int i = 0; i < n; ++i) {
          const double t = static_cast<double>(produced) + i;
          ASSERT_EQ(output[static_cast<size_t>(i)], t < length ? 0.0 : t + 1 - length)
              << "length " << length << " block " << block << " sample " << i;
        }
        produced += static_cast<size_t>(n);
        ++block;
      }
    }
  }
}

// 5000 is clamped to the capacity and -3 to zero. Re-setting length 2 after writing 9 must clear
// the ring: the third output is 1, not 9.
TEST(DryDelayLine, LengthIsClampedAndSettingItClearsTheRing) {
  DryDelayLine line;
  line.clearAndSetLength(5000);
  EXPECT_EQ(line.length, kDryDelayCapacity);
  line.clearAndSetLength(-3);
  EXPECT_EQ(line.length, 0);
  line.clearAndSetLength(2);
  line.process(9.0);
  line.clearAndSetLength(2);
  EXPECT_EQ(line.process(1.0), 0.0);
  EXPECT_EQ(line.process(2.0), 0.0);
  EXPECT_EQ(line.process(3.0), 1.0);
}

TEST(PeakDecibels, LongRunsFindTheLargestMagnitudeInAnyLaneAndSkipNaNs) {
  // Lengths straddle multiples of eight, and every fifth sample is NaN, including index 0. The
  // -0.5 at `at` is the peak, expected as 20 log10(0.5), about -6.02 dB. Long runs step `at` by 13
  // to stay brief.
  for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{64}, size_t{257}}) {
    for (size_t at = 0; at < n; at += (n > 20 ? 13 : 1)) {
      std::vector<float> x(n, 0.01f);
      for (size_t i = 0; i < n; i += 5) x[i] = std::numeric_limits<float>::quiet_NaN();
      x[at] = -0.5f;
      EXPECT_NEAR(peakDecibels(x.data(), static_cast<int>(n)), 20.0f * std::log10(0.5f), 1e-5f) << n << " " << at;
    }
  }
}

struct PeakCase {
  const char* name;
  std::vector<double> samples;
  float decibels;
};

class PeakDecibels : public testing::TestWithParam<PeakCase> {};

// Each case runs through both the double and the float overloads, the float one on a narrowed
// copy.
TEST_P(PeakDecibels, LargestMagnitudeInDecibelsFlooredAtMinusSixty) {
  const auto& c = GetParam();
  EXPECT_NEAR(peakDecibels(c.samples.data(), static_cast<int>(c.samples.size())), c.decibels, 1e-4f);
  std::vector<float> narrowed(c.samples.begin(), c.samples.end());
  EXPECT_NEAR(peakDecibels(narrowed.data(), static_cast<int>(narrowed.size())), c.decibels, 1e-4f);
}

// 2.0 gives 20 log10 2 = 6.0206 dB, and -0.0005 gives about -66 dB, floored to -60. An empty block
// also reads -60, and NaN is skipped so 0.1 sets -20.
INSTANTIATE_TEST_SUITE_P(
    Levels, PeakDecibels,
    testing::Values(PeakCase{"negative_full_scale", {0.5, -1.0, 0.25}, 0.0f},
                    PeakCase{"minus_20", {0.1, -0.01}, -20.0f}, PeakCase{"above_full_scale", {2.0}, 6.0206f},
                    PeakCase{"minus_40", {0.01}, -40.0f}, PeakCase{"below_floor", {-0.0005}, -60.0f},
                    PeakCase{"near_silence", {1e-13, 0.0}, -60.0f}, PeakCase{"empty_block", {}, -60.0f},
                    PeakCase{"nan_ignored", {std::nan(""), 0.1}, -20.0f}),
    [](const testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

// The offset is 10 log10 2 = 3.0103 dB, so an RMS of sqrt(0.5) reads 0 dB. 0.0005 gives -66.02 +
// 3.01 = -63.01, floored to -60. Zero and NaN also give the floor.
TEST(RmsToMeterDecibels, AddsThreeDecibelsBeforeTheFloor) {
  EXPECT_NEAR(rmsToMeterDecibels(0.1f), -20.0f + 3.0103f, 1e-4f);
  EXPECT_NEAR(rmsToMeterDecibels(static_cast<float>(std::sqrt(0.5))), 0.0f, 1e-4f);
  EXPECT_NEAR(rmsToMeterDecibels(0.001f), -56.9897f, 1e-3f);  // above the floor thanks to the offset
  EXPECT_EQ(rmsToMeterDecibels(0.0005f), -60.0f);
  EXPECT_EQ(rmsToMeterDecibels(1e-12f), -60.0f);
  EXPECT_EQ(rmsToMeterDecibels(0.0f), -60.0f);
  EXPECT_EQ(rmsToMeterDecibels(std::nanf("")), -60.0f);
}

// The stored value changes only for a larger number: -30 and NaN leave -20 in place, while 3
// replaces it.
TEST(AtomicStoreMax, OnlyRises) {
  std::atomic<float> meter{-60.0f};
  atomicStoreMax(meter, -20.0f);
  EXPECT_EQ(meter.load(), -20.0f);
  atomicStoreMax(meter, -30.0f);
  EXPECT_EQ(meter.load(), -20.0f);
  atomicStoreMax(meter, std::nanf(""));
  EXPECT_EQ(meter.load(), -20.0f);
  atomicStoreMax(meter, 3.0f);
  EXPECT_EQ(meter.load(), 3.0f);
}

// The scope raises inProgress while alive. Leaving it, whether normally or by exception unwinding,
// lowers inProgress and adds one to processed.
TEST(ActiveBlockScope, CountsTheBlockAlsoWhenAnExceptionLeavesIt) {
  std::atomic<int> inProgress{0};
  std::atomic<uint64_t> processed{0};
  {
    ActiveBlockScope scope(inProgress, processed);
    EXPECT_EQ(inProgress.load(), 1);
    EXPECT_EQ(processed.load(), 0u);
  }
  EXPECT_EQ(inProgress.load(), 0);
  EXPECT_EQ(processed.load(), 1u);
  try {
    ActiveBlockScope scope(inProgress, processed);
    throw std::runtime_error("model failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(inProgress.load(), 0);
  EXPECT_EQ(processed.load(), 2u);
}
