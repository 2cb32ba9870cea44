/*
 * Tests the slimmable WaveNet: spotting slimmable layer arrays in a config, building from a config
 * or a loaded document, and refusing bad allowed_channels lists. They also cover mapping a slim
 * value to one channel count per layer array, and the breakpoints where that choice changes. A
 * size change is staged by set_slim_value as a pending model and becomes active inside a later
 * process call; reset, set_max_buffer_size and set_prewarm_on_reset must reach both the active and
 * the pending model. fresh_model builds the reference each sized model must match, and expect_same
 * compares outputs frame by frame.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/model_document.h"
#include "engine/registry.h"
#include "engine/wavenet/slimmable_slicing.h"
#include "engine/wavenet/slimmable_wavenet.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_model.h"
#include "tests/engine/slimmable_wavenet/slimmable_fixtures.h"

namespace {

using testing::AllOf;
using testing::Field;
using testing::HasSubstr;
using testing::StrEq;
using testing::Throws;
using testing::ThrowsMessage;

using amp::slimmable_wavenet::create_slimmable_wavenet_config;
using amp::slimmable_wavenet::is_slimmable_config;
using amp::slimmable_wavenet::SlimmableWavenet;
using amp::wavenet::LayerArrayParams;
using nlohmann::json;
using namespace slim_fixtures;

// Builds through the slimmable config factory with the fixtures' valued weights at 48 kHz, then
// moves ownership from the base-typed pointer into one typed as SlimmableWavenet, so tests can
// call the slimmable methods.
std::unique_ptr<SlimmableWavenet> build(const json& config, int weight_count) {
  auto model =
      create_slimmable_wavenet_config(config, 48000.0)->create(valued_weights(all_indices(weight_count)), 48000.0);
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
  // If the cast fails, the throw happens while model still owns the object, so its destructor
  // frees it.
  if (slim == nullptr) throw std::logic_error("not a slimmable WaveNet");
  // release comes only after the cast has succeeded; from here the returned pointer is the sole
  // owner.
  model.release();
  return std::unique_ptr<SlimmableWavenet>(slim);
}

// A general WaveNet of the given size, built from the full document by the
// cutting functions: what a freshly built model of that size computes.
std::unique_ptr<amp::DSP> fresh_model(const json& config, int weight_count, const std::vector<int>& channels) {
  // Only the layer array parameters are needed, both to compare channel counts and to feed the
  // slicing functions.
  const auto arrays = amp::wavenet::parse_wavenet_config(config, 48000.0).layer_arrays;
  const auto full = valued_weights(all_indices(weight_count));
  bool full_size = true;
  // channels must hold at least one entry per layer array; full_size stays true only if every
  // array asks for exactly its full channel count.
  for (std::size_t i = 0; i < arrays.size(); ++i) full_size = full_size && arrays[i].channels == channels[i];
  // At full size the general WaveNet gets the parsed parameters and the full weight list as they
  // are, without going through the slicing code.
  if (full_size)
    return std::make_unique<amp::wavenet::WaveNet>(1, arrays, 0.5f, false, std::nullopt, full, nullptr, 48000.0);
  // Otherwise both the layer parameters and the weight list are cut to the requested counts,
  // giving the model a fresh build of that size would be.
  return std::make_unique<amp::wavenet::WaveNet>(
      1, amp::slimmable_wavenet::slice_layer_array_params(arrays, channels), 0.5f, false, std::nullopt,
      amp::slimmable_wavenet::slice_weights(arrays, full, channels), nullptr, 48000.0);
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  // A length mismatch stops the test at once, before any frame is indexed.
  ASSERT_EQ(got.size(), want.size());
  double energy = 0.0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // ASSERT stops at the first frame off by more than 1e-6, and the streamed frame number shows
    // where the outputs part.
    ASSERT_NEAR(got[i], want[i], 1e-6) << "frame " << i;
    energy += want[i] * want[i];
  }
  // The reference must carry some signal: two silent outputs would agree trivially and prove
  // nothing.
  EXPECT_GT(energy, 1e-6);
}

// ---------------------------------------------------------------------------
// Detection

TEST(IsSlimmableConfig, Cases) {
  // Each row pairs raw JSON text with the result is_slimmable_config should return for it.
  const struct {
    const char* config;
    bool expected;
  } cases[] = {
      {R"([1, 2])", false},
      {R"({"head_scale": 1})", false},
      {R"({"layers": {"slimmable": {"method": "slice_channels_uniform"}}})", false},
      {R"({"layers": [{"channels": 2}, {"slimmable": {"method": "slice_channels_uniform"}}]})", true},
      {R"({"layers": [{"slimmable": {}}]})", false},
      {R"({"layers": [{"slimmable": {"method": ""}}]})", false},
      {R"({"layers": [{"slimmable": "slice_channels_uniform"}]})", false},
      {R"({"layers": [3, {"slimmable": {"method": "slice_channels_uniform"}}]})", true},
      // The first match wins; a later unknown method is never looked at.
      {R"({"layers": [{"slimmable": {"method": "slice_channels_uniform"}}, {"slimmable": {"method": "x"}}]})", true},
      // Only the config's own layers are examined.
      {R"({"model": {"layers": [{"slimmable": {"method": "slice_channels_uniform"}}]}})", false},
  };
  // The config text is streamed into the failure message, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(is_slimmable_config(json::parse(c.config)), c.expected) << c.config;
}

TEST(IsSlimmableConfig, UnknownMethodAndNonStringMethod) {
  // An unknown method name is an error rather than a plain "not slimmable"; a non-string method
  // fails inside the JSON library's conversion with type_error 302.
  EXPECT_THAT([] { return is_slimmable_config(json::parse(R"({"layers": [{"slimmable": {"method": "prune"}}]})")); },
              ThrowsMessage<std::runtime_error>(StrEq("SlimmableWavenet: unsupported slimmable method 'prune'")));
  EXPECT_THAT([] { return is_slimmable_config(json::parse(R"({"layers": [{"slimmable": {"method": 3}}]})")); },
              Throws<json::type_error>(Field(&json::type_error::id, 302)));
}

// ---------------------------------------------------------------------------
// Building from a document

std::vector<int> picks(SlimmableWavenet& model, const std::vector<double>& values, std::size_t array = 0) {
  std::vector<int> out;
  // channels_for_value returns one count per layer array; only the entry of the chosen array is
  // kept.
  for (const double v : values) out.push_back(model.channels_for_value(v)[array]);
  return out;
}

TEST(SlimmableWavenetConfig, AllowedChannelForms) {
  json config = deep_config();
  // No kwargs: every count from 1 to the full channels.
  config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
  // Without kwargs the list for 4 channels is [1, 2, 3, 4]. The expectations match entry
  // floor(value × 4), clamped to the last: 0.25 gives entry 1 (2), 0.75 gives entry 3 (4), and 1.0
  // gives 4, clamped to entry 3.
  EXPECT_EQ(picks(*build(config, deep_weight_count), {0.0, 0.25, 0.5, 0.75, 1.0}), (std::vector<int>{1, 2, 3, 4, 4}));

  // A single number is a list of one entry, which must be the full count.
  config["layers"][0]["slimmable"] = slimmable(4);
  auto model = build(config, deep_weight_count);
  // With a one-entry list every value picks 4, and get_slim_breakpoints is empty because no value
  // changes the choice.
  EXPECT_EQ(model->channels_for_value(0.0), (std::vector<int>{4}));
  EXPECT_TRUE(model->get_slim_breakpoints().empty());
  config["layers"][0]["slimmable"] = slimmable(2);
  // [2] is refused because its last entry must equal the array's full channel count of 4.
  EXPECT_THROW(build(config, deep_weight_count), std::runtime_error);
  // Numbers are converted: 2.0 reads as 2.
  config["layers"][0]["slimmable"] = slimmable(json::array({2.0, 4}));
  // 2.0 is accepted as the integer 2, so value 0.0 picks 2 from [2, 4].
  EXPECT_EQ(build(config, deep_weight_count)->channels_for_value(0.0), (std::vector<int>{2}));
}

TEST(SlimmableWavenetConfig, SingleNumberAndNullLists) {
  json config = chained_config();
  config["layers"][0]["slimmable"] = slimmable(3);  // [3]: one entry, never smaller
  auto model = build(config, chained_weight_count);
  // The first array's list [3] keeps it at 3 even at value 0; the second array keeps its fixture
  // list, whose smallest entry is 2.
  EXPECT_EQ(model->channels_for_value(0.0), (std::vector<int>{3, 2}));

  // A null list leaves the first array uncut at its full 3 channels.
  config["layers"][0]["slimmable"] = slimmable(nullptr);  // empty: never cut
  config["layers"][1]["slimmable"] = slimmable(json::array({1, 3}));
  model = build(config, chained_weight_count);
  EXPECT_EQ(model->channels_for_value(0.0), (std::vector<int>{3, 1}));
  // Only the two-entry list [1, 3] gives a breakpoint, at 0.5; the empty list adds none.
  EXPECT_EQ(model->get_slim_breakpoints(), (std::vector<double>{0.5}));

  config["layers"][1]["slimmable"] = slimmable(json::array());  // every list empty
  // With every list empty no value could change the model, and the build is refused.
  EXPECT_THAT([&] { return build(config, chained_weight_count); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("SlimmableWavenet: at least one layer array must have allowed_channels")));
}

TEST(SlimmableWavenetConfig, ModelWrapperAndRate) {
  // The config sits under a "model" key, which the factory unwraps.
  const json wrapped = {{"model", plain_config()}};
  auto model = create_slimmable_wavenet_config(wrapped, 44100.0)->create(index_weights(plain_weight_count), 44100.0);
  // The rate given to the factory and to create is the one the model reports.
  EXPECT_EQ(model->get_expected_sample_rate(), 44100.0);
  EXPECT_NE(dynamic_cast<SlimmableWavenet*>(model.get()), nullptr);
}

TEST(SlimmableWavenetConfig, Refusals) {
  const struct {
    const char* name;
    const char* patch;  // keys replaced in the first layer array
    const char* message;
  } cases[] = {
      {"empty method", R"({"slimmable": {"method": ""}})", "SlimmableWavenet: unsupported slimmable method ''"},
      {"no method", R"({"slimmable": {"kwargs": {"allowed_channels": [2, 4]}}})",
       "SlimmableWavenet: unsupported slimmable method ''"},
      {"unsorted", R"({"slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 1, 4]}}})",
       "SlimmableWavenet: allowed_channels must be sorted ascending"},
      {"repeated", R"({"slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 2, 4]}}})",
       "SlimmableWavenet: allowed_channels must be sorted ascending"},
      {"last not full",
       R"({"slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [1, 2]}}})",
       "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
      {"zero entry", R"({"slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [0, 4]}}})",
       "SlimmableWavenet: allowed_channels entries must be at least 1"},
      {"negative entry",
       R"({"slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [-2, 4]}}})",
       "SlimmableWavenet: allowed_channels entries must be at least 1"},
      // Without a list every count up to the channels is allowed: an absurd
      // channel count is refused before that list would be made.
      {"absurd channels, no list", R"({"channels": 2147483647, "slimmable": {"method": "slice_channels_uniform"}})",
       "Layer array 0: channels (2147483647) exceeds the limit of 4096"},
  };
  for (const auto& c : cases) {
    json config = deep_config();
    const json patch = json::parse(c.patch);
    // The patch overwrites only the named keys of array 0; the rest of the freshly copied deep
    // config stays as it is.
    for (auto it = patch.begin(); it != patch.end(); ++it) config["layers"][0][it.key()] = it.value();
    EXPECT_THAT([&] { return build(config, deep_weight_count); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)))
        << c.name;
  }
}

TEST(SlimmableWavenetConfig, PostStackHeadIsRefused) {
  json config = plain_config();
  config["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
  // The refusal comes from create, after the config factory itself has accepted the head.
  EXPECT_THAT(
      [&] {
        return create_slimmable_wavenet_config(config, 48000.0)->create(index_weights(plain_weight_count + 3), 48000.0);
      },
      ThrowsMessage<std::runtime_error>(StrEq("SlimmableWavenet: post-stack head is not supported")));
}

TEST(SlimmableWavenetConfig, AllowedEntryThatIsNotANumber) {
  json config = plain_config();
  config["layers"][0]["slimmable"] = slimmable(json::array({"2", 3}));
  // The string "2" is not converted to a number: the JSON library's type_error 302 passes out
  // unchanged.
  EXPECT_THAT([&] { return build(config, plain_weight_count); },
              Throws<json::type_error>(Field(&json::type_error::id, 302)));
}

TEST(SlimmableWavenetConfig, WeightMismatchOfTheFullModelPropagates) {
  // One weight too many is refused while the full model is built, and that runtime_error reaches
  // the caller of build.
  EXPECT_THROW(build(plain_config(), plain_weight_count + 1), std::runtime_error);
}

TEST(SlimmableWavenet, EmptyLayerArraysAreRefused) {
  // The constructor is called directly with no layer arrays and no allowed lists.
  EXPECT_THAT([] { SlimmableWavenet model({}, {}, 1, 1.0f, false, nullptr, {1.0f}, 48000.0); },
              ThrowsMessage<std::runtime_error>(StrEq("SlimmableWavenet: at least one layer array is required")));
}

TEST(SlimmableWavenet, AllowedListCountMustMatchArrays) {
  auto arrays = amp::wavenet::parse_wavenet_config(plain_config(), 48000.0).layer_arrays;
  EXPECT_THAT(
      [&] {
        // Two allowed lists are given for the plain config's single layer array.
        SlimmableWavenet model(arrays, {{2, 3}, {1}}, 1, 0.5f, false, nullptr, index_weights(plain_weight_count),
                               48000.0);
      },
      ThrowsMessage<std::runtime_error>(
          StrEq("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays")));
}

// ---------------------------------------------------------------------------
// Slim values

TEST(SlimmableWavenet, ChannelsForValue) {
  json config = json::parse(R"({"layers": [{"input_size": 1, "condition_size": 1, "channels": 8, "bottleneck": 8,
      "head_size": 1, "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh"}],
      "head_scale": 1})");
  // A single 8-channel array with an evenly spaced four-entry list; count is the weight total of
  // this layout.
  config["layers"][0]["slimmable"] = slimmable(json::array({2, 4, 6, 8}));
  const int count = 8 + 72 + 8 + 72 + 8 + 1;
  auto model = build(config, count);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The picks follow floor(value × 4), clamped at both ends: 0.49 gives 1.96 and entry 1 (4), 0.5
  // gives entry 2 (6). 1.5 and +inf clamp to the last entry; negative values, -inf and NaN all
  // fall to the first.
  EXPECT_EQ(picks(*model, {0.0, 0.25, 0.49, 0.5, 0.75, 1.0, 1.5, inf, -0.3, -inf, nan}),
            (std::vector<int>{2, 4, 4, 6, 8, 8, 8, 8, 2, 2, 2}));
  // For a list of length n the breakpoints are k/n for k from 1 to n − 1: here 0.25, 0.5 and 0.75.
  EXPECT_EQ(model->get_slim_breakpoints(), (std::vector<double>{0.25, 0.5, 0.75}));
}

TEST(SlimmableWavenet, EachArrayUsesItsOwnListLength) {
  json config = chained_config();  // lists [1, 3] and [2, 3]
  config["layers"][1]["slimmable"] = slimmable(json::array({1, 2, 3}));
  config["layers"][0]["slimmable"] = slimmable(json::array({3}));
  auto model = build(config, chained_weight_count);
  // At 0.4 the one-entry list [3] still gives 3, and [1, 2, 3] gives floor(1.2) = entry 1, that is
  // 2.
  EXPECT_EQ(model->channels_for_value(0.4), (std::vector<int>{3, 2}));

  config["layers"][0]["slimmable"] = slimmable(json::array({1, 3}));  // lengths 2 and 3
  model = build(config, chained_weight_count);
  // At 0.3 both arrays are on their first entry: 0.6 and 0.9 both floor to 0.
  EXPECT_EQ(model->channels_for_value(0.3), (std::vector<int>{1, 1}));
  // At 0.4 the three-entry list reaches floor(1.2) = entry 1, while the two-entry list, at 0.8, is
  // still on entry 0.
  EXPECT_EQ(model->channels_for_value(0.4), (std::vector<int>{1, 2}));
  // The breakpoints of both arrays are merged and sorted: 1/2 from the list of two, and 1/3 and
  // 2/3 from the list of three.
  EXPECT_EQ(model->get_slim_breakpoints(), (std::vector<double>{1.0 / 3.0, 0.5, 2.0 / 3.0}));
}

TEST(SlimmableWavenet, BreakpointsOfListsOfTwoAndFourHoldOneHalfOnce) {
  json config = json::parse(R"({"layers": [
      {"input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 4, "head_size": 4,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh"},
      {"input_size": 4, "condition_size": 1, "channels": 4, "bottleneck": 4, "head_size": 1,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh"}], "head_scale": 1})");
  config["layers"][0]["slimmable"] = slimmable(json::array({2, 4}));
  config["layers"][1]["slimmable"] = slimmable(json::array({1, 2, 3, 4}));
  const int count = (4 + 20 + 4 + 20 + 16) + (16 + 20 + 4 + 20 + 4) + 1;
  auto model = build(config, count);
  // 0.5 is a breakpoint of both lists but appears in the merged list only once.
  EXPECT_EQ(model->get_slim_breakpoints(), (std::vector<double>{0.25, 0.5, 0.75}));
}

// ---------------------------------------------------------------------------
// Staging and hand-over

TEST(SlimmableWavenet, StagingRules) {
  auto model = build(deep_config(), deep_weight_count);  // list [1, 2, 4]
  // A newly built model is active at full size and has nothing staged.
  EXPECT_EQ(model->get_active_channels(), (std::vector<int>{4}));
  EXPECT_EQ(model->get_pending_model(), nullptr);

  model->set_slim_value(1.0);  // already the active size
  EXPECT_EQ(model->get_pending_model(), nullptr);

  // 0.0 picks 1 from [1, 2, 4], so a pending model of that size is staged.
  model->set_slim_value(0.0);
  const auto staged = model->get_pending_model();
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->channels, (std::vector<int>{1}));

  // 0.1 × 3 floors to entry 0, giving 1 again. The pending pointer is unchanged, so the staged
  // model was not rebuilt.
  model->set_slim_value(0.1);  // the same size again: the waiting model stays
  EXPECT_EQ(model->get_pending_model(), staged);

  // 0.5 × 3 = 1.5 picks entry 1, giving 2, which replaces the waiting model.
  model->set_slim_value(0.5);  // another size replaces it
  ASSERT_NE(model->get_pending_model(), nullptr);
  EXPECT_EQ(model->get_pending_model()->channels, (std::vector<int>{2}));

  model->set_slim_value(1.0);  // back to the active size: withdrawn
  EXPECT_EQ(model->get_pending_model(), nullptr);
  // After reset and one block, the active size is still 4: a withdrawn size is never handed over.
  model->reset(48000.0, 32);
  run_blocks(*model, 0, 1, 32);
  EXPECT_EQ(model->get_active_channels(), (std::vector<int>{4}));
}

TEST(SlimmableWavenet, FullSizeComputesLikeTheGeneralWaveNet) {
  auto model = build(deep_config(), deep_weight_count);
  json plain = deep_config();
  plain["layers"][0].erase("slimmable");
  // The loader gets the same config with the slimmable key removed, so it builds a plain WaveNet
  // from the same weights.
  auto reference = amp::create_dsp(document(plain, valued_weights(all_indices(deep_weight_count))), std::nullopt);
  // This checks that the reference really is the general WaveNet and not a second slimmable model.
  EXPECT_NE(dynamic_cast<amp::wavenet::WaveNet*>(reference.get()), nullptr);
  model->reset(48000.0, 32);
  reference->reset(48000.0, 32);
  expect_same(run_blocks(*model, 0, 6, 32), run_blocks(*reference, 0, 6, 32));
}

// After a size change the output is that of a freshly built, prewarmed model
// of the new size fed the blocks from the change on.
TEST(SlimmableWavenet, SizeChangeWhileRunningMatchesAFreshModel) {
  auto model = build(deep_config(), deep_weight_count);
  model->reset(48000.0, 32);  // prewarm on reset: the default
  run_blocks(*model, 0, 5, 32);

  // frame tracks the position reached by the five warm-up blocks, so each reference is fed the
  // same stretch of the test signal as the model.
  long frame = 5 * 32;
  for (const double value : {0.0, 0.5, 1.0, 0.4}) {
    // The staged size must be active from the first block after this call: the whole next run is
    // compared with the new size's output.
    model->set_slim_value(value);
    const auto channels = model->channels_for_value(value);
    // Each reference is built and reset (and so prewarmed) from scratch. 0.4 picks floor(1.2) =
    // entry 1, that is 2 channels.
    auto fresh = fresh_model(deep_config(), deep_weight_count, channels);
    fresh->reset(48000.0, 32);
    const auto got = run_blocks(*model, frame, 5, 32);
    EXPECT_EQ(model->get_active_channels(), channels);
    expect_same(got, run_blocks(*fresh, frame, 5, 32));
    // Advances past the five blocks of 32 frames just run.
    frame += 5 * 32;
  }
}

TEST(SlimmableWavenet, StagedBeforeResetIsResetWithTheRunningModel) {
  auto model = build(deep_config(), deep_weight_count);
  model->set_slim_value(0.0);  // as the processor does: before any reset
  const auto staged = model->get_pending_model();
  ASSERT_NE(staged, nullptr);
  // Staged before any reset, the pending model has no host rate yet and expects the build rate of
  // 48 kHz.
  EXPECT_FALSE(staged->model->get_has_host_sample_rate());
  EXPECT_EQ(staged->model->get_expected_sample_rate(), 48000.0);

  // The prewarm setting is forwarded to the staged model as well as the active one.
  model->set_prewarm_on_reset(false);
  EXPECT_FALSE(staged->model->get_prewarm_on_reset());
  EXPECT_FALSE(model->get_active_model()->get_prewarm_on_reset());
  model->reset(48000.0, 16);
  // reset reaches the pending model, which is the one that will run.
  EXPECT_TRUE(staged->model->get_has_host_sample_rate());
  EXPECT_EQ(staged->model->get_max_buffer_size(), 16);
  // The slimmable model's own fields are left alone.
  EXPECT_FALSE(model->get_has_host_sample_rate());
  // With prewarm on reset turned off, prewarm is called by hand so the model starts in the same
  // state as the reference.
  model->prewarm();

  auto fresh = fresh_model(deep_config(), deep_weight_count, {1});
  fresh->reset(48000.0, 16);  // prewarms: its flag is the default, true
  // The first block hands over the staged size-1 model, which then matches a fresh, prewarmed
  // size-1 model.
  expect_same(run_blocks(*model, 0, 4, 16), run_blocks(*fresh, 0, 4, 16));
  EXPECT_EQ(model->get_active_channels(), (std::vector<int>{1}));
}

TEST(SlimmableWavenet, StagedAfterResetIsBuiltForTheRecordedRate) {
  auto model = build(deep_config(), deep_weight_count);
  // The rate and block size given to reset are recorded, so a size staged afterwards is built for
  // 44.1 kHz and 16 frames.
  model->reset(44100.0, 16);
  model->set_slim_value(0.0);
  const auto staged = model->get_pending_model();
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->model->get_expected_sample_rate(), 44100.0);
  EXPECT_EQ(staged->model->get_host_sample_rate(), 44100.0);
  EXPECT_EQ(staged->model->get_max_buffer_size(), 16);
}

// A nested model hears of the maximum block size also when its owner is only
// given set_max_buffer_size (no reset): otherwise it would run unsized.
TEST(SlimmableWavenet, SetMaxBufferSizeReachesTheInnerModels) {
  auto model = build(deep_config(), deep_weight_count);
  model->set_prewarm_on_reset(false);
  // There is no reset here, so set_max_buffer_size is the only way the inner model learns the
  // block size.
  model->set_max_buffer_size(24);
  EXPECT_EQ(model->get_active_model()->get_max_buffer_size(), 24);

  auto reference = fresh_model(deep_config(), deep_weight_count, {4});
  reference->set_max_buffer_size(24);
  // The reference also gets only set_max_buffer_size and no reset, so neither model is prewarmed.
  expect_same(run_blocks(*model, 0, 3, 24), run_blocks(*reference, 0, 3, 24));

  // A size staged afterwards is sized too, and so is a waiting one when the
  // size changes again.
  model->set_slim_value(0.0);
  // Staged after set_max_buffer_size, the pending model already has 24.
  EXPECT_EQ(model->get_pending_model()->model->get_max_buffer_size(), 24);
  // A later size change reaches the model that is already waiting.
  model->set_max_buffer_size(40);
  EXPECT_EQ(model->get_pending_model()->model->get_max_buffer_size(), 40);
  auto small = fresh_model(deep_config(), deep_weight_count, {1});
  small->set_max_buffer_size(40);
  // The run starts at frame 72, the three blocks of 24 already run, and the first block hands over
  // the size-1 model.
  expect_same(run_blocks(*model, 72, 3, 40), run_blocks(*small, 72, 3, 40));
}

TEST(SlimmableWavenet, LaterResetSizeChangeIsUsedForLaterStaging) {
  auto model = build(deep_config(), deep_weight_count);
  model->reset(48000.0, 16);
  // The later block size of 64 overrides the 16 from reset for models staged afterwards.
  model->set_max_buffer_size(64);
  model->set_slim_value(0.0);
  EXPECT_EQ(model->get_pending_model()->model->get_max_buffer_size(), 64);
}

TEST(SlimmableWavenet, FailedCutLeavesEverythingAsItWas) {
  // groups_input 2 builds and runs at full size; every cut is refused.
  json config = deep_config();
  config["layers"][0]["groups_input"] = 2;
  const int count = deep_weight_count - 3 * 12;  // each conv reads half its weights
  auto model = build(config, count);
  // The cut is refused while staging, and the exception reaches the caller of set_slim_value.
  EXPECT_THAT([&] { model->set_slim_value(0.0); },
              ThrowsMessage<std::runtime_error>(StrEq("SlimmableWavenet: groups_input > 1 not supported")));
  // Neither a pending model nor the active size is left changed by the failed cut.
  EXPECT_EQ(model->get_pending_model(), nullptr);
  EXPECT_EQ(model->get_active_channels(), (std::vector<int>{4}));
}

// Cutting chained arrays where the later one feeds its head through a head
// 1x1 would leave the first array's head size out of step with it: that size
// is refused with the WaveNet's shape message, and a waiting size survives.
TEST(SlimmableWavenet, InconsistentChainedCutIsRefused) {
  const json config = json::parse(R"({"layers": [
      {"input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 4, "head_size": 4,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh",
       "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [1, 2, 3, 4]}}},
      {"input_size": 4, "condition_size": 1, "channels": 4, "bottleneck": 4, "head_size": 1,
       "head_bias": false, "dilations": [1], "kernel_size": 1, "activation": "Tanh",
       "head1x1": {"active": true, "out_channels": 4, "groups": 1},
       "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 4]}}}],
      "head_scale": 1})");
  // array 0: 4 + 20 + 4 + 20 + 16; array 1: 16 + 20 + 4 + 20 + 20 + 4; scale.
  const int count = 64 + 84 + 1;
  auto model = build(config, count);

  // With list lengths 4 and 2, value 0.5 picks entry 2 (3) and entry 1 (4).
  model->set_slim_value(0.5);  // [3, 4]: only the first array is cut, consistent
  ASSERT_NE(model->get_pending_model(), nullptr);
  EXPECT_EQ(model->get_pending_model()->channels, (std::vector<int>{3, 4}));
  const auto waiting = model->get_pending_model();

  EXPECT_THAT(
      [&] { model->set_slim_value(0.25); },  // [2, 2]: head rows 4, head size 2
      ThrowsMessage<std::runtime_error>(AllOf(HasSubstr("head rows (4"), HasSubstr("head_size of layer array 0 (2)"))));
  // The refused cut leaves the earlier [3, 4] model waiting.
  EXPECT_EQ(model->get_pending_model(), waiting);
  model->reset(48000.0, 8);
  // That waiting model is the one handed over by the next block.
  run_blocks(*model, 0, 1, 8);
  EXPECT_EQ(model->get_active_channels(), (std::vector<int>{3, 4}));
}

TEST(SlimmableWavenet, ProcessWithoutPendingForwardsInPlace) {
  auto model = build(plain_config(), plain_weight_count);
  model->reset(48000.0, 8);
  std::vector<double> in(8), out(8);
  for (int t = 0; t < 8; ++t) in[static_cast<std::size_t>(t)] = signal_at(t);
  std::vector<double> same = in;
  double* ip = in.data();
  double* op = out.data();
  double* sp = same.data();
  auto reference = fresh_model(plain_config(), plain_weight_count, {3});
  reference->reset(48000.0, 8);
  reference->process(&ip, &op, 8);
  // The same buffer is passed as input and output; with nothing pending, the result still equals
  // the reference written to a separate buffer.
  model->process(&sp, &sp, 8);
  for (int t = 0; t < 8; ++t) EXPECT_NEAR(same[static_cast<std::size_t>(t)], out[static_cast<std::size_t>(t)], 1e-9);
}

// ---------------------------------------------------------------------------
// Through the document loader

class SlimmableDocuments : public ::testing::Test {
 protected:
  // Runs once for the suite. The has check avoids a second registration when the name is already
  // in the process-wide registry.
  static void SetUpTestSuite() {
    // Only the processor registers this name in the plug-in; this test
    // executable stands in for it.
    auto& registry = amp::ConfigParserRegistry::instance();
    if (!registry.has("SlimmableWavenet"))
      registry.register_parser("SlimmableWavenet", amp::slimmable_wavenet::create_slimmable_wavenet_config);
  }
};

TEST_F(SlimmableDocuments, WaveNetDocumentsBuildTheModelTheFactoryOrders) {
  const auto weights = valued_weights(all_indices(deep_weight_count));
  // create_dsp spots the slimmable array and builds the slimmable model, which is also a
  // SlimmableModel.
  auto slim = amp::create_dsp(document(deep_config(), weights), std::nullopt);
  EXPECT_NE(dynamic_cast<SlimmableWavenet*>(slim.get()), nullptr);
  EXPECT_NE(dynamic_cast<amp::SlimmableModel*>(slim.get()), nullptr);

  json plain = deep_config();
  plain["layers"][0].erase("slimmable");
  auto general = amp::create_dsp(document(plain, weights), std::nullopt);
  EXPECT_NE(dynamic_cast<amp::wavenet::WaveNet*>(general.get()), nullptr);

  // A "slimmable" object with an empty method is skipped by the detection.
  json empty_method = deep_config();
  empty_method["layers"][0]["slimmable"] = {{"method", ""}};
  auto skipped = amp::create_dsp(document(empty_method, weights), std::nullopt);
  EXPECT_NE(dynamic_cast<amp::wavenet::WaveNet*>(skipped.get()), nullptr);

  json unknown = deep_config();
  unknown["layers"][0]["slimmable"] = {{"method", "prune"}};
  // The unknown method fails while create_dsp checks for a slimmable config, not as a fallback to
  // the plain WaveNet.
  EXPECT_THROW(amp::create_dsp(document(unknown, weights), std::nullopt), std::runtime_error);
}

TEST_F(SlimmableDocuments, SlimmableWavenetArchitectureNeedsNoDetection) {
  json config = plain_config();
  auto model = amp::create_dsp(
      document({{"model", config}}, valued_weights(all_indices(plain_weight_count)), "SlimmableWavenet"), std::nullopt);
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
  ASSERT_NE(slim, nullptr);
  // A single breakpoint at 0.5 shows the plain config's array has a two-entry list.
  EXPECT_EQ(slim->get_slim_breakpoints(), (std::vector<double>{0.5}));
}

TEST_F(SlimmableDocuments, BuildPrewarmSettingReachesInnerModelsAndIsRestored) {
  // A build with prewarm false: the model leaves with the thread's default
  // (true) and forwards it to its inner model; staged models take it over.
  auto model = amp::create_dsp(document(deep_config(), valued_weights(all_indices(deep_weight_count))), false);
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
  ASSERT_NE(slim, nullptr);
  // After a build with prewarm false, the model and its active model both report true.
  EXPECT_TRUE(slim->get_prewarm_on_reset());
  EXPECT_TRUE(slim->get_active_model()->get_prewarm_on_reset());
  slim->set_prewarm_on_reset(false);
  slim->set_slim_value(0.0);
  // A size staged after the setting was turned off takes false over.
  EXPECT_FALSE(slim->get_pending_model()->model->get_prewarm_on_reset());
}

TEST_F(SlimmableDocuments, ConditionModelIsRebuiltForEveryStagedSize) {
  json config = deep_config();
  // The condition model is itself a small WaveNet document: 1 in, 1 out.
  config["condition_dsp"] = document(plain_config_cut_to_2(), valued_weights(all_indices(24)));
  auto model = amp::create_dsp(document(config, valued_weights(all_indices(deep_weight_count))), std::nullopt);
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
  ASSERT_NE(slim, nullptr);
  slim->set_slim_value(0.0);
  auto* staged = dynamic_cast<const amp::wavenet::WaveNet*>(slim->get_pending_model()->model.get());
  ASSERT_NE(staged, nullptr);
  ASSERT_NE(staged->get_condition_dsp(), nullptr);
  auto* active = dynamic_cast<const amp::wavenet::WaveNet*>(slim->get_active_model());
  ASSERT_NE(active, nullptr);
  // The staged WaveNet owns its own condition model rather than sharing the active one's.
  EXPECT_NE(staged->get_condition_dsp(), active->get_condition_dsp());
  slim->reset(48000.0, 16);
  // reset also sizes the condition model inside the pending model.
  EXPECT_EQ(staged->get_condition_dsp()->get_max_buffer_size(), 16);
}

}  // namespace
