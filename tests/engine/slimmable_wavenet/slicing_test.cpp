#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/model_document.h"
#include "engine/wavenet/slimmable_slicing.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_model.h"
#include "tests/engine/slimmable_wavenet/slimmable_fixtures.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using amp::slimmable_wavenet::slice_layer_array_params;
using amp::slimmable_wavenet::slice_weights;
using amp::wavenet::LayerArrayParams;
using nlohmann::json;
using namespace slim_fixtures;

std::vector<LayerArrayParams> arrays_of(const json& config) {
  return amp::wavenet::parse_wavenet_config(config, 48000.0).layer_arrays;
}

std::vector<int> as_indices(const std::vector<float>& values) {
  std::vector<int> indices;
  for (const float v : values) indices.push_back(static_cast<int>(v));
  return indices;
}

struct IndexCase {
  const char* name;
  json (*config)();
  int weight_count;
  std::vector<int> channels;
  std::vector<int> expected;  // worked out by hand from the weight layout
};

// Layouts, row by row (input column fastest, tap fastest in the dilated conv):
//
// plain, 3 -> 2 channels (bottleneck 3 -> 2):
//   rechannel 3x1 [0..2] rows<2 -> 0,1; conv 3x3x2 [3..20] rows<2 cols<2 ->
//   3,4,5,6, 9,10,11,12; biases [21..23] -> 21,22; mixin 3x1 [24..26] -> 24,25;
//   layer1x1 3x3 [27..35] rows<2 cols<2 -> 27,28,30,31; biases [36..38] ->
//   36,37; head 1x3 [39..41] cols<2 -> 39,40; bias 42; head_scale 43.
// gated, 4 -> 2 channels (bottleneck 2 -> 1, conv rows 4 -> 2, the first 2 of
//   all 4 rows): rechannel [0..3] -> 0,1; conv 4x4 [4..19] -> 4,5,8,9; biases
//   [20..23] -> 20,21; mixin [24..27] -> 24,25; layer1x1 4x2 [28..35] rows<2
//   col<1 -> 28,30; biases [36..39] -> 36,37; head 1x2 [40,41] -> 40; bias 42;
//   head_scale 43.
// FiLM, 2 -> 1 channel (bottleneck 2 -> 1): rechannel [0,1] -> 0; conv 2x2
//   [2..5] -> 2; biases [6,7] -> 6; mixin [8,9] -> 8; layer1x1 2x2 [10..13] ->
//   10; biases [14,15] -> 14; conv_pre_film (shift) 4x1 [16..19] rows<2 ->
//   16,17, biases [20..23] -> 20,21; input_mixin_pre_film (shift) 2x1 [24,25]
//   all, biases [26,27] all; activation_post_film (no shift) 2x1 [28,29] row<1
//   -> 28, biases [30,31] -> 30; head 1x2 [32,33] col<1 -> 32 (no bias);
//   head_scale 34.
// chained, [3, 3] -> [1, 2]:
//   array 0 (c 1, b 1, head_size 3 -> 2): rechannel [0..2] -> 0; conv 3x3
//   [3..11] -> 3; biases [12..14] -> 12; mixin [15..17] -> 15; layer1x1 3x3
//   [18..26] -> 18; biases [27..29] -> 27; head 3x3 [30..38] rows<2 col<1 ->
//   30,33; biases [39..41] -> 39,40.
//   array 1 (input 3 -> 1, c 2, b 2): rechannel 3x3 [42..50] rows<2 col<1 ->
//   42,45; conv 3x3 [51..59] -> 51,52,54,55; biases [60..62] -> 60,61; mixin
//   [63..65] -> 63,64; layer1x1 3x3 [66..74] -> 66,67,69,70; biases [75..77] ->
//   75,76; head 1x3 [78..80] cols<2 -> 78,79; bias 81; head_scale 82.
const IndexCase index_cases[] = {
    {"plain", plain_config, plain_weight_count, {2}, {0,  1,  3,  4,  5,  6,  9,  10, 11, 12, 21, 22,
                                                      24, 25, 27, 28, 30, 31, 36, 37, 39, 40, 42, 43}},
    {"gated", gated_config, gated_weight_count, {2}, {0, 1, 4, 5, 8, 9, 20, 21, 24, 25, 28, 30, 36, 37, 40, 42, 43}},
    {"film", film_config, film_weight_count, {1}, {0, 2, 6, 8, 10, 14, 16, 17, 20, 21, 24, 25, 26, 27, 28, 30, 32, 34}},
    {"chained", chained_config, chained_weight_count, {1, 2}, {0,  3,  12, 15, 18, 27, 30, 33, 39, 40,
                                                               42, 45, 51, 52, 54, 55, 60, 61, 63, 64,
                                                               66, 67, 69, 70, 75, 76, 78, 79, 81, 82}},
};

class SlicedIndices : public ::testing::TestWithParam<IndexCase> {};

TEST_P(SlicedIndices, KeepsExactlyTheHandWorkedPositions) {
  const IndexCase& c = GetParam();
  const auto arrays = arrays_of(c.config());
  // The full fixture really has this many weights: the general WaveNet takes
  // exactly that list.
  EXPECT_NO_THROW(
      amp::wavenet::WaveNet(1, arrays, 0.5f, false, std::nullopt, index_weights(c.weight_count), nullptr, 48000.0));
  EXPECT_EQ(as_indices(slice_weights(arrays, index_weights(c.weight_count), c.channels)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SlicedIndices, ::testing::ValuesIn(index_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cut model (cut records and cut weights) computes what an ordinary
// WaveNet document of the small shape, written by hand, computes with the
// values at the kept positions.
class SlicedModelMatchesDocument : public ::testing::TestWithParam<IndexCase> {};

TEST_P(SlicedModelMatchesDocument, SameOutput) {
  const IndexCase& c = GetParam();
  json (*cut_config)() = nullptr;
  const std::string name = c.name;
  if (name == "plain") cut_config = plain_config_cut_to_2;
  if (name == "gated") cut_config = gated_config_cut_to_2;
  if (name == "film") cut_config = film_config_cut_to_1;
  if (name == "chained") cut_config = chained_config_cut_to_1_2;
  ASSERT_NE(cut_config, nullptr);

  const auto arrays = arrays_of(c.config());
  const std::vector<float> full = valued_weights(all_indices(c.weight_count));
  amp::wavenet::WaveNet cut(1, slice_layer_array_params(arrays, c.channels), 0.5f, false, std::nullopt,
                            slice_weights(arrays, full, c.channels), nullptr, 48000.0);
  auto reference = amp::create_dsp(document(cut_config(), valued_weights(c.expected)), false);

  cut.reset(48000.0, 16);
  reference->reset(48000.0, 16);
  const auto got = run_blocks(cut, 0, 4, 16);
  const auto want = run_blocks(*reference, 0, 4, 16);
  ASSERT_EQ(got.size(), want.size());
  double energy = 0.0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-6) << "frame " << i;
    energy += want[i] * want[i];
  }
  EXPECT_GT(energy, 1e-6);  // the comparison is not between two silences
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SlicedModelMatchesDocument, ::testing::ValuesIn(index_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliceLayerArrayParams, ChainedRecordsFollowTheNeighboursCounts) {
  const auto cut = slice_layer_array_params(arrays_of(chained_config()), {1, 2});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].input_size, 1);
  EXPECT_EQ(cut[0].channels, 1);
  EXPECT_EQ(cut[0].bottleneck, 1);
  EXPECT_EQ(cut[0].head_size, 2);
  EXPECT_EQ(cut[1].input_size, 1);
  EXPECT_EQ(cut[1].channels, 2);
  EXPECT_EQ(cut[1].bottleneck, 2);
  EXPECT_EQ(cut[1].head_size, 1);
}

TEST(SliceLayerArrayParams, UncutArrayStillFollowsItsNeighbours) {
  // Only the first array is cut; the second keeps 3 channels but reads 1 input.
  const auto cut = slice_layer_array_params(arrays_of(chained_config()), {1, 3});
  EXPECT_EQ(cut[0].head_size, 3);
  EXPECT_EQ(cut[1].channels, 3);
  EXPECT_EQ(cut[1].bottleneck, 3);
  EXPECT_EQ(cut[1].input_size, 1);
}

TEST(SliceLayerArrayParams, BottleneckRule) {
  struct Case {
    int channels, bottleneck;
    bool layer1x1;
    int cut_to, expected;
  };
  const Case cases[] = {
      {16, 8, true, 6, 3},  // (6 * 8) / 16
      {16, 8, true, 1, 1},  // max(1, 0)
      {16, 8, true, 16, 8},
      {16, 16, false, 6, 6},  // without layer1x1 the bottleneck is the channel count
  };
  for (const Case& c : cases) {
    json config = json::parse(R"({"layers": [{"input_size": 1, "condition_size": 1, "head_size": 1,
        "head_bias": false, "dilations": [1, 2], "kernel_sizes": [3, 2], "activation": ["Tanh", "ReLU"],
        "gating_mode": ["gated", "none"], "conv_post_film": {"shift": false}}], "head_scale": 1})");
    config["layers"][0]["channels"] = c.channels;
    config["layers"][0]["bottleneck"] = c.bottleneck;
    config["layers"][0]["layer1x1"] = {{"active", c.layer1x1}, {"groups", 1}};
    const auto full = arrays_of(config);
    const auto cut = slice_layer_array_params(full, {c.cut_to});
    EXPECT_EQ(cut[0].channels, c.cut_to);
    EXPECT_EQ(cut[0].bottleneck, c.expected) << c.channels << "/" << c.bottleneck << " cut to " << c.cut_to;
    // Everything else is copied unchanged.
    EXPECT_EQ(cut[0].kernel_sizes, full[0].kernel_sizes);
    EXPECT_EQ(cut[0].dilations, full[0].dilations);
    EXPECT_EQ(cut[0].gating_modes, full[0].gating_modes);
    EXPECT_EQ(cut[0].activation_configs[1].type, full[0].activation_configs[1].type);
    EXPECT_EQ(cut[0].secondary_activation_configs[0].type, full[0].secondary_activation_configs[0].type);
    EXPECT_TRUE(cut[0].conv_post_film.active);
    EXPECT_FALSE(cut[0].conv_post_film.shift);
    EXPECT_EQ(cut[0].layer1x1.active, c.layer1x1);
    EXPECT_EQ(cut[0].head_size, 1);
  }
}

TEST(SliceWeights, GatedConvKeepsTheFirstTwoBRowsAsOneRange) {
  // Gated layer, bottleneck 8 (conv rows 16), channels 8 -> 4 with layer1x1
  // inactive: bottleneck 4, conv rows 0..7 of 16, mixin rows 0..7, biases 0..7.
  const json config = json::parse(R"({"layers": [{"input_size": 1, "condition_size": 1, "channels": 8,
      "bottleneck": 8, "layer1x1": {"active": false, "groups": 1}, "head_size": 1, "head_bias": false,
      "dilations": [1], "kernel_size": 1, "activation": "Tanh", "gating_mode": "gated"}], "head_scale": 1})");
  const auto arrays = arrays_of(config);
  // rechannel 8, conv 16x8 + 16, mixin 16, head 1x8, scale 1.
  const int count = 8 + 128 + 16 + 16 + 8 + 1;
  const auto kept = as_indices(slice_weights(arrays, index_weights(count), {4}));
  std::vector<int> expected = {0, 1, 2, 3};
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 4; ++col) expected.push_back(8 + row * 8 + col);
  for (int row = 0; row < 8; ++row) expected.push_back(136 + row);  // conv biases
  for (int row = 0; row < 8; ++row) expected.push_back(152 + row);  // mixin
  for (int col = 0; col < 4; ++col) expected.push_back(168 + col);  // head rechannel
  expected.push_back(176);                                          // head_scale
  EXPECT_EQ(kept, expected);
}

TEST(SliceWeights, TwoArraysOfSixteenCutToEightAndTwelve) {
  // The second array's rechannel keeps 12 rows and 8 columns of its 16 x 16.
  const json config = json::parse(R"({"layers": [
      {"input_size": 1, "condition_size": 1, "channels": 16, "bottleneck": 16, "head_size": 16,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh"},
      {"input_size": 16, "condition_size": 1, "channels": 16, "bottleneck": 16, "head_size": 1,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh"}], "head_scale": 1})");
  const auto arrays = arrays_of(config);
  // per array: rechannel, conv 256 + 16, mixin 16, layer1x1 256 + 16, head.
  const int first = 16 + 272 + 16 + 272 + 256;
  const int second_rechannel = first;
  const int count = first + 256 + 272 + 16 + 272 + 16 + 1;
  const auto kept = as_indices(slice_weights(arrays, index_weights(count), {8, 12}));
  const auto records = slice_layer_array_params(arrays, {8, 12});
  EXPECT_EQ(records[0].head_size, 12);
  // Find the second array's rechannel in the kept list: it follows the first
  // array's head rechannel, which keeps 12 rows x 8 columns.
  const std::size_t first_kept = 8 + (8 * 8 + 8) + 8 + (8 * 8 + 8) + 12 * 8;
  std::vector<int> rechannel(kept.begin() + static_cast<long>(first_kept),
                             kept.begin() + static_cast<long>(first_kept + 96));
  std::vector<int> expected;
  for (int row = 0; row < 12; ++row)
    for (int col = 0; col < 8; ++col) expected.push_back(second_rechannel + row * 16 + col);
  EXPECT_EQ(rechannel, expected);
  EXPECT_EQ(kept.back(), count - 1);  // head_scale last
}

struct RefusalCase {
  const char* name;
  const char* patch;  // merged into the second layer array
  const char* message;
};

const RefusalCase refusal_cases[] = {
    {"head_kernel", R"({"head": {"out_channels": 1, "kernel_size": 2, "bias": true}})",
     "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)"},
    {"groups_input", R"({"groups_input": 2})", "SlimmableWavenet: groups_input > 1 not supported"},
    {"groups_input_mixin", R"({"groups_input_mixin": 2, "condition_size": 2})",
     "SlimmableWavenet: groups_input_mixin > 1 not supported"},
    {"layer1x1_groups", R"({"layer1x1": {"active": true, "groups": 2}})",
     "SlimmableWavenet: layer1x1 groups > 1 not supported"},
    {"head1x1_groups", R"({"head1x1": {"active": true, "out_channels": 4, "groups": 2}})",
     "SlimmableWavenet: head1x1 groups > 1 not supported"},
    {"conv_pre_film_groups", R"({"conv_pre_film": {"groups": 2}, "condition_size": 2})",
     "SlimmableWavenet: conv_pre_film groups > 1 not supported"},
    {"activation_post_film_groups", R"({"activation_post_film": {"groups": 2, "shift": false}, "condition_size": 2})",
     "SlimmableWavenet: activation_post_film groups > 1 not supported"},
    {"head1x1_post_film_groups",
     R"({"head1x1": {"active": true, "out_channels": 4, "groups": 1}, "head1x1_post_film": {"groups": 2}, "condition_size": 2})",
     "SlimmableWavenet: head1x1_post_film groups > 1 not supported"},
};

class SliceRefusals : public ::testing::TestWithParam<RefusalCase> {};

// The refusals run for every array, also for one whose channel count is not
// changed: here only the first array is cut, the second one is refused.
TEST_P(SliceRefusals, NamesTheKey) {
  const RefusalCase& c = GetParam();
  json config = json::parse(R"({"layers": [
      {"input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 4, "head_size": 4,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh"},
      {"input_size": 4, "condition_size": 1, "channels": 4, "bottleneck": 4, "head_size": 1,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh"}], "head_scale": 1})");
  config["layers"][1].merge_patch(json::parse(c.patch));
  config["layers"][0]["condition_size"] = config["layers"][1]["condition_size"];
  const auto arrays = arrays_of(config);
  EXPECT_THAT(
      [&] {
        return slice_weights(arrays, index_weights(2000), {2, 4});
      },
      ThrowsMessage<std::runtime_error>(StrEq(c.message)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceRefusals, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliceWeights, RefusesChannelCountsOutsideTheArray) {
  const auto arrays = arrays_of(plain_config());
  EXPECT_THROW(slice_weights(arrays, index_weights(plain_weight_count), {0}), std::runtime_error);
  EXPECT_THROW(slice_weights(arrays, index_weights(plain_weight_count), {4}), std::runtime_error);
  EXPECT_THROW(slice_weights(arrays, index_weights(plain_weight_count), {2, 2}), std::runtime_error);
  EXPECT_THROW(slice_layer_array_params(arrays, {0}), std::runtime_error);
}

TEST(SliceWeights, ShortListIsReportedNotOverrun) {
  const auto arrays = arrays_of(plain_config());
  EXPECT_THROW(slice_weights(arrays, index_weights(plain_weight_count - 1), {2}), std::runtime_error);
}

}  // namespace
