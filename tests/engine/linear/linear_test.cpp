// The Linear model: direct and partitioned-FFT convolution against a plain
// double-precision convolution, their partition layout, in-place processing,
// block-size invariance, and refusals of malformed documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/linear/linear.h"
#include "engine/model_document.h"
#include "tests/support/random_values.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using amp::linear::LinearImplementation;
using nlohmann::json;
using test_support::uniform_signal;
using test_support::uniform_values;

// Tests the Linear model against a double-precision reference convolution, using the partitioned
// FFT path, the direct path and "auto". linear_document and build turn a config into a Linear
// model, and run feeds a signal through it in blocks whose sizes cycle, either into separate
// buffers or in place. The results are compared with reference_convolution using max_error or
// ASSERT_NEAR. Other tests check implementation-name parsing, the partition layout auto chooses,
// buffer sizing, reset, channel handling, and the exact messages for malformed documents.
json linear_document(int taps, bool bias, const std::vector<float>& weights, const std::string& implementation = "auto",
                     int in = 1, int out = 1) {
  return {{"version", "0.5.0"},
          {"architecture", "Linear"},
          {"config",
           {{"receptive_field", taps},
            {"bias", bias},
            {"in_channels", in},
            {"out_channels", out},
            {"implementation", implementation}}},
          {"weights", weights},
          {"sample_rate", 48000}};
}

// If the built model is not a Linear, a failure is recorded and a null pointer is returned;
// otherwise ownership moves into the typed pointer.
std::unique_ptr<amp::Linear> build(const json& doc) {
  auto dsp = amp::create_dsp(doc, std::nullopt);
  auto* linear = dynamic_cast<amp::Linear*>(dsp.get());
  EXPECT_NE(linear, nullptr);
  dsp.release();
  return std::unique_ptr<amp::Linear>(linear);
}

// y[t] = bias + sum_m tap[m] x[t - m], in double, with silence before t = 0.
std::vector<double> reference_convolution(const std::vector<float>& taps, double bias, const std::vector<double>& x) {
  // Input samples are rounded to float before each product, since the taps are float too; the sum
  // is kept in double.
  std::vector<double> y(x.size());
  for (size_t t = 0; t < x.size(); ++t) {
    double sum = bias;
    // The condition m <= t treats samples before t = 0 as silence.
    for (size_t m = 0; m < taps.size() && m <= t; ++m)
      sum += static_cast<double>(taps[m]) * static_cast<float>(x[t - m]);
    y[t] = sum;
  }
  return y;
}

// Runs x through the model in consecutive blocks whose sizes cycle through
// `blocks`, separately or in place.
std::vector<double> run(amp::DSP& model, const std::vector<double>& x, const std::vector<int>& blocks, bool in_place) {
  // The output is a copy of x when in place, so the caller's signal is never changed.
  std::vector<double> in = x, out(x.size());
  size_t start = 0;
  // The last block is truncated to what remains: 10 frames with blocks {4} run as 4, 4, 2.
  for (size_t b = 0; start < x.size(); ++b) {
    const int n = static_cast<int>(std::min<size_t>(blocks[b % blocks.size()], x.size() - start));
    double* i = in.data() + start;
    double* o = in_place ? i : out.data() + start;
    // One channel, so the addresses of the two pointers serve as one-element channel arrays.
    model.process(&i, &o, n);
    start += n;
  }
  return in_place ? in : out;
}

// Iterates over a.size(), so b must be at least as long.
double max_error(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// The bias weight comes after the taps: {1, 0, 0, 0, 0.5} gives y = x + 0.5, that is 0.75, -0.5,
// 2.5. With taps {0, 1} the output is x delayed by one frame, starting from 0.
TEST(Linear, TapZeroIsTheCurrentSampleAndTheBiasIsAdded) {
  auto model = build(linear_document(4, true, {1, 0, 0, 0, 0.5f}));
  EXPECT_EQ(run(*model, {0.25, -1.0, 2.0}, {3}, false), (std::vector<double>{0.75, -0.5, 2.5}));
  auto delay = build(linear_document(2, false, {0, 1}));
  EXPECT_EQ(run(*delay, {0.25, -1.0, 2.0}, {3}, false), (std::vector<double>{0.0, 0.25, -1.0}));
}

// "LEGACY" and "old" are aliases for Direct. "-", "_" and run-together spellings all select
// PartitionedFft.
TEST(Linear, ImplementationNamesAreMatchedInAnyCase) {
  struct Case {
    const char* name;
    LinearImplementation expected;
  };
  for (const Case c : {Case{"auto", LinearImplementation::Auto}, Case{"LEGACY", LinearImplementation::Direct},
                       Case{"Direct", LinearImplementation::Direct}, Case{"old", LinearImplementation::Direct},
                       Case{"FFT", LinearImplementation::PartitionedFft},
                       Case{"Partitioned-FFT", LinearImplementation::PartitionedFft},
                       Case{"partitioned_fft", LinearImplementation::PartitionedFft}})
    EXPECT_EQ(amp::linear::parse_linear_implementation(c.name), c.expected) << c.name;
  // An unknown name is quoted verbatim in the message.
  EXPECT_THAT([] { return amp::linear::parse_linear_implementation("Fast"); },
              ThrowsMessage<std::runtime_error>(StrEq("Unsupported Linear implementation: Fast")));
}

// The expected partition count is ceil((taps - head) / block). For 2048 taps: (2048 - 256) / 256 =
// 7. For 2049 taps the block doubles to 512, and 1537 / 512 rounds up to 4. For 8193 taps the
// block becomes 1024, and 7169 / 1024 rounds up to 8. Forcing fft on 100 taps gives head 100 and
// no partitions.
TEST(Linear, AutoChoosesThePartitionedPathAbove256TapsWithTheDocumentedLayout) {
  struct Case {
    int taps;
    const char* implementation;
    bool fft;
    int block, head, partitions;
  };
  for (const Case c : {Case{256, "auto", false, 0, 0, 0}, Case{257, "auto", true, 256, 256, 1},
                       Case{2048, "auto", true, 256, 256, 7}, Case{2049, "auto", true, 512, 512, 4},
                       Case{8192, "auto", true, 512, 512, 15}, Case{8193, "auto", true, 1024, 1024, 8},
                       Case{100, "fft", true, 256, 100, 0}, Case{5000, "direct", false, 0, 0, 0}}) {
    // Zero weights are enough here, since only the layout is inspected.
    auto model = build(linear_document(c.taps, false, std::vector<float>(c.taps, 0.0f), c.implementation));
    const auto* state = model->get_fft_state();
    EXPECT_EQ(model->get_effective_implementation(),
              c.fft ? LinearImplementation::PartitionedFft : LinearImplementation::Direct)
        << c.taps;
    // The FFT state exists exactly when the effective implementation is the partitioned path.
    ASSERT_EQ(state != nullptr, c.fft) << c.taps;
    if (!state) continue;
    EXPECT_EQ(state->block_size, c.block) << c.taps;
    EXPECT_EQ(state->fft_size, 2 * c.block);
    EXPECT_EQ(state->head_length, c.head) << c.taps;
    EXPECT_EQ(state->partition_count, c.partitions) << c.taps;
    EXPECT_EQ(state->ring_size, 4 * c.block);
  }
}

// The FFT path against direct convolution, across partition boundaries, with
// block sizes that are not multiples of the partition, separate and in place.
struct FftCase {
  // The test passes taps + 1 weights, the last being the bias.
  int taps;
  const char* implementation;
  std::vector<int> blocks;
};

class LinearAgainstReference : public ::testing::TestWithParam<FftCase> {};

TEST_P(LinearAgainstReference, MatchesDirectConvolution) {
  const FftCase& c = GetParam();
  // The tap count doubles as the seed, so each case has its own weights.
  auto w = uniform_values(static_cast<unsigned>(c.taps), c.taps + 1, 0.1f);
  const double bias = w.back();
  const std::vector<float> taps(w.begin(), w.end() - 1);
  // The signal is several filter lengths long, so every partition fills with data well before the
  // end.
  const auto x = uniform_signal(99, 3 * c.taps + 1500);
  const auto expected = reference_convolution(taps, bias, x);
  for (const bool in_place : {false, true}) {
    auto model = build(linear_document(c.taps, true, w, c.implementation));
    // Announces 4096 frames, the largest block any case uses.
    model->set_max_buffer_size(4096);
    const auto y = run(*model, x, c.blocks, in_place);
    EXPECT_LT(max_error(y, expected), 2e-5) << c.taps << " in place " << in_place;
  }
}

// Covers single-frame blocks, sizes that straddle 256 (255, 257), an announced-size block (4096)
// and forced direct.
INSTANTIATE_TEST_SUITE_P(Cases, LinearAgainstReference,
                         ::testing::Values(FftCase{257, "auto", {1}}, FftCase{300, "fft", {7, 64, 100}},
                                           FftCase{1000, "auto", {64}}, FftCase{1000, "auto", {4096}},
                                           FftCase{1000, "fft", {255, 257, 3, 1000}},
                                           FftCase{2049, "auto", {333, 1, 700}}, FftCase{100, "fft", {13}},
                                           FftCase{1000, "direct", {1, 64, 777}}, FftCase{9000, "auto", {4096, 17}}),
                         [](const auto& info) {
                           // Builds names such as 1000_fft_255_257_3_1000.
                           std::string name = std::to_string(info.param.taps) + "_" + info.param.implementation;
                           for (int b : info.param.blocks) name += '_' + std::to_string(b);
                           return name;
                         });

// A single 5000-frame in-place call exceeds the announced 1024 and must still match the reference.
TEST(Linear, BlocksLongerThanTheAnnouncedMaximumAreSliced) {
  const auto w = uniform_values(5, 600, 0.1f);
  const auto x = uniform_signal(6, 5000);
  auto model = build(linear_document(600, false, w));
  model->set_max_buffer_size(1024);
  // Sized for 1024-frame blocks: 32 x 1024 + 600 rounded up to a power of two.
  EXPECT_EQ(model->get_input_buffers()[0].size(), 65536u);
  const auto y = run(*model, x, {5000}, true);
  EXPECT_LT(max_error(y, reference_convolution(w, 0.0, x)), 2e-5);
  // A whole 5000-frame block would have needed a history of 262144.
  EXPECT_EQ(model->get_input_buffers()[0].size(), 65536u);
}

// 600 - 256 = 344 leaves two 256-tap partitions after the 256-tap head.
TEST(Linear, ResetClearsTheLongTapsButKeepsTheHistoryForTheHead) {
  const int T = 600;  // B = H = 256, two partitions
  const auto taps = uniform_values(7, T, 0.1f);
  const auto x = uniform_signal(8, 2000);
  auto model = build(linear_document(T, false, taps));
  model->set_max_buffer_size(128);
  const int reset_at = 1000;
  std::vector<double> before(x.begin(), x.begin() + reset_at), after(x.begin() + reset_at, x.end());
  run(*model, before, {128}, false);
  // The reset arrives after 1000 frames, between the two runs.
  model->reset(48000.0, 128);
  const auto y = run(*model, after, {100}, false);
  // j indexes the signal after the reset and t the whole signal. At j = 10, tap 300 is skipped,
  // while tap 100 still reads x[910] from before the reset.
  for (size_t j = 0; j < after.size(); ++j) {
    const size_t t = reset_at + j;
    double expected = 0.0;
    for (int m = 0; m < T && static_cast<size_t>(m) <= t; ++m) {
      // The head (taps 0 to 255) reads the kept history; the long taps see
      // only what came after the reset.
      if (m >= 256 && static_cast<size_t>(m) > j) continue;
      expected += static_cast<double>(taps[m]) * static_cast<float>(x[t - m]);
    }
    ASSERT_NEAR(y[j], expected, 2e-5) << j;
  }
}

// Both implementations must agree. An impulse on channel 0 returns the taps 1, 2, 3, and channel b
// is ignored.
TEST(Linear, OnlySharedChannelsAreFilteredAndTheOthersAreZero) {
  for (const char* implementation : {"direct", "fft"}) {
    auto two_in = build(linear_document(3, false, {1, 2, 3}, implementation, 2, 1));
    std::vector<double> a = {1, 0, 0}, b = {5, 5, 5}, y(3);
    double* in[2] = {a.data(), b.data()};
    double* out[1] = {y.data()};
    two_in->process(in, out, 3);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3})) << implementation;

    auto three_out = build(linear_document(3, false, {1, 2, 3}, implementation, 1, 3));
    // The extra outputs start at 9 to show they are overwritten with zeros.
    std::vector<double> y0(3), y1(3, 9.0), y2(3, 9.0);
    double* in1[1] = {a.data()};
    double* outs[3] = {y0.data(), y1.data(), y2.data()};
    three_out->process(in1, outs, 3);
    EXPECT_EQ(y0, (std::vector<double>{1, 2, 3})) << implementation;
    EXPECT_EQ(y1, std::vector<double>(3, 0.0));
    EXPECT_EQ(y2, std::vector<double>(3, 0.0));
  }
}

// Each case gives the number of weights to supply and the exact exception text expected.
struct Malformed {
  const char* name;
  json config;
  size_t weights;
  const char* message;
};

class LinearMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(LinearMalformed, IsRefusedWithItsMessage) {
  const Malformed& c = GetParam();
  // These documents carry no sample_rate, and each case must fail for its own stated reason.
  const json doc = {{"version", "0.5.0"},
                    {"architecture", "Linear"},
                    {"config", c.config},
                    {"weights", std::vector<float>(c.weights, 0.5f)}};
  // The message must match exactly, including nlohmann's error prefixes.
  EXPECT_THAT([&] { return amp::create_dsp(doc, std::nullopt); }, ThrowsMessage<std::exception>(StrEq(c.message)));
}

// one_weight_short needs 3 taps plus a bias, 4 weights, but gets 3. In history_too_long, 1000 ×
// 3000 = 3,000,000 exceeds 2097152.
INSTANTIATE_TEST_SUITE_P(
    Table, LinearMalformed,
    ::testing::Values(
        Malformed{"missing_receptive_field", {{"bias", false}}, 3, "Linear config has no \"receptive_field\" key"},
        Malformed{"missing_bias", {{"receptive_field", 3}}, 3, "Linear config has no \"bias\" key"},
        Malformed{"config_not_object", "x", 3,
                  "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
        Malformed{"bias_not_boolean",
                  {{"receptive_field", 3}, {"bias", 1}},
                  4,
                  "[json.exception.type_error.302] type must be boolean, but is number"},
        Malformed{"implementation_not_string",
                  {{"receptive_field", 3}, {"bias", false}, {"implementation", 2}},
                  3,
                  "[json.exception.type_error.302] type must be string, but is number"},
        Malformed{"unknown_implementation",
                  {{"receptive_field", 3}, {"bias", false}, {"implementation", "fast"}},
                  3,
                  "Unsupported Linear implementation: fast"},
        Malformed{"negative_receptive_field",
                  {{"receptive_field", -2}, {"bias", false}},
                  0,
                  "Linear: \"receptive_field\" must not be negative"},
        Malformed{"one_weight_short",
                  {{"receptive_field", 3}, {"bias", true}},
                  3,
                  "Params vector does not match expected size based on architecture parameters"},
        Malformed{"one_weight_over",
                  {{"receptive_field", 3}, {"bias", false}},
                  4,
                  "Params vector does not match expected size based on architecture parameters"},
        Malformed{"zero_channels",
                  {{"receptive_field", 3}, {"bias", false}, {"in_channels", 0}},
                  3,
                  "Channel counts must be positive"},
        Malformed{"too_many_channels",
                  {{"receptive_field", 3}, {"bias", false}, {"out_channels", 100000}},
                  3,
                  "Linear: \"in_channels\" and \"out_channels\" must not exceed 1024"},
        Malformed{"history_too_long",
                  {{"receptive_field", 3000}, {"bias", false}, {"in_channels", 1000}},
                  3000,
                  "Linear: \"in_channels\" x \"receptive_field\" must not exceed 2097152"},
        Malformed{"receptive_field_out_of_range",
                  {{"receptive_field", 1e12}, {"bias", false}},
                  3,
                  "Linear: \"receptive_field\" is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

// With zero taps the forced FFT path outputs only the bias, 0.25 on every frame.
TEST(Linear, ZeroTapsGiveTheBiasAlone) {
  auto model = build(linear_document(0, true, {0.25f}, "fft"));
  EXPECT_EQ(run(*model, {1.0, -3.0}, {2}, false), (std::vector<double>{0.25, 0.25}));
}

}  // namespace
