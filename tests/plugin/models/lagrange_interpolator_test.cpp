#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "plugin/lagrange_interpolator.h"

// The chain's own 5-point Lagrange interpolator against JUCE's, which it
// replaces: every output value and every consumption count must be the same
// bit for bit, call after call, at the chain's ratios and at odd ones.
namespace {

struct InterpolationCase {
  const char* name;
  double ratio;                 // input samples per output sample
  std::vector<int> chunkSizes;  // output samples per call, repeated
};

void PrintTo(const InterpolationCase& c, std::ostream* os) { *os << c.name; }

class LagrangeAgainstJuce : public ::testing::TestWithParam<InterpolationCase> {};

std::vector<float> noiseWithSpikes(size_t n) {
  std::vector<float> s(n);
  uint32_t state = 4242;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    s[i] = static_cast<float>(static_cast<double>(state >> 8) / (1u << 24) * 2.0 - 1.0);
    if (i % 97 == 0) s[i] *= 1000.0f;
    if (i % 89 == 0) s[i] *= 1e-30f;
  }
  return s;
}

TEST_P(LagrangeAgainstJuce, SameValuesAndConsumptionOnEveryCall) {
  const InterpolationCase& c = GetParam();
  const auto input = noiseWithSpikes(200000);
  juce::LagrangeInterpolator reference;
  LagrangeInterpolator5 interpolator;
  reference.reset();
  interpolator.reset();
  size_t readReference = 0;
  size_t read = 0;
  int produced = 0;
  for (int call = 0; produced < 20000; ++call) {
    const int n = c.chunkSizes[static_cast<size_t>(call) % c.chunkSizes.size()];
    std::vector<float> expected(static_cast<size_t>(n) + 1, 7.0f), actual(static_cast<size_t>(n) + 1, 7.0f);
    const int usedReference = reference.process(c.ratio, input.data() + readReference, expected.data(), n);
    const int used = interpolator.process(c.ratio, input.data() + read, actual.data(), n);
    ASSERT_EQ(used, usedReference) << "call " << call;
    for (int i = 0; i <= n; ++i)  // the sample past the end stays untouched
      ASSERT_EQ(actual[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << "call " << call << " sample " << i;
    readReference += static_cast<size_t>(usedReference);
    read += static_cast<size_t>(used);
    produced += n;
  }

  // A reset starts both over identically.
  reference.reset();
  interpolator.reset();
  std::vector<float> expected(300), actual(300);
  EXPECT_EQ(interpolator.process(c.ratio, input.data() + 5, actual.data(), 300),
            reference.process(c.ratio, input.data() + 5, expected.data(), 300));
  EXPECT_EQ(actual, expected);
}

// Two channels through one pass: each must still be JUCE's interpolator on
// its own stream, also when one stream's history is cleared to start that
// stream over from silence (it then goes on as JUCE's interpolator does after
// the same calls on silence: same position, a history of zeros).
TEST_P(LagrangeAgainstJuce, PairsGiveEachStreamItsOwnValues) {
  const InterpolationCase& c = GetParam();
  const auto left = noiseWithSpikes(120000);
  std::vector<float> right(left.rbegin(), left.rend());
  const std::vector<float> silence(left.size(), 0.0f);
  juce::LagrangeInterpolator referenceLeft, referenceRight, referenceSilent;
  LagrangeInterpolator5<2> interpolators;
  size_t readReference = 0, read = 0;
  int produced = 0;
  for (int call = 0; produced < 12000; ++call) {
    const int n = c.chunkSizes[static_cast<size_t>(call) % c.chunkSizes.size()];
    std::vector<float> expectedLeft(static_cast<size_t>(n)), expectedRight(static_cast<size_t>(n));
    std::vector<float> actualLeft(static_cast<size_t>(n)), actualRight(static_cast<size_t>(n)), unused(n);
    const int usedReference = referenceLeft.process(c.ratio, left.data() + readReference, expectedLeft.data(), n);
    ASSERT_EQ(referenceRight.process(c.ratio, right.data() + readReference, expectedRight.data(), n), usedReference);
    ASSERT_EQ(referenceSilent.process(c.ratio, silence.data() + readReference, unused.data(), n), usedReference);
    const float* const inputs[2] = {left.data() + read, right.data() + read};
    float* const outputs[2] = {actualLeft.data(), actualRight.data()};
    const int used = interpolators.process(c.ratio, inputs, outputs, n);
    ASSERT_EQ(used, usedReference) << "call " << call;
    ASSERT_EQ(actualLeft, expectedLeft) << "call " << call;
    ASSERT_EQ(actualRight, expectedRight) << "call " << call;
    readReference += static_cast<size_t>(usedReference);
    read += static_cast<size_t>(used);
    produced += n;
  }
  // The right stream starts over from silence.
  interpolators.clearHistory(1);
  std::vector<float> expectedLeft(100), expectedRight(100), actualLeft(100), actualRight(100);
  const int usedLeft = referenceLeft.process(c.ratio, left.data() + readReference, expectedLeft.data(), 100);
  referenceSilent.process(c.ratio, right.data() + readReference, expectedRight.data(), 100);
  const float* const inputs[2] = {left.data() + read, right.data() + read};
  float* const outputs[2] = {actualLeft.data(), actualRight.data()};
  EXPECT_EQ(interpolators.process(c.ratio, inputs, outputs, 100), usedLeft);
  EXPECT_EQ(actualLeft, expectedLeft);
  EXPECT_EQ(actualRight, expectedRight);
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, LagrangeAgainstJuce,
    ::testing::Values(
        InterpolationCase{"HostToModelAt44100", 44100.0 / 48000.0, {64}},
        InterpolationCase{"ModelToHostAt44100", 48000.0 / 44100.0, {64, 256, 1, 279}},
        InterpolationCase{"HostToModelAt96000", 2.0, {512, 3}}, InterpolationCase{"ModelToHostAt96000", 0.5, {512, 17}},
        InterpolationCase{"HostToModelAt22050", 22050.0 / 48000.0, {1, 2, 3, 4, 5, 6, 7}},
        InterpolationCase{"UnityRatio", 1.0, {100}}, InterpolationCase{"OddRatioWithSkips", 3.7, {33, 0, 65}},
        InterpolationCase{"TinyRatio", 0.013, {200}}, InterpolationCase{"NoOutputSamples", 1.3, {0, 0, 9}}),
    [](const ::testing::TestParamInfo<InterpolationCase>& info) { return std::string(info.param.name); });

}  // namespace
