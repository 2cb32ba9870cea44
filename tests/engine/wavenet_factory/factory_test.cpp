// The "WaveNet" parser: fixed-shape documents build the fast model, every other
// document the general WaveNet; and the two compute the same function on every
// fixed-shape document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model_document.h"
#include "engine/wavenet/a2_fast_kernel_set.h"
#include "engine/registry.h"
#include "engine/wavenet/a2_fast_shape.h"
#include "engine/wavenet/factory.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_model.h"
#include "tests/support/a2_fixture.h"

namespace {

using testing::ThrowsMessage;

using json = nlohmann::json;
using a2_test::WeightLayout;

// Returns the text of whatever the factory throws for the document, or "no error" when the build
// succeeds, so tests can compare whole messages or prefixes.
std::string build_error(const json& document) {
  try {
    amp::create_dsp(document, std::nullopt);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The general WaveNet built straight from the same configuration, bypassing
// the factory.
std::unique_ptr<amp::DSP> make_general_model(int channels, const std::vector<float>& weights) {
  // Parses the same configuration that a2_document wraps, at the same 48000 Hz rate, and builds it
  // directly. The result is always the general WaveNet, whatever its shape.
  amp::wavenet::WaveNetConfig config = amp::wavenet::parse_wavenet_config(a2_test::a2_config(channels), 48000.0);
  return config.create(weights, 48000.0);
}

// Goes through create_dsp with the whole document, so the factory decides which model is built.
// For fixed-shape channel counts this is the fast model.
std::unique_ptr<amp::DSP> make_fast_model(int channels, const std::vector<float>& weights) {
  return amp::create_dsp(a2_test::a2_document(channels, weights), std::nullopt);
}

// Four channels is not a fixed shape, as the near-miss test also shows. So the registry entry for
// "WaveNet" must hand back the general configuration here.
TEST(WaveNetFactory, IsRegisteredUnderWaveNet) {
  const json config = a2_test::a2_config(4);
  auto parsed = amp::ConfigParserRegistry::instance().parse("WaveNet", config, 48000.0);
  EXPECT_NE(dynamic_cast<amp::wavenet::WaveNetConfig*>(parsed.get()), nullptr);
}

// Channel counts 3 and 8 are the fixed shapes. The factory must still return a configuration, just
// not the general WaveNetConfig type.
TEST(WaveNetFactory, FixedShapeDoesNotGiveTheGeneralConfiguration) {
  for (int c : {3, 8}) {
    auto parsed = amp::wavenet::create_wavenet_config(a2_test::a2_config(c), 48000.0);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(dynamic_cast<amp::wavenet::WaveNetConfig*>(parsed.get()), nullptr) << c;
  }
}

// Near misses that the general parser accepts as the same network.
TEST(WaveNetFactory, NearMissesGiveTheGeneralConfiguration) {
  // Each entry changes the fixed shape in exactly one way: four channels, no bottleneck key,
  // LeakyReLU activation, gating_mode "none", or a first dilation of 2.
  std::vector<json> configs;
  configs.push_back(a2_test::a2_config(4));
  configs.push_back(a2_test::a2_config(3));
  configs.back()["layers"][0].erase("bottleneck");
  configs.push_back(a2_test::a2_config(3));
  configs.back()["layers"][0]["activation"] = "LeakyReLU";
  configs.push_back(a2_test::a2_config(8));
  configs.back()["layers"][0]["gating_mode"] = "none";
  configs.push_back(a2_test::a2_config(3));
  configs.back()["layers"][0]["dilations"][0] = 2;
  for (const json& config : configs) {
    auto parsed = amp::wavenet::create_wavenet_config(config, 48000.0);
    EXPECT_NE(dynamic_cast<amp::wavenet::WaveNetConfig*>(parsed.get()), nullptr) << config.dump();
  }
}

// Only the fast model reports its own weight-stream texts; the general
// WaveNet reports "Weight mismatch" for the same weight lists.
TEST(WaveNetFactory, FixedShapeDocumentsBuildTheFastModel) {
  // One weight short and two weights over must produce the fast model's own messages, quoted
  // exactly as it words them. This proves the fast path was taken.
  for (int c : {3, 8}) {
    const int count = a2_test::weight_count(c);
    EXPECT_EQ(build_error(a2_test::a2_document(c, std::vector<float>(count - 1, 0.1f))),
              "A2FastModel: weight stream exhausted");
    EXPECT_EQ(build_error(a2_test::a2_document(c, std::vector<float>(count + 2, 0.1f))),
              "A2FastModel: weight stream has 2 trailing bytes");
    // Removing the bottleneck sends the same oversized weight list down the general path.
    // rfind(..., 0) == 0 checks that the message starts with "Weight mismatch".
    json near_miss = a2_test::a2_document(c, std::vector<float>(count + 2, 0.1f));
    near_miss["config"]["layers"][0].erase("bottleneck");
    EXPECT_EQ(build_error(near_miss).rfind("Weight mismatch", 0), 0u) << build_error(near_miss);
  }
}

// A block one frame longer than the announced maximum: the fast model grows to
// it and starts from silent history, which the general WaveNet never does.
TEST(WaveNetFactory, FastModelRegrowsOnAnOversizeBlock) {
  // Ten blocks of 64 frames fill the history. Frames 640 to 704 then arrive as one 65-frame block.
  const std::vector<float> weights = a2_test::random_weights(3, 3);
  auto model = amp::create_dsp(a2_test::a2_document(3, weights), std::nullopt);
  model->set_max_buffer_size(64);
  const std::vector<double> input = a2_test::test_signal(1000, 3);
  a2_test::run_in_blocks(*model, std::vector<double>(input.begin(), input.begin() + 640), {64});
  const std::vector<double> block(input.begin() + 640, input.begin() + 705);
  const std::vector<double> output = a2_test::run_in_blocks(*model, block, {65});
  // The model must have grown its maximum block to 65. Its output must also match a reference run
  // on that block alone, which means the earlier 640 frames were dropped.
  EXPECT_EQ(model->get_max_buffer_size(), 65);
  EXPECT_LT(a2_test::relative_max_error(output, a2_test::reference_forward(3, weights, block)), 2e-5);
}

// The two documents differ only in the configured head_scale of 123. The outputs must be
// bit-identical, so only the weight list can set the head scale.
TEST(WaveNetFactory, ConfiguredHeadScaleIsNotUsed) {
  const std::vector<float> weights = a2_test::random_weights(3, 4);
  json a = a2_test::a2_document(3, weights);
  json b = a;
  b["config"]["head_scale"] = 123.0;
  auto model_a = amp::create_dsp(a, std::nullopt);
  auto model_b = amp::create_dsp(b, std::nullopt);
  const std::vector<double> input = a2_test::test_signal(3000, 4);
  EXPECT_EQ(a2_test::run_in_blocks(*model_a, input, {3000}), a2_test::run_in_blocks(*model_b, input, {3000}));
}

// A null in_channels makes the json library throw type_error. That exception must reach the caller
// rather than being caught and retried with the general parser.
TEST(WaveNetFactory, FixedShapeTypeErrorsDoNotFallBack) {
  json config = a2_test::a2_config(3);
  config["in_channels"] = nullptr;
  EXPECT_THROW(amp::wavenet::create_wavenet_config(config, 48000.0), json::type_error);
}

// An integer that wraps to the accepted value under a plain conversion
// (2^32 + the value) is no match, and the general parser then refuses it by
// name: a document must not build the fast model from a number it never had.
struct WrappingKey {
  // Test name suffix; "channels" also triggers the bottleneck edit below.
  const char* name;
  // JSON pointer into the configuration where the wrapped number is written.
  const char* pointer;
  // Value whose low 32 bits equal the value the fixed shape expects at that key.
  std::uint64_t wrapped;
  // Exact what() text the general parser must throw.
  const char* message;
};

class FixedShapeWrappingKey : public ::testing::TestWithParam<WrappingKey> {};

TEST_P(FixedShapeWrappingKey, IsNoMatchAndIsRefused) {
  const WrappingKey& key = GetParam();
  json config = a2_test::a2_config(3);
  // Precondition: the unedited configuration is a fixed shape. Without this, the later no-match
  // would prove nothing.
  ASSERT_TRUE(amp::wavenet::a2_fast::matches_a2_shape(config, nullptr));
  config[json::json_pointer(key.pointer)] = key.wrapped;
  // For channels, bottleneck is given the same wrapped value, so both keys carry the oversized
  // number.
  if (std::string(key.name) == "channels") config["layers"][0]["bottleneck"] = key.wrapped;
  EXPECT_FALSE(amp::wavenet::a2_fast::matches_a2_shape(config, nullptr));
  // ThrowsMessage checks both the exception type, runtime_error, and its exact text. It needs a
  // callable, hence the lambda.
  EXPECT_THAT([&] { return amp::wavenet::create_wavenet_config(config, 48000.0); },
              ThrowsMessage<std::runtime_error>(key.message))
      << "at " << key.pointer << ": " << key.wrapped;
}

// 2^32 is 4294967296. For example, 2^32 + 3 truncates to 3 in 32 bits, matching three channels,
// and 2^32 + 16 truncates to 16 for head.kernel_size.
constexpr std::uint64_t two_to_the_32 = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Table, FixedShapeWrappingKey,
    ::testing::Values(
        WrappingKey{"in_channels", "/in_channels", two_to_the_32 + 1, "WaveNet: \"in_channels\" is out of range"},
        WrappingKey{"input_size", "/layers/0/input_size", two_to_the_32 + 1,
                    "Layer array 0: \"input_size\" is out of range"},
        WrappingKey{"condition_size", "/layers/0/condition_size", two_to_the_32 + 1,
                    "Layer array 0: \"condition_size\" is out of range"},
        WrappingKey{"channels", "/layers/0/channels", two_to_the_32 + 3, "Layer array 0: \"channels\" is out of range"},
        WrappingKey{"layer1x1_groups", "/layers/0/layer1x1/groups", two_to_the_32 + 1,
                    "Layer array 0: \"layer1x1.groups\" is out of range"},
        WrappingKey{"head_out_channels", "/layers/0/head/out_channels", two_to_the_32 + 1,
                    "Layer array 0: \"head.out_channels\" is out of range"},
        WrappingKey{"head_kernel_size", "/layers/0/head/kernel_size", two_to_the_32 + 16,
                    "Layer array 0: \"head.kernel_size\" is out of range"},
        WrappingKey{"head_dilation", "/layers/0/head/head_dilation", two_to_the_32 + 1,
                    "Layer array 0: \"head.head_dilation\" is out of range"},
        WrappingKey{"groups_input", "/layers/0/groups_input", two_to_the_32 + 1,
                    "Layer array 0: \"groups_input\" is out of range"},
        WrappingKey{"groups_input_mixin", "/layers/0/groups_input_mixin", two_to_the_32 + 1,
                    "Layer array 0: \"groups_input_mixin\" is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every .amp file under resources/models must parse as a three-channel fixed shape with 1871
// weights, and build a model needing 6347 prewarm samples.
TEST(WaveNetFactory, EveryShippedProfileTakesTheFastPath) {
  const std::filesystem::path folder = std::filesystem::path(HOLLOWMERE_SOURCE_DIR) / "resources" / "models";
  int seen = 0;
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".amp") continue;
      ++seen;
      std::ifstream file(entry.path());
      const json document = json::parse(file);
      int channels = 0;
      EXPECT_TRUE(amp::wavenet::a2_fast::matches_a2_shape(document.at("config"), &channels)) << entry.path();
      EXPECT_EQ(channels, 3) << entry.path();
      EXPECT_EQ(document.at("weights").size(), 1871u) << entry.path();
      auto model = amp::create_dsp(document, false);
      EXPECT_EQ(model->prewarm_samples(), 6347);
    }
  }
  // The skip comes after the loop. A missing folder, or one holding no .amp files, therefore
  // reports as skipped rather than passing silently.
  if (seen == 0) GTEST_SKIP() << "no profiles in " << folder;
}

// --- Agreement of the fast model with the general WaveNet. ---

// Each case runs once per compiled form of the fast model's kernels (the
// x86-64 baseline, AVX2 with FMA, AVX-512; a form the processor lacks falls
// back to the widest it has) and channel count.
struct AgreementCase {
  // Channel count of the fixed shape, 3 or 8.
  int channels;
  // Kernel set forced for the fast model during this case.
  amp::wavenet::a2_fast::KernelSet kernels;
};

class Agreement : public ::testing::TestWithParam<AgreementCase> {
 protected:
  // Forces the kernel set before the models are built. TearDown passes nullopt so later tests get
  // the automatic choice again.
  void SetUp() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(GetParam().kernels); }
  void TearDown() override { amp::wavenet::a2_fast::choose_kernel_set_for_testing(std::nullopt); }
};

// Blocks chosen so both models' histories wrap and rewind many times, with
// the fast model's register tiles cut at odd places.
TEST_P(Agreement, RandomWeightsAcrossRingWraps) {
  // Seeds 31 and 32 use a 2048-frame maximum with block sizes 2048, 1, 333, 2047, 64, 15 and 1500.
  // Seed 33 uses a 32-frame maximum with 32, 1, 31, 17 and 3, over 40000 frames.
  const int c = GetParam().channels;
  for (unsigned seed : {31u, 32u, 33u}) {
    const std::vector<float> weights = a2_test::random_weights(c, seed);
    auto fast = make_fast_model(c, weights);
    auto general = make_general_model(c, weights);
    const int max_block = seed == 33u ? 32 : 2048;
    fast->set_max_buffer_size(max_block);
    general->set_max_buffer_size(max_block);
    const std::vector<double> input = a2_test::test_signal(40000, seed);
    const std::vector<int> blocks =
        max_block == 32 ? std::vector<int>{32, 1, 31, 17, 3} : std::vector<int>{2048, 1, 333, 2047, 64, 15, 1500};
    const std::vector<double> a = a2_test::run_in_blocks(*fast, input, blocks);
    const std::vector<double> b = a2_test::run_in_blocks(*general, input, blocks);
    // Guards against a vacuous pass: two nearly silent outputs would agree trivially, so the
    // general model's output must have RMS above 1e-3.
    ASSERT_GT(a2_test::rms(b), 1e-3);
    // The fast model may differ from the general one only by floating-point rounding, bounded at a
    // relative 2e-5 of the largest value.
    EXPECT_LT(a2_test::relative_max_error(a, b), 2e-5) << "seed " << seed;
  }
}

// Both models must ask for the same prewarm length. After reset to 48000 Hz with 256-frame blocks
// and a prewarm, they must start from the same state and agree on the following signal.
TEST_P(Agreement, AfterPrewarmSilenceIsTheSameConstant) {
  const int c = GetParam().channels;
  const std::vector<float> weights = a2_test::random_weights(c, 40);
  auto fast = make_fast_model(c, weights);
  auto general = make_general_model(c, weights);
  EXPECT_EQ(fast->prewarm_samples(), general->prewarm_samples());
  fast->reset(48000.0, 256);
  general->reset(48000.0, 256);
  fast->prewarm();
  general->prewarm();
  const std::vector<double> input = a2_test::test_signal(2000, 40);
  const auto a = a2_test::run_in_blocks(*fast, input, {256});
  const auto b = a2_test::run_in_blocks(*general, input, {256});
  EXPECT_LT(a2_test::relative_max_error(a, b), 2e-5);
}

// Two channel counts times three kernel sets gives six cases.
INSTANTIATE_TEST_SUITE_P(ChannelsAndKernels, Agreement,
                         ::testing::Values(AgreementCase{3, amp::wavenet::a2_fast::KernelSet::baseline},
                                           AgreementCase{8, amp::wavenet::a2_fast::KernelSet::baseline},
                                           AgreementCase{3, amp::wavenet::a2_fast::KernelSet::avx2_fma},
                                           AgreementCase{8, amp::wavenet::a2_fast::KernelSet::avx2_fma},
                                           AgreementCase{3, amp::wavenet::a2_fast::KernelSet::avx512},
                                           AgreementCase{8, amp::wavenet::a2_fast::KernelSet::avx512}),
                         [](const ::testing::TestParamInfo<AgreementCase>& info) {
                           using amp::wavenet::a2_fast::KernelSet;
                           const KernelSet k = info.param.kernels;
                           // Builds names such as "C8_avx2" from the channel count and kernel set.
                           return "C" + std::to_string(info.param.channels) +
                                  (k == KernelSet::baseline   ? "_baseline"
                                   : k == KernelSet::avx2_fma ? "_avx2"
                                                              : "_avx512");
                         });

// One weight passes the signal; both models must put the impulse at the same
// frame. Pins the tap order (the last tap sees the current frame) in both.
struct TapFixture {
  // Test name suffix.
  const char* name;
  int channels;
  // Layer whose single convolution tap is set to one.
  int layer;
  // Channel the tap writes to and the head reads from.
  int output_channel;
  // Channel the rechannel weight feeds and the tap reads from.
  int input_channel;
  // Index of the nonzero tap within the layer's kernel.
  int tap;
  // Expected frames between input impulse and output impulse.
  int delay;
};

class SingleTapAgreement : public ::testing::TestWithParam<TapFixture> {};

TEST_P(SingleTapAgreement, BothModelsDelayTheImpulseEqually) {
  const TapFixture& p = GetParam();
  // All weights are zero except four ones: rechannel into the input channel, the chosen tap, the
  // head's last tap on the output channel, and the head scale. That leaves a single signal path.
  const WeightLayout layout(p.channels);
  std::vector<float> weights(static_cast<std::size_t>(layout.total()), 0.0f);
  weights[layout.rechannel(p.input_channel)] = 1.0f;
  weights[layout.tap(p.layer, p.output_channel, p.input_channel, p.tap)] = 1.0f;
  // The head's last tap reads the current frame, so the head adds no delay of its own.
  weights[layout.head(p.output_channel, a2_test::kHeadTaps - 1)] = 1.0f;
  weights[layout.head_scale()] = 1.0f;
  auto fast = make_fast_model(p.channels, weights);
  auto general = make_general_model(p.channels, weights);
  fast->set_max_buffer_size(128);
  general->set_max_buffer_size(128);
  std::vector<double> input(700, 0.0);
  input[5] = 1.0;
  // Two block sizes are used, so the 700 frames cross block edges at uneven places.
  const auto a = a2_test::run_in_blocks(*fast, input, {128, 7});
  const auto b = a2_test::run_in_blocks(*general, input, {128, 7});
  for (std::size_t t = 0; t < input.size(); ++t) {
    // The output must be exactly one at frame 5 + delay and zero elsewhere. The delays fit (kernel
    // − 1 − tap) × dilation, for example 14 × 13 = 182 for tap 0 and 4 × 13 = 52 for tap 10.
    const double expected = t == 5u + static_cast<unsigned>(p.delay) ? 1.0 : 0.0;
    ASSERT_NEAR(a[t], expected, 1e-7) << p.name << " fast, frame " << t;
    ASSERT_NEAR(b[t], expected, 1e-7) << p.name << " general, frame " << t;
  }
}

// The current_frame case, with tap 5 and delay 0, checks that the last tap sees the present frame.
// The others cover long dilations up to 956 frames of delay.
INSTANTIATE_TEST_SUITE_P(Taps, SingleTapAgreement,
                         ::testing::Values(TapFixture{"dilation13_only", 3, 15, 0, 0, 0, 182},
                                           TapFixture{"dilation13_tap10", 3, 15, 2, 1, 10, 52},
                                           TapFixture{"kernel15_dilation1", 3, 14, 1, 2, 3, 11},
                                           TapFixture{"dilation239_tap1", 8, 6, 4, 7, 1, 956},
                                           TapFixture{"current_frame", 8, 0, 3, 3, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
