// The meters' sliding RMS windows against a naive reference that keeps every
// sample and sums the squares of the last W from scratch in long double, also
// across bursts far beyond full scale (whose squares overflow single precision
// and whose rounding would swamp a running total once they have left).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/signal_chain_filters.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kFloatMax = std::numeric_limits<float>::max();

// The window's level written out plainly: all samples kept; the RMS of the last
// W of them (zeros before the first), each narrowed to single precision as the
// meters read it, a sample that is not finite counting as silence.
class NaiveRms {
 public:
  explicit NaiveRms(size_t windowLength) : window(windowLength) {}

  template <typename Sample>
  double run(const Sample* samples, size_t n) {
    for (size_t i = 0; i < n; ++i) history.push_back(static_cast<float>(samples[i]));
    long double sum = 0.0L;
    for (size_t k = 0; k < window && k < history.size(); ++k) {
      const float x = history[history.size() - 1 - k];
      if (std::isfinite(x)) sum += static_cast<long double>(x) * static_cast<long double>(x);
    }
    return static_cast<double>(std::sqrt(sum / static_cast<long double>(window)));
  }

 private:
  size_t window;
  std::vector<float> history;
};

// The reading as a float may differ from the exact value by its own rounding
// (6e-8 relative) and the window's by a few units in the last place of a sum
// in double; a running total that lost the quiet samples under a burst's
// rounding errs by far more.
void expectReading(float actual, double expected, size_t at) {
  ASSERT_TRUE(std::isfinite(actual)) << "after sample " << at;
  if (expected == 0.0) {
    ASSERT_EQ(actual, 0.0f) << "after sample " << at;
  } else {
    ASSERT_NEAR(actual, expected, 1e-6 * expected) << "after sample " << at;
  }
}

TEST(RmsWindow, EmptyWindowNullOrNoSamplesReadZeroAndChangeNothing) {
  RmsWindow window;
  const double one = 1.0;
  EXPECT_EQ(window.process(&one, 1), 0.0f);
  window.resizeAndClear(4);
  EXPECT_EQ(window.process(static_cast<const double*>(nullptr), 4), 0.0f);
  EXPECT_EQ(window.process(&one, 0), 0.0f);
  EXPECT_EQ(window.writeIndex, 0u);
  EXPECT_EQ(window.sumOfSquares(), 0.0);
}

TEST(RmsWindow, SlidesOverTheLastWSamples) {
  RmsWindow window;
  window.resizeAndClear(4);
  const double first[] = {1.0, 2.0};
  EXPECT_FLOAT_EQ(window.process(first, 2), static_cast<float>(std::sqrt(5.0 / 4.0)));
  const float next[] = {3.0f, 4.0f, 5.0f};
  // The window now holds 2, 3, 4, 5.
  EXPECT_FLOAT_EQ(window.process(next, 3), static_cast<float>(std::sqrt(54.0 / 4.0)));
  EXPECT_EQ(window.writeIndex, 1u);
  EXPECT_EQ(window.sumOfSquares(), 54.0);
}

TEST(RmsWindow, FullScaleSineOverThreeHundredMilliseconds) {
  const double rate = 48000.0;
  RmsWindow window;
  window.resizeAndClear(static_cast<size_t>(std::lround(0.3 * rate)));
  std::vector<float> sine(48000);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2.0 * kPi * 1000.0 * i / rate));
  const float rms = window.process(sine.data(), static_cast<int>(sine.size()));
  EXPECT_NEAR(rms, std::sqrt(0.5), 1e-4);
  EXPECT_NEAR(rmsToMeterDecibels(rms), 0.0f, 1e-3f);
}

// A channel without samples leaves every channel's window as it was.
TEST(RmsWindowPair, AMissingChannelReadsZeroAndChangesNothing) {
  const float left[] = {1.0f, 2.0f, 3.0f};
  RmsWindow<2> windows;
  windows.resizeAndClear(4);
  const float* const samples[2] = {left, nullptr};
  float levels[2] = {-1.0f, -1.0f};
  windows.process(samples, levels, 3);
  EXPECT_EQ(levels[0], 0.0f);
  EXPECT_EQ(levels[1], 0.0f);
  EXPECT_EQ(windows.writeIndex, 0u);
  EXPECT_EQ(windows.sumOfSquares(0), 0.0);
}

struct Burst {
  std::string name;
  float level;
  int length;  // samples; a longer burst is a square wave of +-level
};

void PrintTo(const Burst& b, std::ostream* os) { *os << b.name; }

struct Signal {
  std::string name;
  double amplitude;
  bool noise;
};

void PrintTo(const Signal& s, std::ostream* os) { *os << s.name; }

// The signal with a burst written over it from sample `at` on.
std::vector<float> signalWithBurst(const Signal& signal, const Burst& burst, size_t length, size_t at) {
  std::vector<float> x(length);
  uint32_t state = 99;
  for (size_t i = 0; i < length; ++i) {
    if (signal.noise) {
      state = state * 1664525u + 1013904223u;
      x[i] = static_cast<float>(signal.amplitude * (static_cast<double>(state >> 8) / (1u << 24) * 2.0 - 1.0));
    } else {
      x[i] = static_cast<float>(signal.amplitude * std::sin(2.0 * kPi * 0.0137 * static_cast<double>(i)));
    }
  }
  for (int k = 0; k < burst.length && at + static_cast<size_t>(k) < length; ++k)
    x[at + static_cast<size_t>(k)] = (k / 16) % 2 == 0 ? burst.level : -burst.level;
  return x;
}

const std::vector<int> kBlockSizes = {256, 1, 37, 4096, 511, 64};

class RmsWindowAfterABurst : public testing::TestWithParam<std::tuple<Burst, Signal>> {};

TEST_P(RmsWindowAfterABurst, ReadsWhatTheLastWSamplesHoldBeforeDuringAndAfter) {
  const auto& [burst, signal] = GetParam();
  for (size_t w : {size_t{1}, size_t{7}, size_t{1323}, size_t{13230}}) {
    SCOPED_TRACE("window " + std::to_string(w));
    // The burst comes once the window is full and leaves it well before the end.
    const size_t at = w + 100;
    const size_t length = at + static_cast<size_t>(burst.length) + 2 * w + 3000;
    const auto x = signalWithBurst(signal, burst, length, at);

    RmsWindow window;
    window.resizeAndClear(w);
    NaiveRms reference(w);
    size_t offset = 0;
    for (size_t b = 0; offset < length; ++b) {
      const auto n = std::min(length - offset, static_cast<size_t>(kBlockSizes[b % kBlockSizes.size()]));
      const float level = window.process(x.data() + offset, static_cast<int>(n));
      expectReading(level, reference.run(x.data() + offset, n), offset + n);
      offset += n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, RmsWindowAfterABurst,
    testing::Combine(testing::Values(Burst{"OneSampleOf1e20", 1e20f, 1}, Burst{"OneSampleOfFloatMax", kFloatMax, 1},
                                     Burst{"OneSampleOfMinusFloatMax", -kFloatMax, 1},
                                     Burst{"OneSampleOf1e10", 1e10f, 1}, Burst{"SquareOf1e20", 1e20f, 512},
                                     Burst{"SquareOf1e5", 1e5f, 512}, Burst{"SquareOf300", 300.0f, 4096},
                                     Burst{"OneNaN", std::numeric_limits<float>::quiet_NaN(), 1},
                                     Burst{"SquareOfInfinity", std::numeric_limits<float>::infinity(), 64}),
                     testing::Values(Signal{"SineAtMinus10dB", 0.316, false}, Signal{"FullScaleSine", 1.0, false},
                                     Signal{"NoiseAtMinus60dB", 0.001, true}, Signal{"Silence", 0.0, false})),
    [](const testing::TestParamInfo<std::tuple<Burst, Signal>>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// Two windows in one pass give each exactly what its own pass gives, bursts
// and all, and so match the reference too.
TEST(RmsWindowPair, EachWindowReadsExactlyWhatItsOwnPassReads) {
  const size_t w = 1323;
  const size_t length = 6 * w;
  const auto left = signalWithBurst({"sine", 0.316, false}, {"square", 1e20f, 700}, length, w + 50);
  const auto right = signalWithBurst({"noise", 0.01, true}, {"float max", kFloatMax, 1}, length, 2 * w);
  RmsWindow<2> paired;
  RmsWindow ownLeft, ownRight;
  paired.resizeAndClear(w);
  ownLeft.resizeAndClear(w);
  ownRight.resizeAndClear(w);
  NaiveRms referenceLeft(w), referenceRight(w);
  size_t offset = 0;
  for (size_t b = 0; offset < length; ++b) {
    const auto n = std::min(length - offset, static_cast<size_t>(kBlockSizes[b % kBlockSizes.size()]));
    const float* const samples[2] = {left.data() + offset, right.data() + offset};
    float levels[2] = {-1.0f, -1.0f};
    paired.process(samples, levels, static_cast<int>(n));
    const float levelLeft = levels[0], levelRight = levels[1];
    ASSERT_EQ(levelLeft, ownLeft.process(left.data() + offset, static_cast<int>(n))) << offset;
    ASSERT_EQ(levelRight, ownRight.process(right.data() + offset, static_cast<int>(n))) << offset;
    expectReading(levelLeft, referenceLeft.run(left.data() + offset, n), offset + n);
    expectReading(levelRight, referenceRight.run(right.data() + offset, n), offset + n);
    offset += n;
  }
}

// Samples given as doubles are narrowed to single precision first, as the
// meters read the chain's double work buffers.
TEST(RmsWindow, DoubleSamplesAreReadInSinglePrecision) {
  const size_t w = 300;
  std::vector<double> x(2000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3 * std::sin(0.05 * static_cast<double>(i)) + 1e-12;
  x[500] = 1e300;  // not a float: infinite once narrowed, so it counts as silence
  RmsWindow window;
  window.resizeAndClear(w);
  NaiveRms reference(w);
  for (size_t offset = 0; offset < x.size(); offset += 100)
    expectReading(window.process(x.data() + offset, 100), reference.run(x.data() + offset, 100), offset + 100);
}

}  // namespace
