// The fixed-shape fast WaveNet against a double-precision forward pass written
// from its formulas, plus its weight-count, sizing and block rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/wavenet/a2_fast_kernel_set.h"
#include "engine/wavenet/a2_fast_shape.h"
#include "tests/support/a2_fixture.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using a2_test::WeightLayout;

std::unique_ptr<amp::DSP> make_fast_model(int channels, std::vector<float> weights) {
  auto config = amp::wavenet::a2_fast::create_a2_fast_config(a2_test::a2_config(channels), 48000.0);
  return config->create(std::move(weights), 48000.0);
}

std::string construction_error(int channels, int weight_count) {
  try {
    make_fast_model(channels, std::vector<float>(static_cast<std::size_t>(weight_count), 0.1f));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Every case runs once per compiled form of the kernels (the x86-64 baseline,
// AVX2 with FMA and AVX-512; a form the processor lacks falls back to the
// widest it has) and channel count.
struct Variant {
  int channels;
  amp::wavenet::a2_fast::KernelSet kernels;
};

std::ostream& operator<<(std::ostream& os, const Variant& v) {
  using amp::wavenet::a2_fast::KernelSet;
  return os << "C" << v.channels
            << (v.kernels == KernelSet::baseline   ? "_baseline"
                : v.kernels == KernelSet::avx2_fma ? "_avx2"
                                                   : "_avx512");
}

class FastModelPerChannels : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(GetParam().kernels); }
  void TearDown() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(std::nullopt); }
  int channels() const { return GetParam().channels; }
};

TEST_P(FastModelPerChannels, WeightCountMustBeExact) {
  const int c = channels();
  const int expected = c == 3 ? 1871 : 12146;
  ASSERT_EQ(a2_test::weight_count(c), expected);
  EXPECT_NO_THROW(make_fast_model(c, std::vector<float>(static_cast<std::size_t>(expected), 0.1f)));
  EXPECT_EQ(construction_error(c, expected - 1), "A2FastModel: weight stream exhausted");
  EXPECT_EQ(construction_error(c, 0), "A2FastModel: weight stream exhausted");
  EXPECT_EQ(construction_error(c, expected + 1), "A2FastModel: weight stream has 1 trailing bytes");
  EXPECT_EQ(construction_error(c, expected + 250), "A2FastModel: weight stream has 250 trailing bytes");
}

TEST_P(FastModelPerChannels, PrewarmCountIsTheReceptiveField) {
  auto model = make_fast_model(channels(), a2_test::random_weights(channels(), 1));
  EXPECT_EQ(model->prewarm_samples(), 6347);
}

// Block sizes chosen so that, with a maximum of 2048 (every ring 4096 frames),
// blocks straddle every ring's end many times, in odd positions and with the
// register tile cut anywhere.
TEST_P(FastModelPerChannels, MatchesDoublePrecisionReferenceAcrossRingWraps) {
  const int c = channels();
  for (unsigned seed : {11u, 12u}) {
    const std::vector<float> weights = a2_test::random_weights(c, seed);
    const std::vector<double> input = a2_test::test_signal(30000, seed);
    const std::vector<double> reference = a2_test::reference_forward(c, weights, input);
    ASSERT_GT(a2_test::rms(reference), 1e-3);

    auto model = make_fast_model(c, weights);
    model->set_max_buffer_size(2048);
    const std::vector<double> output = a2_test::run_in_blocks(*model, input, {2048, 1, 37, 2047, 500, 16, 17, 1999});
    EXPECT_LT(a2_test::relative_max_error(output, reference), 2e-5) << "seed " << seed;
  }
}

// A fresh model without any announced size takes the first block's length
// (one block of everything) and still computes the same function.
TEST_P(FastModelPerChannels, FirstBlockSizesAnUnsizedModel) {
  const int c = channels();
  const std::vector<float> weights = a2_test::random_weights(c, 5);
  const std::vector<double> input = a2_test::test_signal(9000, 5);
  auto model = make_fast_model(c, weights);
  EXPECT_EQ(model->get_max_buffer_size(), 0);
  const std::vector<double> output = a2_test::run_in_blocks(*model, input, {9000});
  EXPECT_EQ(model->get_max_buffer_size(), 9000);
  EXPECT_LT(a2_test::relative_max_error(output, a2_test::reference_forward(c, weights, input)), 2e-5);
}

TEST_P(FastModelPerChannels, ShortBlocksMatchTheReference) {
  const int c = channels();
  const std::vector<float> weights = a2_test::random_weights(c, 8);
  const std::vector<double> input = a2_test::test_signal(3000, 8);
  auto model = make_fast_model(c, weights);
  model->set_max_buffer_size(40);
  const std::vector<double> output = a2_test::run_in_blocks(*model, input, {1, 2, 3, 5, 8, 13, 24, 25, 31, 32, 33, 40});
  EXPECT_LT(a2_test::relative_max_error(output, a2_test::reference_forward(c, weights, input)), 2e-5);
}

// Every frame goes through the same arithmetic however the blocks fall: cut
// into host-sized blocks, into the chunks a 44.1 kHz host hands over, or into
// odd sizes that leave each block at another offset within a cache line (and
// wrap every ring), the output is the same to the last bit.
TEST_P(FastModelPerChannels, HowTheInputIsCutIntoBlocksChangesNoBit) {
  const int c = channels();
  const std::vector<float> weights = a2_test::random_weights(c, 31);
  const std::vector<double> input = a2_test::test_signal(7000, 31);
  std::vector<std::vector<double>> outputs;
  for (const std::vector<int>& blocks : {std::vector<int>{256}, std::vector<int>{279, 279, 278},
                                         std::vector<int>{1, 15, 16, 17, 31, 33, 47, 64, 65, 200}}) {
    auto model = make_fast_model(c, weights);
    model->set_max_buffer_size(512);
    outputs.push_back(a2_test::run_in_blocks(*model, input, blocks));
  }
  ASSERT_GT(a2_test::rms(outputs[0]), 1e-3);
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastModelPerChannels,
                         ::testing::Values(Variant{3, amp::wavenet::a2_fast::KernelSet::baseline},
                                           Variant{8, amp::wavenet::a2_fast::KernelSet::baseline},
                                           Variant{3, amp::wavenet::a2_fast::KernelSet::avx2_fma},
                                           Variant{8, amp::wavenet::a2_fast::KernelSet::avx2_fma},
                                           Variant{3, amp::wavenet::a2_fast::KernelSet::avx512},
                                           Variant{8, amp::wavenet::a2_fast::KernelSet::avx512}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           std::ostringstream name;
                           name << info.param;
                           return name.str();
                         });

// Fixtures that let the signal through exactly one weight: the input enters
// one residual channel, one tap (or one head tap) passes it on, every other
// weight is zero and the head reads one channel at its newest tap. The output
// is the impulse delayed by exactly that tap's delay; a negative impulse shows
// the LeakyReLU slope.
struct SingleTapCase {
  const char* name;
  int channels;
  int layer;  // -1: the path goes through the head tap only
  int output_channel;
  int input_channel;
  int tap;
  int expected_delay;
};

class SingleTap : public ::testing::TestWithParam<SingleTapCase> {};

TEST_P(SingleTap, ImpulseLeavesAfterExactlyThatTapsDelay) {
  const SingleTapCase& p = GetParam();
  const WeightLayout layout(p.channels);
  std::vector<float> weights(static_cast<std::size_t>(layout.total()), 0.0f);
  weights[layout.rechannel(p.input_channel)] = 1.0f;
  weights[layout.head_scale()] = 2.0f;
  if (p.layer >= 0) {
    weights[layout.tap(p.layer, p.output_channel, p.input_channel, p.tap)] = 1.0f;
    weights[layout.head(p.output_channel, a2_test::kHeadTaps - 1)] = 1.0f;
  } else {
    // No layer passes anything, but the head accumulator only sees layer
    // activations, so feed it through layer 0's mixin.
    weights[layout.mixin(0, p.output_channel)] = 1.0f;
    weights[layout.head(p.output_channel, p.tap)] = 1.0f;
  }
  auto model = make_fast_model(p.channels, weights);
  model->set_max_buffer_size(64);
  std::vector<double> input(600, 0.0);
  input[3] = 0.5;
  input[400] = -0.25;
  const std::vector<double> output = a2_test::run_in_blocks(*model, input, {64, 5, 33});
  for (std::size_t t = 0; t < output.size(); ++t) {
    double expected = 0.0;
    if (t == 3u + static_cast<unsigned>(p.expected_delay)) expected = 2.0 * 0.5;
    if (t == 400u + static_cast<unsigned>(p.expected_delay)) expected = 2.0 * -0.25 * 0.01;
    ASSERT_NEAR(output[t], expected, 1e-7) << p.name << " frame " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Taps, SingleTap,
                         ::testing::Values(SingleTapCase{"dilation13_first_tap", 3, 15, 0, 0, 0, 182},
                                           SingleTapCase{"dilation13_middle_tap", 3, 15, 2, 1, 9, 65},
                                           SingleTapCase{"dilation13_last_tap", 3, 15, 1, 2, 14, 0},
                                           SingleTapCase{"kernel15_dilation1_first_tap", 3, 14, 1, 0, 0, 14},
                                           SingleTapCase{"dilation239_first_tap", 3, 22, 2, 2, 0, 1195},
                                           SingleTapCase{"dilation101_second_tap", 8, 12, 7, 3, 1, 404},
                                           SingleTapCase{"dilation13_tap3_eight_channels", 8, 15, 5, 6, 3, 143},
                                           SingleTapCase{"head_oldest_tap", 3, -1, 1, 1, 0, 15},
                                           SingleTapCase{"head_tap7", 8, -1, 6, 6, 7, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Output of an impulse that goes through layer `a`'s 1x1 from one channel
// into another and is then picked up by layer `b`'s tap: both the 1x1 order
// (output, input) and the residual hand-over between layers are pinned.
TEST(FastModelFixtures, LayerOneByOneFeedsLaterLayers) {
  const WeightLayout layout(3);
  std::vector<float> weights(static_cast<std::size_t>(layout.total()), 0.0f);
  weights[layout.rechannel(0)] = 1.0f;
  weights[layout.tap(3, 1, 0, 5)] = 1.0f;    // layer 3, current frame, channel 0 -> 1
  weights[layout.layer1x1(3, 2, 1)] = 1.0f;  // layer 3 1x1: channel 1 -> residual 2
  weights[layout.tap(15, 0, 2, 13)] = 1.0f;  // layer 15, 13 frames back, channel 2 -> 0
  weights[layout.layer1x1(3, 1, 1)] = 0.0f;
  weights[layout.head(0, 15)] = 1.0f;
  weights[layout.head_scale()] = 1.0f;
  auto model = make_fast_model(3, weights);
  std::vector<double> input(100, 0.0);
  input[10] = 1.0;
  const std::vector<double> output = a2_test::run_in_blocks(*model, input, {100});
  for (std::size_t t = 0; t < output.size(); ++t) EXPECT_NEAR(output[t], t == 23 ? 1.0 : 0.0, 1e-7) << t;
}

TEST(FastModelFixtures, BiasesAndScaleAddUp) {
  const WeightLayout layout(3);
  std::vector<float> weights(static_cast<std::size_t>(layout.total()), 0.0f);
  weights[layout.conv_bias(7, 1)] = 0.5f;       // a constant activation of 0.5 in channel 1
  weights[layout.layer1x1_bias(7, 0)] = -4.0f;  // residual 0 becomes -4 from layer 8 on
  weights[layout.tap(8, 2, 0, 5)] = 1.0f;       // layer 8: -4 into channel 2, LeakyReLU -> -0.04
  weights[layout.head(1, 0)] = 2.0f;
  weights[layout.head(2, 15)] = 1.0f;
  weights[layout.head_bias()] = 0.25f;
  weights[layout.head_scale()] = 3.0f;
  auto model = make_fast_model(3, weights);
  model->set_max_buffer_size(32);
  const std::vector<double> output = a2_test::run_in_blocks(*model, std::vector<double>(64, 0.0), {32});
  // From frame 15 on every head tap sees the constant accumulator.
  EXPECT_NEAR(output[40], 3.0 * (0.25 + 2.0 * 0.5 - 0.04), 1e-6);
  // At frame 0 the oldest head tap still reads history from before the start.
  EXPECT_NEAR(output[0], 3.0 * (0.25 - 0.04), 1e-6);
}

class FastModelBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    weights = a2_test::random_weights(3, 21);
    input = a2_test::test_signal(5000, 21);
  }
  std::vector<float> weights;
  std::vector<double> input;
};

TEST_F(FastModelBehaviour, LastWeightScalesTheOutput) {
  auto model = make_fast_model(3, weights);
  std::vector<float> doubled = weights;
  doubled.back() *= 2.0f;
  auto scaled = make_fast_model(3, doubled);
  model->set_max_buffer_size(512);
  scaled->set_max_buffer_size(512);
  const auto a = a2_test::run_in_blocks(*model, input, {512});
  const auto b = a2_test::run_in_blocks(*scaled, input, {512});
  for (std::size_t t = 0; t < a.size(); ++t) ASSERT_NEAR(b[t], 2.0 * a[t], 1e-6 * (1.0 + std::fabs(a[t])));
}

TEST_F(FastModelBehaviour, PrewarmSettlesToAConstantOutputForSilence) {
  auto model = make_fast_model(3, weights);
  model->set_max_buffer_size(6347);
  std::vector<double> silence(6347, 0.0);
  double* ptr = silence.data();
  model->process(&ptr, &ptr, 6347);
  std::vector<double> after(300, 0.0);
  double* out = after.data();
  model->process(&out, &out, 300);
  ASSERT_NE(after[0], 0.0);
  for (double v : after) ASSERT_EQ(v, after[0]);
  EXPECT_EQ(after[0], silence.back());

  // prewarm itself: no size yet, so 4096-frame blocks until 6347 have passed.
  auto prewarmed = make_fast_model(3, weights);
  prewarmed->prewarm();
  EXPECT_EQ(prewarmed->get_max_buffer_size(), 4096);
  std::vector<double> settled(100, 0.0);
  double* p = settled.data();
  prewarmed->process(&p, &p, 100);
  for (double v : settled) ASSERT_EQ(v, after[0]);
}

TEST_F(FastModelBehaviour, EmptyBlockChangesNothing) {
  auto a = make_fast_model(3, weights);
  auto b = make_fast_model(3, weights);
  a->set_max_buffer_size(256);
  b->set_max_buffer_size(256);
  const auto first = a2_test::run_in_blocks(*a, std::vector<double>(input.begin(), input.begin() + 1000), {256});
  a2_test::run_in_blocks(*b, std::vector<double>(input.begin(), input.begin() + 1000), {256});
  double sentinel_in = 7.0;
  double sentinel_out = 9.0;
  double* in_ptr = &sentinel_in;
  double* out_ptr = &sentinel_out;
  a->process(&in_ptr, &out_ptr, 0);
  EXPECT_EQ(sentinel_out, 9.0);
  EXPECT_EQ(a->get_max_buffer_size(), 256);
  const std::vector<double> rest(input.begin() + 1000, input.end());
  EXPECT_EQ(a2_test::run_in_blocks(*a, rest, {256}), a2_test::run_in_blocks(*b, rest, {256}));
}

TEST_F(FastModelBehaviour, OversizeBlockStartsFromSilentHistory) {
  auto model = make_fast_model(3, weights);
  model->set_max_buffer_size(128);
  a2_test::run_in_blocks(*model, std::vector<double>(input.begin(), input.begin() + 2000), {128});
  const std::vector<double> block(input.begin() + 2000, input.begin() + 2129);  // 129 frames
  const auto output = a2_test::run_in_blocks(*model, block, {129});
  EXPECT_EQ(model->get_max_buffer_size(), 129);
  const auto fresh = a2_test::reference_forward(3, weights, block);
  EXPECT_LT(a2_test::relative_max_error(output, fresh), 2e-5);
}

TEST_F(FastModelBehaviour, ResizingToTheSameSizeClearsHistory) {
  auto model = make_fast_model(3, weights);
  model->set_max_buffer_size(256);
  a2_test::run_in_blocks(*model, std::vector<double>(input.begin(), input.begin() + 3000), {256});
  model->set_max_buffer_size(256);
  const std::vector<double> rest(input.begin() + 3000, input.end());
  const auto output = a2_test::run_in_blocks(*model, rest, {256});
  EXPECT_LT(a2_test::relative_max_error(output, a2_test::reference_forward(3, weights, rest)), 2e-5);
}

TEST_F(FastModelBehaviour, InPlaceEqualsSeparateBuffers) {
  auto a = make_fast_model(3, weights);
  auto b = make_fast_model(3, weights);
  a->set_max_buffer_size(1000);
  b->set_max_buffer_size(1000);
  std::vector<double> in_place(input.begin(), input.begin() + 1000);
  std::vector<double> separate_in = in_place;
  std::vector<double> separate_out(1000, 0.0);
  double* p = in_place.data();
  a->process(&p, &p, 1000);
  double* i = separate_in.data();
  double* o = separate_out.data();
  b->process(&i, &o, 1000);
  EXPECT_EQ(in_place, separate_out);
}

TEST_F(FastModelBehaviour, OnlyChannelZeroIsTouched) {
  auto model = make_fast_model(3, weights);
  model->set_max_buffer_size(64);
  std::vector<double> in0(input.begin(), input.begin() + 64);
  std::vector<double> in1(64, 123.0);
  std::vector<double> out0(64, 0.0);
  std::vector<double> out1(64, -5.0);
  double* inputs[2] = {in0.data(), in1.data()};
  double* outputs[2] = {out0.data(), out1.data()};
  model->process(inputs, outputs, 64);
  EXPECT_EQ(in1, std::vector<double>(64, 123.0));
  EXPECT_EQ(out1, std::vector<double>(64, -5.0));
  const auto reference = a2_test::reference_forward(3, weights, in0);
  EXPECT_LT(a2_test::relative_max_error(out0, reference), 2e-5);
}

TEST_F(FastModelBehaviour, NaNInputGivesNaNOutputAtThatFrame) {
  auto model = make_fast_model(3, weights);
  std::vector<double> block(input.begin(), input.begin() + 32);
  block[20] = std::numeric_limits<double>::quiet_NaN();
  double* p = block.data();
  model->process(&p, &p, 32);
  EXPECT_FALSE(std::isnan(block[19]));
  EXPECT_TRUE(std::isnan(block[20]));
}

TEST(FastModelConfig, RefusesADocumentOfAnotherShape) {
  nlohmann::json config = a2_test::a2_config(3);
  config["layers"][0]["channels"] = 4;
  EXPECT_THAT([&] { return amp::wavenet::a2_fast::create_a2_fast_config(config, 48000.0); },
              ThrowsMessage<std::runtime_error>(StrEq("create_a2_fast_config: config does not match A2 shape")));
}

}  // namespace
