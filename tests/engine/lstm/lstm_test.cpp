// The LSTM model against a plain double-precision reference, its weight
// layout, its state handling and its refusals of malformed documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/lstm/lstm.h"
#include "engine/model_document.h"
#include "tests/support/random_values.h"

namespace {

using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

using nlohmann::json;
using test_support::uniform_signal;
using test_support::uniform_values;

// With the default rate the document carries "sample_rate" 48000; passing std::nullopt leaves the
// key out entirely.
json lstm_document(const json& config, const std::vector<float>& weights, std::optional<double> rate = 48000.0) {
  json doc = {{"version", "0.5.0"}, {"architecture", "LSTM"}, {"config", config}, {"weights", weights}};
  if (rate) doc["sample_rate"] = *rate;
  return doc;
}

// Written from the definition of an LSTM cell (input, forget, cell, output
// gate rows), in double, with no code shared with the model.
class ReferenceLSTM {
 public:
  // Reads the flat weight list in order. For each layer: a 4H by (I + H) matrix row by row, 4H
  // biases, H initial hidden values and H initial cell values. Then the head: an O by H matrix row
  // by row and O biases. For one layer, input 1, hidden 8 and one output that is 288 + 32 + 8 + 8
  // + 9 = 345. Reading past the end throws, through at().
  ReferenceLSTM(int layers, int input_size, int hidden, int outputs, const std::vector<float>& w)
      : L(layers), I0(input_size), H(hidden), O(outputs) {
    size_t pos = 0;
    for (int l = 0; l < L; ++l) {
      // Only the first layer takes the model's input size; every later layer takes the previous
      // layer's H outputs.
      const int I = l == 0 ? I0 : H;
      Layer layer;
      layer.I = I;
      layer.W.assign(4 * H, std::vector<double>(I + H));
      for (int r = 0; r < 4 * H; ++r)
        for (int k = 0; k < I + H; ++k) layer.W[r][k] = w.at(pos++);
      for (int r = 0; r < 4 * H; ++r) layer.b.push_back(w.at(pos++));
      for (int j = 0; j < H; ++j) layer.h.push_back(w.at(pos++));
      for (int j = 0; j < H; ++j) layer.c.push_back(w.at(pos++));
      cells.push_back(layer);
    }
    head.assign(O, std::vector<double>(H));
    for (int o = 0; o < O; ++o)
      for (int k = 0; k < H; ++k) head[o][k] = w.at(pos++);
    for (int o = 0; o < O; ++o) head_bias.push_back(w.at(pos++));
  }

  // Advances every layer by one sample and returns the head's O outputs, keeping each layer's
  // hidden and cell state for the next call, so frames must be fed in order.
  std::vector<double> step(std::vector<double> x) {
    for (auto& cell : cells) {
      std::vector<double> xh = x;
      // The gate input is the layer input followed by the layer's previous hidden state.
      xh.insert(xh.end(), cell.h.begin(), cell.h.end());
      std::vector<double> g(4 * H);
      for (int r = 0; r < 4 * H; ++r) {
        double sum = cell.b[r];
        for (size_t k = 0; k < xh.size(); ++k) sum += cell.W[r][k] * xh[k];
        g[r] = sum;
      }
      auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
      // Uses the old cell value on the right, and all cells are updated before any hidden value.
      for (int j = 0; j < H; ++j) cell.c[j] = sig(g[j]) * std::tanh(g[2 * H + j]) + sig(g[H + j]) * cell.c[j];
      for (int j = 0; j < H; ++j) cell.h[j] = sig(g[3 * H + j]) * std::tanh(cell.c[j]);
      // Each layer's new hidden state is the next layer's input and, after the last layer, the
      // head's input.
      x = cell.h;
    }
    // The head is purely linear: bias plus weights times the last hidden state, with no
    // activation.
    std::vector<double> y(O);
    for (int o = 0; o < O; ++o) {
      y[o] = head_bias[o];
      for (int k = 0; k < H; ++k) y[o] += head[o][k] * x[k];
    }
    return y;
  }

 private:
  // One layer's weights, biases and the running hidden and cell state, stored in double.
  struct Layer {
    int I;
    std::vector<std::vector<double>> W;
    std::vector<double> b, h, c;
  };
  int L, I0, H, O;
  std::vector<Layer> cells;
  std::vector<std::vector<double>> head;
  std::vector<double> head_bias;
};

// Feeds one channel through the model in blocks of block samples, the last one shorter; for 1000
// samples and block 999 the calls take 999 and then 1. Model state carries across the calls.
std::vector<double> run_mono(amp::DSP& model, const std::vector<double>& x, int block) {
  std::vector<double> in = x, out(x.size());
  for (size_t start = 0; start < x.size(); start += block) {
    const int n = static_cast<int>(std::min<size_t>(block, x.size() - start));
    double* i = in.data() + start;
    double* o = out.data() + start;
    model.process(&i, &o, n);
  }
  return out;
}

// 345 values load, one extra trailing value is ignored, and 344 are refused; the two models must
// agree exactly, not just closely.
TEST(LSTM, WeightCountForOneLayerOfEightIs345AndExtraValuesChangeNothing) {
  EXPECT_EQ(amp::lstm::LSTM::required_weight_count(1, 1, 8, 1), 345.0);
  const json config = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 8}};
  auto w = uniform_values(1, 345, 0.5f);
  auto exact = amp::create_dsp(lstm_document(config, w), std::nullopt);
  w.push_back(123.0f);
  auto longer = amp::create_dsp(lstm_document(config, w), std::nullopt);
  w.resize(344);
  // Shrinking to 344 drops the appended value and one required one.
  EXPECT_THROW(amp::create_dsp(lstm_document(config, w), std::nullopt), std::runtime_error);
  const auto x = uniform_signal(2, 200);
  EXPECT_EQ(run_mono(*exact, x, 200), run_mono(*longer, x, 200));
}

TEST(LSTM, MatchesDoublePrecisionReferenceOverTwoLayersAndTwoOutputs) {
  const int layers = 2, input_size = 1, hidden = 6, outputs = 2;
  const size_t count = static_cast<size_t>(amp::lstm::LSTM::required_weight_count(layers, input_size, hidden, outputs));
  // Layer 0 has 4·6·7 weights (I + H = 7) and 36 more for 24 biases, 6 hidden and 6 cell values.
  // Layer 1 has 4·6·12 weights and 36. The head has 2·(6 + 1). Total: 542.
  ASSERT_EQ(count, 4u * 6 * 7 + 36 + 4u * 6 * 12 + 36 + 2 * 7);
  const auto w = uniform_values(3, count, 0.8f);
  auto model = amp::create_dsp(
      lstm_document(
          {{"num_layers", layers}, {"input_size", input_size}, {"hidden_size", hidden}, {"out_channels", outputs}}, w),
      std::nullopt);
  ReferenceLSTM reference(layers, input_size, hidden, outputs, w);
  const auto x = uniform_signal(4, 500);
  std::vector<double> y0(x.size()), y1(x.size());
  // Blocks of 37 split the 500 frames into 13 full blocks and one of 19, so block edges fall at
  // uneven places.
  for (size_t start = 0; start < x.size(); start += 37) {
    const int n = static_cast<int>(std::min<size_t>(37, x.size() - start));
    double* in = const_cast<double*>(x.data()) + start;
    double* out[2] = {y0.data() + start, y1.data() + start};
    model->process(&in, out, n);
  }
  for (size_t t = 0; t < x.size(); ++t) {
    // The reference is stepped once per frame in frame order, matching the model's continuous
    // state across blocks.
    const auto expected = reference.step({x[t]});
    ASSERT_NEAR(y0[t], expected[0], 1e-5) << t;
    ASSERT_NEAR(y1[t], expected[1], 1e-5) << t;
  }
}

// The common hidden sizes run fixed-size cell steps (one input in the first
// layer, H inputs in the second); they must compute the same function.
class LSTMFixedSizes : public ::testing::TestWithParam<int> {};

TEST_P(LSTMFixedSizes, TwoLayersMatchTheDoublePrecisionReference) {
  const int layers = 2, input_size = 1, hidden = GetParam(), outputs = 1;
  const size_t count = static_cast<size_t>(amp::lstm::LSTM::required_weight_count(layers, input_size, hidden, outputs));
  const auto w = uniform_values(11, count, 1.0f / std::sqrt(static_cast<float>(hidden)));
  auto model = amp::create_dsp(
      lstm_document({{"num_layers", layers}, {"input_size", input_size}, {"hidden_size", hidden}}, w), std::nullopt);
  ReferenceLSTM reference(layers, input_size, hidden, outputs, w);
  const auto x = uniform_signal(12, 400);
  // Blocks of 64 samples.
  const auto y = run_mono(*model, x, 64);
  double energy = 0.0;
  for (size_t t = 0; t < x.size(); ++t) {
    const double expected = reference.step({x[t]})[0];
    energy += expected * expected;
    ASSERT_NEAR(y[t], expected, 1e-5) << "hidden " << hidden << " frame " << t;
  }
  // Without this check, outputs that are nearly zero could pass the 1e-5 tolerance trivially.
  EXPECT_GT(energy / static_cast<double>(x.size()), 1e-4);  // the output is not trivially small
}

INSTANTIATE_TEST_SUITE_P(Hidden, LSTMFixedSizes, ::testing::Values(16, 24, 32),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "hidden" + std::to_string(info.param);
                         });

// With two input channels, channel 0 fills input entry 0 and channel 1 fills entry 1 on every
// frame.
TEST(LSTM, SecondInputChannelFeedsTheSecondInputEntry) {
  const int hidden = 3;
  const size_t count = static_cast<size_t>(amp::lstm::LSTM::required_weight_count(1, 2, hidden, 1));
  const auto w = uniform_values(5, count, 0.5f);
  auto model = amp::create_dsp(
      lstm_document({{"num_layers", 1}, {"input_size", 2}, {"hidden_size", hidden}, {"in_channels", 2}}, w),
      std::nullopt);
  ReferenceLSTM reference(1, 2, hidden, 1, w);
  const auto a = uniform_signal(6, 50), b = uniform_signal(7, 50);
  std::vector<double> y(50);
  double* in[2] = {const_cast<double*>(a.data()), const_cast<double*>(b.data())};
  double* out = y.data();
  model->process(in, &out, 50);
  for (size_t t = 0; t < 50; ++t) ASSERT_NEAR(y[t], reference.step({a[t], b[t]})[0], 1e-5);
}

// run_mono supplies one channel, so the reference gets zeros in entries 1 and 2 of each frame's
// input.
TEST(LSTM, FewerInputChannelsThanInputSizeHoldTheRestAtZero) {
  const size_t count = static_cast<size_t>(amp::lstm::LSTM::required_weight_count(1, 3, 4, 1));
  const auto w = uniform_values(8, count, 0.5f);
  auto model =
      amp::create_dsp(lstm_document({{"num_layers", 1}, {"input_size", 3}, {"hidden_size", 4}}, w), std::nullopt);
  ReferenceLSTM reference(1, 3, 4, 1, w);
  const auto x = uniform_signal(9, 40);
  const auto y = run_mono(*model, x, 40);
  for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(y[t], reference.step({x[t], 0.0, 0.0})[0], 1e-5);
}

// Equality is exact, so the output must not depend on where block boundaries fall, nor on input
// and output sharing a buffer.
TEST(LSTM, BlockSizesAndInPlaceProcessingGiveTheSameOutput) {
  const json config = {{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 5}};
  const auto w = uniform_values(10, static_cast<size_t>(amp::lstm::LSTM::required_weight_count(2, 1, 5, 1)), 0.5f);
  const auto x = uniform_signal(11, 1000);
  auto whole = amp::create_dsp(lstm_document(config, w), std::nullopt);
  const auto expected = run_mono(*whole, x, 1000);
  for (int block : {1, 3, 64, 999}) {
    // A fresh model for each block size, since a used model's state would carry over.
    auto model = amp::create_dsp(lstm_document(config, w), std::nullopt);
    EXPECT_EQ(run_mono(*model, x, block), expected) << block;
  }
  auto in_place = amp::create_dsp(lstm_document(config, w), std::nullopt);
  std::vector<double> buffer = x;
  double* p = buffer.data();
  in_place->process(&p, &p, static_cast<int>(buffer.size()));
  EXPECT_EQ(buffer, expected);
}

// With no layers the weight count is the head alone, 3 · (3 + 1) = 12, and one fewer is refused.
// Each input channel is copied unchanged to the output of the same index. The third output,
// pre-filled with 7, is overwritten with zeros, so the head's 9s never reach the output.
TEST(LSTM, ZeroLayersPassTheInputThroughAndStillReadTheHead) {
  const json config = {
      {"num_layers", 0}, {"input_size", 2}, {"hidden_size", 3}, {"in_channels", 2}, {"out_channels", 3}};
  std::vector<float> w(3 * 4, 9.0f);  // head only
  auto model = amp::create_dsp(lstm_document(config, w), std::nullopt);
  w.pop_back();
  EXPECT_THROW(amp::create_dsp(lstm_document(config, w), std::nullopt), std::runtime_error);
  std::vector<double> a = {0.25, -0.5}, b = {1.0, 2.0}, c0(2), c1(2), c2(2, 7.0);
  double* in[2] = {a.data(), b.data()};
  double* out[3] = {c0.data(), c1.data(), c2.data()};
  model->process(in, out, 2);
  EXPECT_EQ(c0, a);
  EXPECT_EQ(c1, b);
  EXPECT_EQ(c2, std::vector<double>(2, 0.0));
}

// The cases show half the sample rate, with at least 1 (also when the rate is absent or 1) and at
// most 384000, including the rate 1e300.
TEST(LSTM, PrewarmSampleCountFollowsTheSampleRate) {
  const json config = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 2}};
  const auto w = uniform_values(12, static_cast<size_t>(amp::lstm::LSTM::required_weight_count(1, 1, 2, 1)), 0.5f);
  struct Case {
    std::optional<double> rate;
    int expected;
  };
  for (const Case c : {Case{48000.0, 24000}, Case{44100.0, 22050}, Case{std::nullopt, 1}, Case{1.0, 1},
                       Case{768000.0, 384000}, Case{1e300, 384000}}) {
    auto model = amp::create_dsp(lstm_document(config, w, c.rate), std::nullopt);
    EXPECT_EQ(model->prewarm_samples(), c.expected);
  }
}

// The used model runs 100 samples, then is reset with prewarming off. Its output then differs from
// a fresh model's, so reset did not restore the initial hidden and cell values.
TEST(LSTM, ResetKeepsTheCellStates) {
  const json config = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 4}};
  const auto w = uniform_values(13, static_cast<size_t>(amp::lstm::LSTM::required_weight_count(1, 1, 4, 1)), 1.0f);
  const auto x = uniform_signal(14, 100);
  auto fresh = amp::create_dsp(lstm_document(config, w), false);
  auto used = amp::create_dsp(lstm_document(config, w), false);
  used->set_prewarm_on_reset(false);
  run_mono(*used, x, 100);
  used->reset(48000.0, 64);
  EXPECT_NE(run_mono(*used, x, 100), run_mono(*fresh, x, 100));
}

// A null message means only a prefix of the error is checked.
struct Malformed {
  const char* name;
  json config;
  size_t weights;
  const char* message;
};

class LSTMMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(LSTMMalformed, IsRefusedWithItsMessage) {
  const Malformed& c = GetParam();
  // The largest_sizes case's required count is not spelled out, so only the start of its message
  // is matched.
  const testing::Matcher<std::string> message =
      c.message ? testing::Matcher<std::string>(StrEq(c.message)) : HasSubstr("LSTM: the weight list has 10 values");
  EXPECT_THAT(
      [&] { return amp::create_dsp(lstm_document(c.config, std::vector<float>(c.weights, 0.1f)), std::nullopt); },
      ThrowsMessage<std::exception>(message));
}

// Errors from reading the config pass the JSON library's messages through unchanged. The counts
// beyond int are exact. For hidden 100000 and input 1: 400000 · 100001 + 6 · 100000 + 100001 =
// 40001100001. For 2147483647 layers of size 1: 14 per layer plus 2 for the head gives
// 30064771060. A size above int's range is refused as out of range, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Table, LSTMMalformed,
    ::testing::Values(Malformed{"missing_layers",
                                {{"input_size", 1}, {"hidden_size", 2}},
                                100,
                                "[json.exception.out_of_range.403] key 'num_layers' not found"},
                      Malformed{"missing_hidden",
                                {{"num_layers", 1}, {"input_size", 1}},
                                100,
                                "[json.exception.out_of_range.403] key 'hidden_size' not found"},
                      Malformed{"config_not_object", json::array({1, 2}), 100,
                                "[json.exception.type_error.304] cannot use at() with array"},
                      Malformed{"string_size",
                                {{"num_layers", 1}, {"input_size", "1"}, {"hidden_size", 2}},
                                100,
                                "[json.exception.type_error.302] type must be number, but is string"},
                      Malformed{"negative_layers",
                                {{"num_layers", -1}, {"input_size", 1}, {"hidden_size", 2}},
                                100,
                                "LSTM: \"num_layers\" must not be negative"},
                      Malformed{"zero_input",
                                {{"num_layers", 1}, {"input_size", 0}, {"hidden_size", 2}},
                                100,
                                "LSTM: \"input_size\" must be at least 1"},
                      Malformed{"zero_hidden",
                                {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 0}},
                                100,
                                "LSTM: \"hidden_size\" must be at least 1"},
                      Malformed{"zero_out",
                                {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 2}, {"out_channels", 0}},
                                100,
                                "Channel counts must be positive"},
                      Malformed{"in_above_input_size",
                                {{"num_layers", 1}, {"input_size", 2}, {"hidden_size", 2}, {"in_channels", 3}},
                                100,
                                "LSTM: \"in_channels\" (3) must not exceed \"input_size\" (2)"},
                      Malformed{"too_few_weights",
                                {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 8}},
                                344,
                                "LSTM: the weight list has 344 values but the configuration needs 345"},
                      Malformed{"absurd_hidden",
                                {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 100000}},
                                10,
                                "LSTM: the weight list has 10 values but the configuration needs 40001100001"},
                      Malformed{"most_layers",
                                {{"num_layers", 2147483647}, {"input_size", 1}, {"hidden_size", 1}},
                                10,
                                "LSTM: the weight list has 10 values but the configuration needs 30064771060"},
                      Malformed{"largest_sizes",
                                {{"num_layers", 2147483647}, {"input_size", 2147483647}, {"hidden_size", 2147483647}},
                                10,
                                nullptr},
                      Malformed{"out_of_int_range",
                                {{"num_layers", 1}, {"input_size", 4294967297.0}, {"hidden_size", 2}},
                                10,
                                "LSTM: \"input_size\" is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

// The count decides, before anything is allocated or looped over, whether a
// document is refused, so it must be exact for every size a document can
// claim. Hand-worked: with I = H every layer needs 8H^2 + 6H values, so L
// layers and one output need L(8H^2 + 6H) + H + 1.
TEST(LSTMWeightCount, IsExactForEverySize) {
  // Expected counts are long double because several exceed what a 64-bit integer or double would
  // hold exactly.
  struct Case {
    int layers, input, hidden, out;
    long double expected;
  };
  // h is the largest int, used as every size in the extreme cases.
  const long double h = 2147483647.0L;
  // With I = H = 2 a layer needs 4·2·4 weights plus 12 biases and states, and two outputs need
  // 2·3. Zero layers leave only the head's 2·(3 + 1) = 8. One layer with the largest sizes needs
  // 8h² + 6h plus a head of h(h + 1).
  const Case cases[] = {
      {1, 1, 8, 1, 345.0L},
      {2, 2, 2, 2, (4 * 2 * 4 + 12) + (4 * 2 * 4 + 12) + 2 * 3},
      {0, 5, 3, 2, 8.0L},
      {2147483647, 1, 1, 1, 14.0L * 2147483647.0L + 2.0L},
      {2147483647, 2147483647, 2147483647, 1, h * (8 * h * h + 6 * h) + h + 1},
      {1, 2147483647, 2147483647, 2147483647, 8 * h * h + 6 * h + h * (h + 1)},
  };
  for (const Case& c : cases) {
    const long double count = amp::lstm::LSTM::required_weight_count(c.layers, c.input, c.hidden, c.out);
    // At magnitudes near h³, about 1e28, long double rounds in the last places, so a relative
    // tolerance of 1e-12 is used instead of equality.
    EXPECT_LE(std::fabs(count - c.expected), 1e-12L * c.expected)
        << c.layers << " layers, input " << c.input << ", hidden " << c.hidden << ": " << static_cast<double>(count);
  }
}

}  // namespace
