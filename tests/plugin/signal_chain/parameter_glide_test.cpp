// The gain and mix glide against hand-worked ramps: a held value is used as it
// is, a change ramps linearly over the block or over the maximum length, and
// each block ends on its target.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plugin/parameter_glide.h"

namespace {

struct GlideCase {
  std::string name;
  int maxLength;
  std::vector<std::pair<float, int>> before;  // earlier blocks: target, samples
  float target;
  int samples;
  std::vector<float> expected;  // the last block, sample by sample
};

void PrintTo(const GlideCase& c, std::ostream* os) { *os << c.name; }

class Glide : public testing::TestWithParam<GlideCase> {};

TEST_P(Glide, LastBlockFollowsTheHandWorkedValues) {
  const auto& c = GetParam();
  ParameterGlide glide;
  glide.setMaxLength(c.maxLength);
  for (const auto& [target, samples] : c.before) glide.next(target, samples);
  const auto ramp = glide.next(c.target, c.samples);
  ASSERT_EQ(static_cast<int>(c.expected.size()), c.samples);
  for (int i = 0; i < c.samples; ++i) EXPECT_FLOAT_EQ(ramp.at(i), c.expected[static_cast<size_t>(i)]) << i;
  // Every block ends exactly on its target.
  EXPECT_EQ(ramp.at(c.samples - 1), c.target);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Glide,
    testing::Values(
        GlideCase{"FirstBlockTakesItsValue", 10, {}, 0.5f, 4, {0.5f, 0.5f, 0.5f, 0.5f}},
        GlideCase{"HeldValueStaysPut", 10, {{2.0f, 4}, {2.0f, 4}}, 2.0f, 4, {2.0f, 2.0f, 2.0f, 2.0f}},
        GlideCase{"ChangeRampsOverTheWholeShortBlock", 10, {{1.0f, 4}}, 2.0f, 4, {1.25f, 1.5f, 1.75f, 2.0f}},
        GlideCase{"ChangeRampsDownToo", 10, {{1.0f, 8}}, 0.0f, 5, {0.8f, 0.6f, 0.4f, 0.2f, 0.0f}},
        GlideCase{"LongBlockRampsOverTheMaximumThenHolds",
                  4,
                  {{0.0f, 16}},
                  1.0f,
                  8,
                  {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        GlideCase{"NextChangeStartsFromTheLastTarget", 10, {{0.0f, 2}, {1.0f, 2}}, 0.0f, 4, {0.75f, 0.5f, 0.25f, 0.0f}},
        GlideCase{"OneSampleBlockReachesTheTarget", 10, {{0.0f, 4}}, 1.0f, 1, {1.0f}},
        GlideCase{"EmptyBlockChangesNothing", 10, {{1.0f, 4}, {3.0f, 0}}, 2.0f, 2, {1.5f, 2.0f}},
        GlideCase{"NotFiniteValueIsTakenAsItIsAndLeftWithoutARamp", 10, {{1.0f, 4}, {kNan, 4}}, 2.0f, 2, {2.0f, 2.0f}}),
    [](const testing::TestParamInfo<GlideCase>& info) { return info.param.name; });

TEST(Glide, HeldValueIsReturnedBitForBit) {
  // A value that no sum of steps would reproduce exactly.
  const float value = 0.1f + 1e-7f;
  ParameterGlide glide;
  glide.setMaxLength(960);
  glide.next(value, 512);
  const auto ramp = glide.next(value, 512);
  EXPECT_TRUE(ramp.isSteady());
  for (int i = 0; i < 512; ++i) ASSERT_EQ(ramp.at(i), value) << i;
}

TEST(Glide, SnapTakesTheNextValueWithoutARamp) {
  ParameterGlide glide;
  glide.setMaxLength(10);
  glide.next(1.0f, 4);
  glide.snapOnNextBlock();
  const auto ramp = glide.next(3.0f, 4);
  EXPECT_TRUE(ramp.isSteady());
  EXPECT_EQ(ramp.at(0), 3.0f);
  // Changes after the snap ramp again.
  EXPECT_FALSE(glide.next(2.0f, 4).isSteady());
}

TEST(Glide, MaximumLengthIsAtLeastOneSample) {
  ParameterGlide glide;
  glide.setMaxLength(0);
  EXPECT_EQ(glide.getMaxLength(), 1);
  glide.next(0.0f, 4);
  const auto ramp = glide.next(1.0f, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ramp.at(i), 1.0f) << i;
}

}  // namespace
