/*
 * Checks Conv1D, Conv1x1 and RingBuffer against the float-free conv_reference. Weights are read
 * from a WeightCursor in a fixed order: taps per row and column within each group, then bias. The
 * shared weight count rule is kernel × out × in / groups, plus out when there is a bias. A signal
 * cut into blocks of any size up to the maximum must give the same output as one long reference
 * convolution. Conv1D keeps its history in a RingBuffer that rewinds its lookback columns to the
 * front. Inputs are rounded to float first so the layers and the reference see identical values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "conv_reference.h"
#include "engine/layers/conv1d.h"
#include "engine/layers/conv1x1.h"
#include "engine/layers/ring_buffer.h"
#include "engine/weight_cursor.h"
#include "tests/support/random_values.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using conv_reference::Signal;
using test_support::rounded_to_float;
using test_support::uniform_rows;
using test_support::uniform_values;

// Copies frames start to start + frames - 1 into a float matrix with channels as rows and frames
// as columns, the layout the layers take.
Eigen::MatrixXf block_of(const Signal& x, int start, int frames) {
  Eigen::MatrixXf m(x.size(), frames);
  for (std::size_t c = 0; c < x.size(); ++c)
    for (int t = 0; t < frames; ++t) m(c, t) = static_cast<float>(x[c][start + t]);
  return m;
}

struct ConvCase {
  int in, out, kernel_size, dilation, groups;
  bool bias;
  int max_frames;
};

class Conv1DAgainstReference : public ::testing::TestWithParam<ConvCase> {};

// Random block sizes up to the maximum over a signal many times longer than the
// history, so the ring rewinds several times, must match one long convolution.
TEST_P(Conv1DAgainstReference, BlocksOfAnySizeMatchOneLongConvolution) {
  const ConvCase c = GetParam();
  // The seed is derived from the shape, so each instantiation gets different data that is still
  // the same on every run.
  std::mt19937 rng(1234 + c.in * 7 + c.out * 13 + c.kernel_size * 17 + c.dilation * 19 + c.groups);
  const int frames = 700;
  // Weight count example: {4, 6, 3, 2, 2, bias} gives 3 × 6 × 4 / 2 + 6 = 42.
  const std::size_t count = static_cast<std::size_t>(c.kernel_size) * c.out * c.in / c.groups + (c.bias ? c.out : 0);
  const std::vector<float> weights = uniform_values(rng, count, 1.0f);
  const Signal x = rounded_to_float(uniform_rows(rng, c.in, frames));

  std::size_t position = 0;
  const auto ref_weights =
      conv_reference::read_weights(weights, position, c.in, c.out, c.kernel_size, c.groups, c.bias);
  // The reference reader consumes exactly count values, which confirms the size formula on the
  // reference side.
  ASSERT_EQ(position, count);
  const Signal expected = conv_reference::convolve(ref_weights, x, c.dilation);

  amp::Conv1D conv;
  amp::WeightCursor cursor(weights, "exhausted");
  conv.set_size_and_weights(c.in, c.out, c.kernel_size, c.dilation, c.bias, c.groups, cursor);
  EXPECT_TRUE(cursor.at_end());
  // A layer counts as depthwise only when groups, in and out are all equal.
  EXPECT_EQ(conv.is_depthwise(), c.groups == c.in && c.in == c.out);
  conv.set_max_buffer_size(c.max_frames);

  // Block sizes include 0, so empty blocks in the middle of the stream must leave the state
  // untouched.
  std::uniform_int_distribution<int> size(0, c.max_frames);
  int start = 0;
  while (start < frames) {
    const int n = std::min(size(rng), frames - start);
    // The input matrix always has at least one column. A zero-frame block is still passed, with n
    // = 0 telling the layer to process nothing.
    conv.process(block_of(x, start, std::max(n, 1)), n);
    for (int r = 0; r < c.out; ++r)
      for (int t = 0; t < n; ++t)
        ASSERT_NEAR(conv.get_output()(r, t), expected[r][start + t], 1e-4) << "row " << r << " frame " << start + t;
    start += n;
  }
}

// The dilation 0 case puts every tap on the same frame. The 600-frame case exercises large blocks.
INSTANTIATE_TEST_SUITE_P(Shapes, Conv1DAgainstReference,
                         ::testing::Values(ConvCase{1, 1, 1, 1, 1, true, 8},     // kernel 1: no lookback
                                           ConvCase{1, 1, 3, 2, 1, true, 5},     // depthwise, one channel
                                           ConvCase{3, 3, 3, 4, 3, false, 16},   // depthwise
                                           ConvCase{4, 6, 3, 2, 2, true, 11},    // grouped
                                           ConvCase{3, 5, 4, 3, 1, true, 32},    // dense
                                           ConvCase{2, 4, 2, 0, 1, true, 7},     // dilation 0
                                           ConvCase{8, 8, 2, 5, 4, true, 64},    // grouped, square
                                           ConvCase{16, 24, 3, 7, 1, true, 600}  // general product path
                                           ),
                         [](const ::testing::TestParamInfo<ConvCase>& info) {
                           const ConvCase& c = info.param;
                           return "in" + std::to_string(c.in) + "_out" + std::to_string(c.out) + "_kernel" +
                                  std::to_string(c.kernel_size) + "_dilation" + std::to_string(c.dilation) + "_groups" +
                                  std::to_string(c.groups) + (c.bias ? "_bias" : "_nobias") + "_blocks" +
                                  std::to_string(c.max_frames);
                         });

// The group check relies on the off-diagonal blocks being zero: each group's output rows read only
// that group's input columns.
TEST(Conv1D, GroupedWeightsAreBlockDiagonalAndReadInDocumentedOrder) {
  // in 4, out 6, groups 2, kernel 3, bias: 3 x 6 x 4 / 2 + 6 = 42 values.
  std::vector<float> weights(42);
  for (int i = 0; i < 42; ++i) weights[i] = static_cast<float>(i + 1);
  amp::Conv1D conv;
  amp::WeightCursor cursor(weights, "exhausted");
  conv.set_size_and_weights(4, 6, 3, 1, true, 2, cursor);
  EXPECT_TRUE(cursor.at_end());
  const auto& taps = conv.get_weights();
  ASSERT_EQ(taps.size(), 3u);
  // Row 0, column 0: values 1, 2, 3 for taps 0, 1, 2; row 0, column 1: 4, 5, 6.
  EXPECT_EQ(taps[0](0, 0), 1.0f);
  EXPECT_EQ(taps[2](0, 0), 3.0f);
  EXPECT_EQ(taps[0](0, 1), 4.0f);
  // Group 1 starts at row 3, column 2, after 3 rows x 2 columns x 3 taps = 18 values.
  EXPECT_EQ(taps[0](3, 2), 19.0f);
  EXPECT_EQ(taps[1](5, 3), 35.0f);  // local row 2, column 1, tap 1: 18 + 16 + 1
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(taps[k].block(0, 2, 3, 2).norm(), 0.0f);
    EXPECT_EQ(taps[k].block(3, 0, 3, 2).norm(), 0.0f);
  }
  EXPECT_EQ(conv.get_bias()(0), 37.0f);
  EXPECT_EQ(conv.get_bias()(5), 42.0f);
}

// Depthwise weights are read channel by channel. Channel 0's taps are 1, 2, 3, channel 1's taps
// are 4, 5, 6, and then the bias is 10, 20.
TEST(Conv1D, DepthwiseReadsAllTapsOfOneChannelFirst) {
  const std::vector<float> weights = {1, 2, 3, 4, 5, 6, 10, 20};
  amp::Conv1D conv;
  amp::WeightCursor cursor(weights, "exhausted");
  conv.set_size_and_weights(2, 2, 3, 1, true, 2, cursor);
  EXPECT_TRUE(cursor.at_end());
  ASSERT_TRUE(conv.is_depthwise());
  EXPECT_EQ(conv.get_depthwise_weights()[0](0), 1.0f);
  EXPECT_EQ(conv.get_depthwise_weights()[2](0), 3.0f);
  EXPECT_EQ(conv.get_depthwise_weights()[0](1), 4.0f);
  EXPECT_EQ(conv.get_bias()(1), 20.0f);
  EXPECT_EQ(conv.get_in_channels(), 2);
  EXPECT_EQ(conv.get_out_channels(), 2);
}

// The layer needs 2 × 1 × 3 = 6 values but gets 5. The cursor then throws with the text its owner
// gave it.
TEST(Conv1D, ShortWeightListFailsWithTheOwnersText) {
  const std::vector<float> weights(5, 1.0f);
  amp::Conv1D conv;
  amp::WeightCursor cursor(weights, "owner says: too few");
  EXPECT_THAT([&] { conv.set_size_and_weights(2, 1, 3, 1, false, 1, cursor); },
              ThrowsMessage<std::runtime_error>(StrEq("owner says: too few")));
}

struct SizeFailure {
  const char* name;
  int in, out, kernel_size, dilation, groups;
  const char* message;
};

class Conv1DSizeFailures : public ::testing::TestWithParam<SizeFailure> {};

// The argument order of set_size is (in, out, kernel, bias, dilation, groups), which differs from
// set_size_and_weights. A refused size must leave the earlier kernel 2 and 2 inputs in place.
TEST_P(Conv1DSizeFailures, RefusedWithMessageAndLayerUnchanged) {
  const SizeFailure f = GetParam();
  amp::Conv1D conv;
  conv.set_size(2, 2, 2, true, 1, 1);
  EXPECT_THAT([&] { conv.set_size(f.in, f.out, f.kernel_size, true, f.dilation, f.groups); },
              ThrowsMessage<std::runtime_error>(StrEq(f.message)));
  EXPECT_EQ(conv.get_kernel_size(), 2);
  EXPECT_EQ(conv.get_in_channels(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conv1DSizeFailures,
    ::testing::Values(SizeFailure{"inputs_not_divisible_by_groups", 4, 6, 3, 1, 3,
                                  "in_channels (4) must be divisible by numGroups (3)"},
                      SizeFailure{"outputs_not_divisible_by_groups", 4, 6, 3, 1, 4,
                                  "out_channels (6) must be divisible by numGroups (4)"},
                      SizeFailure{"zero_groups", 4, 6, 3, 1, 0, "numGroups (0) must be >= 1"},
                      SizeFailure{"negative_groups", 4, 6, 3, 1, -2, "numGroups (-2) must be >= 1"},
                      SizeFailure{"zero_kernel", 2, 2, 0, 1, 1, "Conv1D: kernel_size (0) must be >= 1"},
                      SizeFailure{"negative_dilation", 2, 2, 3, -1, 1, "Conv1D: dilation (-1) must be >= 0"},
                      SizeFailure{"negative_inputs", -2, 2, 3, 1, 1, "Conv1D: in_channels (-2) must not be negative"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conv1D, ImpulseThroughDilatedTapsAcrossRewinds) {
  // Taps 0, 1, 2 hold 1, 2, 3. An impulse at frame 0 shows tap 2 at frame 0,
  // tap 1 at frame 2 and tap 0 at frame 4, whatever the block size.
  const std::vector<float> weights = {1, 2, 3};
  for (int block : {1, 2, 3, 7}) {
    amp::Conv1D conv;
    amp::WeightCursor cursor(weights, "exhausted");
    conv.set_size_and_weights(1, 1, 3, 2, false, 1, cursor);
    conv.set_max_buffer_size(block);
    // Capacity is block + 8; run far past it so rewinds fall between the taps.
    std::vector<float> output;
    for (int start = 0; start < 40; start += block) {
      Eigen::MatrixXf in = Eigen::MatrixXf::Zero(1, block);
      if (start == 0) in(0, 0) = 1.0f;
      conv.process(in, block);
      for (int t = 0; t < block; ++t) output.push_back(conv.get_output()(0, t));
    }
    for (int t = 0; t < 40; ++t) {
      const float expected = t == 0 ? 3.0f : t == 2 ? 2.0f : t == 4 ? 1.0f : 0.0f;
      EXPECT_EQ(output[t], expected) << "block " << block << " frame " << t;
    }
  }
}

// Two taps of 1 over an all-ones input give 2 once a previous frame exists.
TEST(Conv1D, SetMaxBufferSizeClearsHistoryAndEmptyBlockChangesNothing) {
  const std::vector<float> weights = {1, 1};
  amp::Conv1D conv;
  amp::WeightCursor cursor(weights, "exhausted");
  conv.set_size_and_weights(1, 1, 2, 1, false, 1, cursor);
  conv.set_max_buffer_size(4);
  Eigen::MatrixXf ones = Eigen::MatrixXf::Ones(1, 4);
  conv.process(ones, 4);
  EXPECT_EQ(conv.get_output()(0, 3), 2.0f);

  // A zero-frame call must move neither the write position nor the output.
  const int position = conv.get_history().get_write_position();
  conv.process(ones, 0);
  EXPECT_EQ(conv.get_history().get_write_position(), position);
  EXPECT_EQ(conv.get_output()(0, 0), 1.0f);  // untouched

  // set_max_buffer_size clears the history, so the next frame sees only itself: 1 × 1 + 1 × 0 = 1.
  conv.set_max_buffer_size(4);
  conv.process(ones, 1);
  EXPECT_EQ(conv.get_output()(0, 0), 1.0f);  // the frame before reads as silence
}

// A 16-frame block against a maximum of 4 is skipped entirely; the write position does not move.
TEST(Conv1D, BlockLongerThanMaximumIsIgnoredNotWrittenPastTheBuffers) {
  const std::vector<float> weights = {1, 1};
  amp::Conv1D conv;
  amp::WeightCursor cursor(weights, "exhausted");
  conv.set_size_and_weights(1, 1, 2, 1, false, 1, cursor);
  conv.set_max_buffer_size(4);
  Eigen::MatrixXf big = Eigen::MatrixXf::Ones(1, 16);
  const int position = conv.get_history().get_write_position();
  conv.process(big, 16);
  EXPECT_EQ(conv.get_history().get_write_position(), position);
}

// With lookback 0 the capacity equals the block maximum, 4. After 4 frames are written and
// advanced, a rewind is due. A write then starts at 0 again, and with no advance the position
// stays there.
TEST(RingBuffer, KernelOneRewindOnlyResetsThePosition) {
  amp::RingBuffer ring;
  ring.set_lookback(0);
  ring.reset(1, 4);
  EXPECT_EQ(ring.capacity(), 4);
  EXPECT_EQ(ring.get_write_position(), 0);
  Eigen::MatrixXf block = Eigen::MatrixXf::Constant(1, 4, 2.0f);
  ring.write(block, 4);
  ring.advance(4);
  EXPECT_TRUE(ring.needs_rewind(1));
  ring.write(block, 3);
  EXPECT_EQ(ring.get_write_position(), 0);
}

// The capacity is the block maximum plus twice the lookback, and writing starts at the lookback.
// The rewind copies the last two written frames, 2 and 3, ahead of the new block, so a five-frame
// read shows 2 through 6.
TEST(RingBuffer, RewindMovesTheLookbackColumnsToTheFront) {
  amp::RingBuffer ring;
  ring.set_lookback(2);
  ring.reset(1, 3);  // capacity 3 + 4 = 7, write position 2
  EXPECT_EQ(ring.capacity(), 7);
  Eigen::MatrixXf block(1, 3);
  block << 1, 2, 3;
  ring.write(block, 3);
  ring.advance(3);  // position 5
  block << 4, 5, 6;
  ring.write(block, 3);  // 5 + 3 > 7: rewind first
  EXPECT_EQ(ring.get_write_position(), 2);
  const auto view = ring.read(5, 2);
  const float expected[] = {2, 3, 4, 5, 6};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(view(0, t), expected[t]);
}

// ---------------------------------------------------------------------------
// Conv1x1

struct PointwiseCase {
  int in, out, groups;
  bool bias;
};

class Conv1x1AgainstReference : public ::testing::TestWithParam<PointwiseCase> {};

// The input is a view of the lower rows of a taller matrix, so its column stride is larger than
// its row count. The filler value 100 would appear in the output if the layer read the wrong rows.
TEST_P(Conv1x1AgainstReference, MatchesReferenceOnAStridedView) {
  const PointwiseCase c = GetParam();
  std::mt19937 rng(99 + c.in * 3 + c.out * 5 + c.groups);
  const std::size_t count = static_cast<std::size_t>(c.out) * c.in / c.groups + (c.bias ? c.out : 0);
  const std::vector<float> weights = uniform_values(rng, count, 1.0f);
  const int frames = 9;
  const Signal x = rounded_to_float(uniform_rows(rng, c.in, frames));

  std::size_t position = 0;
  const auto ref_weights = conv_reference::read_weights(weights, position, c.in, c.out, 1, c.groups, c.bias);
  const Signal expected = conv_reference::convolve(ref_weights, x, 1);

  // The Conv1x1 constructor takes (in, out, bias, groups) and only sizes the layer. set_weights
  // then reads the values from the cursor.
  amp::Conv1x1 conv(c.in, c.out, c.bias, c.groups);
  amp::WeightCursor cursor(weights, "exhausted");
  conv.set_weights(cursor);
  EXPECT_TRUE(cursor.at_end());
  conv.set_max_buffer_size(16);

  // The input is the lower rows of a taller matrix: column stride > rows.
  Eigen::MatrixXf tall = Eigen::MatrixXf::Constant(c.in + 3, 16, 100.0f);
  tall.bottomRows(c.in).leftCols(frames) = block_of(x, 0, frames);
  conv.process(tall.bottomRows(c.in), frames);
  for (int r = 0; r < c.out; ++r)
    for (int t = 0; t < frames; ++t) EXPECT_NEAR(conv.get_output()(r, t), expected[r][t], 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Conv1x1AgainstReference,
                         ::testing::Values(PointwiseCase{1, 1, 1, true},   // depthwise, one channel
                                           PointwiseCase{3, 3, 3, true},   // depthwise
                                           PointwiseCase{4, 6, 2, false},  // grouped
                                           PointwiseCase{3, 5, 1, true},   // dense
                                           PointwiseCase{2, 2, 1, false}),
                         [](const ::testing::TestParamInfo<PointwiseCase>& info) {
                           const PointwiseCase& c = info.param;
                           return "in" + std::to_string(c.in) + "_out" + std::to_string(c.out) + "_groups" +
                                  std::to_string(c.groups) + (c.bias ? "_bias" : "_nobias");
                         });

// The cursor is given one value more than needed, so exactly one remaining proves the layer read
// out × in / groups values plus out for the bias. For example, {4, 6, 2, bias} reads 12 + 6 = 18.
TEST(Conv1x1, WeightCountsAndBiasFlag) {
  struct Case {
    int in, out, groups;
    bool bias;
    std::size_t expected;
  } cases[] = {{4, 6, 2, true, 18}, {4, 6, 2, false, 12}, {3, 3, 3, true, 6}, {3, 3, 3, false, 3}, {2, 5, 1, true, 15}};
  for (const Case& c : cases) {
    const std::vector<float> weights(c.expected + 1, 0.5f);
    amp::Conv1x1 conv(c.in, c.out, c.bias, c.groups);
    amp::WeightCursor cursor(weights, "exhausted");
    conv.set_weights(cursor);
    EXPECT_EQ(cursor.remaining(), 1u) << c.in << "x" << c.out << "/" << c.groups;
  }
}

// Conv1x1 validates its sizes in the constructor, with the same group messages as Conv1D and its
// own prefix for negative channel counts.
TEST(Conv1x1, SizeFailures) {
  struct Case {
    int in, out, groups;
    const char* message;
  } cases[] = {{4, 6, 3, "in_channels (4) must be divisible by numGroups (3)"},
               {4, 6, 4, "out_channels (6) must be divisible by numGroups (4)"},
               {4, 6, 0, "numGroups (0) must be >= 1"},
               {2, -2, 1, "Conv1x1: out_channels (-2) must not be negative"}};
  for (const Case& c : cases) {
    EXPECT_THAT([&] { amp::Conv1x1 conv(c.in, c.out, true, c.groups); },
                ThrowsMessage<std::runtime_error>(StrEq(c.message)));
  }
}

}  // namespace
