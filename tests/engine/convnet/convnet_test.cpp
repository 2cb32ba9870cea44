// The ConvNet model against a plain double-precision reference, its weight
// layout, block handling and refusals of malformed documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/convnet/convnet.h"
#include "engine/model_document.h"
#include "tests/support/random_values.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using nlohmann::json;
using test_support::uniform_rows;
using Signal = std::vector<std::vector<double>>;  // channel x frame

// Tests the ConvNet model against a double-precision reference of the same computation. A `Shape`
// becomes a model document through `convnet_config` and `convnet_document`, and `random_weights`
// fills it with seeded values laid out in the order that `weight_count` and `reference` walk.
// `run` feeds the model block by block, into separate or aliased output buffers, and `max_error`
// compares the result with the reference. Further tests cover block-size independence, `reset`, a
// hand-traced batchnorm block, and a table of malformed configurations that must be refused with
// exact messages.
struct Shape {
  int channels;
  std::vector<int> dilations;
  bool batchnorm;
  std::string activation;
  int groups, in, out;
};

json convnet_config(const Shape& s) {
  return {{"channels", s.channels},     {"dilations", s.dilations}, {"batchnorm", s.batchnorm},
          {"activation", s.activation}, {"groups", s.groups},       {"in_channels", s.in},
          {"out_channels", s.out}};
}

json convnet_document(const Shape& s, const std::vector<float>& weights) {
  return {{"version", "0.5.0"},
          {"architecture", "ConvNet"},
          {"config", convnet_config(s)},
          {"weights", weights},
          {"sample_rate", 48000}};
}

// Each block holds 2 taps x channels x in/groups convolution weights, then either one bias per
// channel or, with batchnorm, mean, variance, weight and bias per channel plus one eps. The head
// adds out x channels weights and out biases. Example: channels 8, dilations {1,2,4}, in 1 gives
// 24 + 136 + 136 + 9 = 305 without batchnorm and 49 + 161 + 161 + 9 = 380 with it.
size_t weight_count(const Shape& s) {
  size_t count = 0;
  for (size_t i = 0; i < s.dilations.size(); ++i) {
    const size_t in = i == 0 ? s.in : s.channels;
    count += 2 * s.channels * in / s.groups + (s.batchnorm ? 4 * s.channels + 1 : s.channels);
  }
  return count + s.out * s.channels + s.out;
}

// Walks the same layout as `weight_count`, skipping each block's convolution weights to reach its
// batchnorm values. The random values stay unchanged everywhere else.
std::vector<float> random_weights(const Shape& s, unsigned seed) {
  std::vector<float> w = test_support::uniform_values(seed, weight_count(s), 0.7f);
  if (s.batchnorm) {
    // Variances and eps must be positive: rewrite them in place.
    size_t pos = 0;
    for (size_t i = 0; i < s.dilations.size(); ++i) {
      const size_t in = i == 0 ? s.in : s.channels;
      pos += 2 * s.channels * in / s.groups;
      // Variances sit one channel-count past the means, and taking 0.5 plus the absolute value
      // keeps each one at least 0.5.
      for (int c = 0; c < s.channels; ++c) w[pos + s.channels + c] = 0.5f + std::abs(w[pos + s.channels + c]);
      // Eps is the value just after the four per-channel vectors.
      w[pos + 4 * s.channels] = 1e-3f;
      pos += 4 * s.channels + 1;
    }
  }
  return w;
}

// An unknown name fails the test but returns the value unchanged, so the comparison still runs.
double activate(const std::string& name, double v) {
  if (name == "Tanh") return std::tanh(v);
  if (name == "ReLU") return v > 0 ? v : 0.0;
  if (name == "Sigmoid") return 1.0 / (1.0 + std::exp(-v));
  ADD_FAILURE() << name;
  return v;
}

// Whole-signal reference in double: each block is a two-tap causal dilated
// convolution (grouped, tap 0 reaching d frames back), optional batch norm
// from its running statistics, activation; then a dense head.
Signal reference(const Shape& s, const std::vector<float>& w, const Signal& x) {
  size_t pos = 0;
  const size_t T = x[0].size();
  Signal u(s.in, std::vector<double>(T));
  for (int c = 0; c < s.in; ++c)
    for (size_t t = 0; t < T; ++t) u[c][t] = static_cast<float>(x[c][t]);
  for (size_t b = 0; b < s.dilations.size(); ++b) {
    const int in = b == 0 ? s.in : s.channels;
    const int out = s.channels;
    const int d = s.dilations[b];
    const int gi = in / s.groups, go = out / s.groups;
    std::vector<std::vector<std::vector<double>>> W(
        2, std::vector<std::vector<double>>(out, std::vector<double>(in, 0.0)));
    // Weights are read group by group, then output row within the group, then input column, with
    // the tap fastest. Only the diagonal group blocks of W are filled; the rest stay zero.
    for (int g = 0; g < s.groups; ++g)
      for (int r = 0; r < go; ++r)
        for (int j = 0; j < gi; ++j)
          for (int k = 0; k < 2; ++k) W[k][g * go + r][g * gi + j] = w.at(pos++);
    std::vector<double> bias(out, 0.0), scale(out, 1.0), offset(out, 0.0);
    // Without batchnorm each channel has a plain bias. With batchnorm there is no convolution
    // bias, and the running statistics are folded into one scale and offset per channel.
    if (!s.batchnorm) {
      for (int o = 0; o < out; ++o) bias[o] = w.at(pos++);
    } else {
      std::vector<double> mean(out), var(out), gamma(out), beta(out);
      for (auto* v : {&mean, &var, &gamma, &beta})
        for (int o = 0; o < out; ++o) (*v)[o] = w.at(pos++);
      const double eps = w.at(pos++);
      for (int o = 0; o < out; ++o) {
        // y = gamma (x - mean) / sqrt(var + eps) + beta, rewritten as x * scale + offset.
        scale[o] = gamma[o] / std::sqrt(var[o] + eps);
        offset[o] = beta[o] - mean[o] * scale[o];
      }
    }
    Signal y(out, std::vector<double>(T));
    for (int o = 0; o < out; ++o)
      for (size_t t = 0; t < T; ++t) {
        double sum = bias[o];
        for (int j = 0; j < in; ++j) {
          sum += W[1][o][j] * u[j][t];
          // W[1] multiplies the current frame and W[0] the frame d back. Frames before the start
          // count as silence, and with d = 0 both taps read the current frame.
          if (t >= static_cast<size_t>(d)) sum += W[0][o][j] * u[j][t - d];
        }
        y[o][t] = activate(s.activation, sum * scale[o] + offset[o]);
      }
    u = y;
  }
  Signal result(s.out, std::vector<double>(T));
  std::vector<std::vector<double>> head(s.out, std::vector<double>(s.channels));
  for (int o = 0; o < s.out; ++o)
    for (int c = 0; c < s.channels; ++c) head[o][c] = w.at(pos++);
  for (int o = 0; o < s.out; ++o) {
    const double b = w.at(pos++);
    for (size_t t = 0; t < T; ++t) {
      double sum = b;
      for (int c = 0; c < s.channels; ++c) sum += head[o][c] * u[c][t];
      result[o][t] = sum;
    }
  }
  // Confirms that the reference consumed exactly the whole weight list, so its layout matches
  // `weight_count`.
  EXPECT_EQ(pos, w.size());
  return result;
}

// Block lengths cycle through `blocks`, and the last block is cut to the frames that remain. For
// example, {1000, 37} over 3000 frames gives 1000, 37, 1000, 37, 926.
Signal run(amp::DSP& model, const Signal& x, const std::vector<int>& blocks, bool in_place) {
  // Works on a copy, so in-place runs never change the caller's signal.
  Signal in = x;
  Signal out(model.get_out_channels(), std::vector<double>(x[0].size()));
  std::vector<double*> ip(in.size()), op(out.size());
  size_t start = 0;
  for (size_t b = 0; start < x[0].size(); ++b) {
    const int n = static_cast<int>(std::min<size_t>(blocks[b % blocks.size()], x[0].size() - start));
    for (size_t c = 0; c < in.size(); ++c) ip[c] = in[c].data() + start;
    // In place, each output pointer aliases the input row of the same index, and the function
    // returns those rows.
    for (size_t c = 0; c < out.size(); ++c) op[c] = in_place ? in[c].data() + start : out[c].data() + start;
    model.process(ip.data(), op.data(), n);
    start += n;
  }
  return in_place ? in : out;
}

double max_error(const Signal& a, const Signal& b) {
  double worst = 0.0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t t = 0; t < a[c].size(); ++t) worst = std::max(worst, std::abs(a[c][t] - b[c][t]));
  return worst;
}

// Both shapes have the same dilations, so batchnorm must not change the prewarm length or the
// receptive field.
TEST(ConvNet, WeightCountsPrewarmAndReceptiveFieldOfTheDocumentedShape) {
  const Shape plain{8, {1, 2, 4}, false, "Tanh", 1, 1, 1};
  const Shape normed{8, {1, 2, 4}, true, "Tanh", 1, 1, 1};
  EXPECT_EQ(weight_count(plain), 305u);
  EXPECT_EQ(weight_count(normed), 380u);
  for (const Shape& s : {plain, normed}) {
    auto model = amp::create_dsp(convnet_document(s, random_weights(s, 1)), std::nullopt);
    EXPECT_EQ(model->prewarm_samples(), 8);
    EXPECT_EQ(dynamic_cast<amp::Buffer&>(*model).get_receptive_field(), 4);
  }
}

// `blocks` is the cycle that `run` uses, and `max_frames` is announced through
// `set_max_buffer_size` before processing.
struct ReferenceCase {
  const char* name;
  Shape shape;
  std::vector<int> blocks;
  int max_frames;
};

class ConvNetAgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ConvNetAgainstReference, MatchesSeparateAndInPlace) {
  const ReferenceCase& c = GetParam();
  const auto w = random_weights(c.shape, 7);
  const Signal x = uniform_rows(8, c.shape.in, 3000);
  const Signal expected = reference(c.shape, w, x);
  for (const bool in_place : {false, true}) {
    // Aliasing outputs onto inputs only makes sense when both channel counts match.
    if (in_place && c.shape.in != c.shape.out) continue;
    auto model = amp::create_dsp(convnet_document(c.shape, w), std::nullopt);
    model->set_max_buffer_size(c.max_frames);
    EXPECT_LT(max_error(run(*model, x, c.blocks, in_place), expected), 1e-4) << "in place " << in_place;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvNetAgainstReference,
    ::testing::Values(ReferenceCase{"tanh_one_channel_in", {3, {1, 2, 4}, false, "Tanh", 1, 1, 1}, {3000}, 4096},
                      ReferenceCase{"batchnorm_grouped", {4, {2, 1, 8}, true, "ReLU", 2, 2, 2}, {1, 7, 64, 100}, 128},
                      ReferenceCase{"depthwise", {2, {3, 5}, false, "Sigmoid", 2, 2, 1}, {17}, 17},
                      ReferenceCase{"zero_dilation", {3, {0, 1}, false, "Tanh", 1, 1, 1}, {5}, 8},
                      // Blocks far longer than the announced maximum are sliced.
                      ReferenceCase{"sliced", {4, {1, 16}, true, "Tanh", 1, 1, 1}, {1000, 37}, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// The single 20000-frame block is the expected output. Smaller and irregular blocks under a
// 128-frame maximum must agree to 1e-6, a tighter bound than against the double reference because
// both sides use the same float engine.
TEST(ConvNet, BlockSizesGiveTheSameOutputAcrossRewinds) {
  const Shape s{4, {1, 2, 4, 8}, true, "Tanh", 1, 1, 1};
  const auto w = random_weights(s, 9);
  const Signal x = uniform_rows(10, 1, 20000);
  auto whole = amp::create_dsp(convnet_document(s, w), std::nullopt);
  whole->set_max_buffer_size(20000);
  const Signal expected = run(*whole, x, {20000}, false);
  for (const std::vector<int>& blocks : {std::vector<int>{1}, {64}, {5, 100, 31}}) {
    auto model = amp::create_dsp(convnet_document(s, w), std::nullopt);
    model->set_max_buffer_size(128);
    EXPECT_LT(max_error(run(*model, x, blocks, false), expected), 1e-6);
  }
}

// After `reset` the used model must give bit-identical output to a fresh model, so no history from
// signal a may survive.
TEST(ConvNet, ResetMakesTheBlocksSeeSilenceAsTheirPast) {
  const Shape s{3, {1, 4}, false, "Tanh", 1, 1, 1};
  const auto w = random_weights(s, 11);
  const Signal a = uniform_rows(12, 1, 300), b = uniform_rows(13, 1, 300);
  auto used = amp::create_dsp(convnet_document(s, w), false);
  used->reset(48000.0, 64);
  run(*used, a, {64}, false);
  used->reset(48000.0, 64);
  auto fresh = amp::create_dsp(convnet_document(s, w), false);
  fresh->reset(48000.0, 64);
  EXPECT_EQ(run(*used, b, {64}, false), run(*fresh, b, {64}, false));
}

TEST(ConvNet, BatchnormBlocksHaveNoConvolutionBiasAndEpsComesLast) {
  const Shape s{1, {1}, true, "ReLU", 1, 1, 1};
  // conv taps {0, 1}; mean 0.5, var 3.99, weight 2, bias 0.25, eps 0.01; head 1, 0.
  const std::vector<float> w = {0.0f, 1.0f, 0.5f, 3.99f, 2.0f, 0.25f, 0.01f, 1.0f, 0.0f};
  auto model = amp::create_dsp(convnet_document(s, w), std::nullopt);
  const Signal y = run(*model, {{2.0, -3.0}}, {2}, false);
  // scale = 2 / sqrt(4) = 1, offset = 0.25 - 0.5 = -0.25.
  EXPECT_NEAR(y[0][0], 1.75, 1e-6);
  // Second frame: -3 * 1 - 0.25 = -3.25, which ReLU clamps to 0. The first frame is 2 - 0.25 =
  // 1.75, left unchanged by ReLU and by a head of weight 1 and bias 0.
  EXPECT_NEAR(y[0][1], 0.0, 1e-6);
}

struct Malformed {
  const char* name;
  json config;
  int weights;  // -1: the exact count of a valid ConvNet of channels 2, dilations [1, 2]
  const char* message;
};

class ConvNetMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(ConvNetMalformed, IsRefusedWithItsMessage) {
  const Malformed& c = GetParam();
  const json doc = {{"version", "0.5.0"},
                    {"architecture", "ConvNet"},
                    {"config", c.config},
                    {"weights", std::vector<float>(c.weights, 0.5f)}};
  // The whole message must match exactly through `StrEq`, not just the exception type.
  EXPECT_THAT([&] { return amp::create_dsp(doc, std::nullopt); }, ThrowsMessage<std::exception>(StrEq(c.message)));
}

// Omits groups and channel counts; the refusal message for 18 values shows that the configuration
// then needs 19.
json base_config() { return {{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}}; }
// Takes the configuration by value and returns the changed copy, so calls nest without touching
// `base_config`.
json with(json config, const std::string& key, const json& value) {
  config[key] = value;
  return config;
}
json without(json config, const std::string& key) {
  config.erase(key);
  return config;
}
// channels 2, dilations [1, 2], no batchnorm, one in and out: 6 + 10 + 3.
constexpr int kBaseWeights = 19;

// For absurd_channels, 100000 channels give 300000 + 20000100000 + 100001 = 20000500001 needed
// values, far beyond the 19 supplied. For groups_do_not_divide_channels, the expected message
// names the input count of 1, not the 3 channels.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvNetMalformed,
    ::testing::Values(Malformed{"one_weight_over", base_config(), kBaseWeights + 1,
                                "Didn't touch all the weights when initializing ConvNet"},
                      Malformed{"one_weight_short", base_config(), kBaseWeights - 1,
                                "ConvNet: the weight list has 18 values but the configuration needs 19"},
                      Malformed{"groups_do_not_divide_input", with(base_config(), "groups", 2), kBaseWeights,
                                "in_channels (1) must be divisible by numGroups (2)"},
                      Malformed{"groups_do_not_divide_channels", with(with(base_config(), "groups", 2), "channels", 3),
                                100, "in_channels (1) must be divisible by numGroups (2)"},
                      Malformed{"missing_channels", without(base_config(), "channels"), kBaseWeights,
                                "[json.exception.out_of_range.403] key 'channels' not found"},
                      Malformed{"missing_dilations", without(base_config(), "dilations"), kBaseWeights,
                                "[json.exception.out_of_range.403] key 'dilations' not found"},
                      Malformed{"missing_batchnorm", without(base_config(), "batchnorm"), kBaseWeights,
                                "[json.exception.out_of_range.403] key 'batchnorm' not found"},
                      Malformed{"missing_activation", without(base_config(), "activation"), kBaseWeights,
                                "[json.exception.out_of_range.403] key 'activation' not found"},
                      Malformed{"dilations_not_array", with(base_config(), "dilations", 4), kBaseWeights,
                                "[json.exception.type_error.302] type must be array, but is number"},
                      Malformed{"batchnorm_not_boolean", with(base_config(), "batchnorm", 0), kBaseWeights,
                                "[json.exception.type_error.302] type must be boolean, but is number"},
                      Malformed{"unknown_activation", with(base_config(), "activation", "Swish"), kBaseWeights,
                                "Unknown activation type: Swish"},
                      Malformed{"zero_channels", with(base_config(), "channels", 0), kBaseWeights,
                                "ConvNet: \"channels\" must be at least 1"},
                      Malformed{"zero_groups", with(base_config(), "groups", 0), kBaseWeights,
                                "ConvNet: \"groups\" must be at least 1"},
                      Malformed{"zero_in_channels", with(base_config(), "in_channels", 0), kBaseWeights,
                                "Channel counts must be positive"},
                      Malformed{"empty_dilations", with(base_config(), "dilations", json::array()), kBaseWeights,
                                "ConvNet: \"dilations\" must not be empty"},
                      Malformed{"negative_dilation", with(base_config(), "dilations", {1, -2}), kBaseWeights,
                                "ConvNet: \"dilations\" must not be negative"},
                      Malformed{
                          "huge_dilation", with(base_config(), "dilations", {1, 2000000000}), kBaseWeights,
                          "ConvNet: \"dilations\" too large: the convolution histories would exceed 67108864 values"},
                      Malformed{"dilation_out_of_range", with(base_config(), "dilations", {1, 1e10}), kBaseWeights,
                                "ConvNet: \"dilations\" is out of range"},
                      Malformed{"absurd_channels", with(base_config(), "channels", 100000), kBaseWeights,
                                "ConvNet: the weight list has 19 values but the configuration needs 20000500001"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
