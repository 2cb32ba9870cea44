/*
 * Tests the compiled WaveNet against a naive double-precision reference and against fixed
 * expectations. prepare draws a random description, draws its weight list and writes the document.
 * The reference reads the same weights, while the model built from the document runs over random
 * block patterns within a relative tolerance. Further tests cover independence from block size,
 * in-place and zero-frame calls, the weight count and the role of the last weight, prewarm counts,
 * the fixed shape handled by the general model, and direct construction. A parameterised table
 * checks the exact refusal texts, including the size limits that apply before any large
 * allocation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/model_document.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_model.h"
#include "reference_wavenet.h"
#include "wavenet_fixture.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using nlohmann::json;
using wavenet_reference::RefModel;
using wavenet_reference::Signal;
using namespace wavenet_test;

// One random model held three ways: the reference description, its flat weight list, and the
// document built from both.
struct Prepared {
  RefModel description;
  std::vector<float> weights;
  json document;
};

Prepared prepare(std::mt19937& rng, const GeneratorOptions& options) {
  Prepared p;
  p.description = random_model(rng, options);
  // The list length comes from the description, so the reference and the document agree on every
  // weight's position.
  p.weights = uniform_values(rng, wavenet_reference::weight_count(p.description), 0.5f);
  p.document = wavenet_reference::to_document(p.description, p.weights);
  return p;
}

Signal reference_output(const Prepared& p, const Signal& x) {
  std::size_t consumed = 0;
  // The reference must consume the whole list, otherwise the description and the document would
  // disagree on layout.
  const auto model = wavenet_reference::read_model(p.description, p.weights, &consumed);
  EXPECT_EQ(consumed, p.weights.size());
  return wavenet_reference::run(model, x);
}

void expect_matches_reference(const Prepared& p, std::mt19937& rng, const std::string& label) {
  // 260 frames runs past several cycles of the drawn block sizes.
  const int frames = 260;
  // Inputs are rounded to float so that both sides start from identical values, even though the
  // reference computes in double precision.
  const Signal x = rounded_to_float(uniform_rows(rng, p.description.in_channels, frames));
  const Signal expected = reference_output(p, x);

  auto model = build(p.document);
  ASSERT_EQ(model->get_in_channels(), p.description.in_channels);
  // The largest block is drawn from 1 to 24 so that small and awkward buffer sizes are both
  // exercised.
  const int max_block = std::uniform_int_distribution<int>(1, 24)(rng);
  // reset prewarms (the thread default is on); resizing afterwards clears every
  // history again, so the model starts from silence like the reference.
  model->reset(48000.0, max_block);
  model->set_max_buffer_size(max_block);

  std::vector<int> blocks;
  // The sizes may be 0, which tests empty blocks; max_block is appended so a full-size block
  // always occurs in the cycle.
  std::uniform_int_distribution<int> size(0, max_block);
  for (int i = 0; i < 64; ++i) blocks.push_back(size(rng));
  blocks.push_back(max_block);
  const Signal actual = run_in_blocks(*model, x, blocks);
  ASSERT_EQ(actual.size(), expected.size());
  // The tolerance scales with the signal. For a peak of 3 it is 2e-4 x 4 = 8e-4.
  const double tolerance = 2e-4 * (1.0 + max_abs(expected));
  EXPECT_LE(max_abs_difference(actual, expected), tolerance) << label << " max block " << max_block;
}

struct NamedOptions {
  const char* name;
  GeneratorOptions options;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const NamedOptions& options, std::ostream* os) { *os << options.name; }

class AgainstReference : public ::testing::TestWithParam<NamedOptions> {};

TEST_P(AgainstReference, MatchesNaiveDoublePrecisionModel) {
  // The seed comes from the parameter name, so each instantiation draws its own reproducible
  // models from the standard library's string hash.
  std::mt19937 rng(std::hash<std::string>{}(GetParam().name) & 0xffff);
  // Six independent models are drawn per feature set.
  for (int i = 0; i < 6; ++i) {
    const Prepared p = prepare(rng, GetParam().options);
    expect_matches_reference(
        p, rng, std::string(GetParam().name) + " #" + std::to_string(i) + ": " + p.document["config"].dump());
  }
}

// Builds an options value by editing the defaults, so each feature set states only what it forces.
GeneratorOptions with(std::function<void(GeneratorOptions&)> f) {
  GeneratorOptions o;
  f(o);
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Features, AgainstReference,
    ::testing::Values(NamedOptions{"plain",
                                   with([](auto& o) { o.arrays = 1, o.condition = 0, o.head = 0, o.gating = 0; })},
                      NamedOptions{"gated", with([](auto& o) { o.gating = 1; })},
                      NamedOptions{"blended", with([](auto& o) { o.gating = 2; })},
                      NamedOptions{"grouped", with([](auto& o) { o.grouped = true; })},
                      NamedOptions{"films", with([](auto& o) { o.all_films = true; })},
                      NamedOptions{"three_arrays", with([](auto& o) { o.arrays = 3; })},
                      NamedOptions{"condition_model", with([](auto& o) { o.condition = 1; })},
                      NamedOptions{"post_head", with([](auto& o) { o.head = 1; })},
                      NamedOptions{"two_inputs", with([](auto& o) { o.in_channels = 2; })},
                      NamedOptions{"everything", with([](auto& o) {
                                     o.arrays = 2, o.condition = 1, o.head = 1, o.all_films = true, o.grouped = true;
                                   })},
                      NamedOptions{"random_a", GeneratorOptions{}}, NamedOptions{"random_b", GeneratorOptions{}},
                      NamedOptions{"random_c", GeneratorOptions{}}, NamedOptions{"random_d", GeneratorOptions{}}),
    [](const auto& info) { return std::string(info.param.name); });

// One signal cut into blocks of different sizes (including blocks longer than
// the announced maximum, which the model cuts itself) gives the same output.
TEST(WaveNetBlocks, OutputDoesNotDependOnBlockSizes) {
  std::mt19937 rng(77);
  GeneratorOptions o;
  // A model using two arrays, a condition model, a post-stack head and every FiLM slot stresses
  // all the histories.
  o.arrays = 2, o.condition = 1, o.head = 1, o.all_films = true;
  const Prepared p = prepare(rng, o);
  const Signal x = rounded_to_float(uniform_rows(rng, p.description.in_channels, 500));

  auto first = build(p.document);
  first->set_max_buffer_size(32);
  // The baseline uses blocks equal to the announced maximum of 32.
  const Signal a = run_in_blocks(*first, x, {32});

  // The patterns include single frames, an empty block, odd sizes, and blocks over 32 (33, 64, 100
  // and a whole 500), which the model splits itself.
  const std::vector<std::vector<int>> patterns = {{1}, {7, 32, 0, 3}, {31, 2}, {100}, {500}, {33, 64, 5}};
  for (const auto& pattern : patterns) {
    auto model = build(p.document);
    model->set_max_buffer_size(32);
    const Signal b = run_in_blocks(*model, x, pattern);
    // Blocks that differ only in how the frames are cut must agree within 1e-5 relative.
    EXPECT_LE(max_abs_difference(a, b), 1e-5 * (1.0 + max_abs(a))) << "pattern starting " << pattern[0];
  }
}

// Exact equality: a 100-frame block must split into the same 16-frame pieces (six of 16 and one of
// 4) that the caller feeds by hand.
TEST(WaveNetBlocks, OversizeBlockEqualsTheSamePiecesFedByHand) {
  std::mt19937 rng(5);
  const Prepared p = prepare(rng, GeneratorOptions{});
  const Signal x = rounded_to_float(uniform_rows(rng, p.description.in_channels, 100));
  auto whole = build(p.document);
  whole->set_max_buffer_size(16);
  auto pieces = build(p.document);
  pieces->set_max_buffer_size(16);
  const Signal a = run_in_blocks(*whole, x, {100});
  const Signal b = run_in_blocks(*pieces, x, {16});
  EXPECT_EQ(a, b);
}

// Input and output pointers may be the same buffer; the result must be identical to processing
// with separate buffers.
TEST(WaveNetBlocks, InPlaceEqualsSeparateBuffers) {
  std::mt19937 rng(6);
  GeneratorOptions o;
  o.in_channels = 1;
  o.condition = 1;
  const Prepared p = prepare(rng, o);
  const Signal x = rounded_to_float(uniform_rows(rng, 1, 64));
  auto separate = build(p.document);
  separate->set_max_buffer_size(64);
  const Signal expected = run_in_blocks(*separate, x, {64});

  auto in_place = build(p.document);
  in_place->set_max_buffer_size(64);
  std::vector<double> buffer = x[0];
  double* pointer = buffer.data();
  // The in-place call below passes one pointer for both sides, so it only makes sense with one
  // output channel.
  if (in_place->get_out_channels() != 1) GTEST_SKIP() << "needs one output channel";
  in_place->process(&pointer, &pointer, 64);
  EXPECT_EQ(buffer, expected[0]);
}

TEST(WaveNetBlocks, ZeroFramesWritesNothingAndUnsizedModelIsSilent) {
  std::mt19937 rng(8);
  GeneratorOptions o;
  o.in_channels = 1;
  const Prepared p = prepare(rng, o);
  auto model = build(p.document);
  std::vector<std::vector<double>> in(1, std::vector<double>(8, 0.5));
  // The output rows are filled with 7.0 so that any write, or the lack of one, is visible.
  std::vector<std::vector<double>> out(model->get_out_channels(), std::vector<double>(8, 7.0));
  std::vector<double*> ip{in[0].data()}, op;
  for (auto& row : out) op.push_back(row.data());
  // Before any set_max_buffer_size there are no buffers: silence.
  model->process(ip.data(), op.data(), 8);
  for (const auto& row : out)
    for (double v : row) EXPECT_EQ(v, 0.0);
  model->set_max_buffer_size(8);
  for (auto& row : out) std::fill(row.begin(), row.end(), 7.0);
  // A 0-frame block must leave the output rows untouched.
  model->process(ip.data(), op.data(), 0);
  for (const auto& row : out)
    for (double v : row) EXPECT_EQ(v, 7.0);
  // The empty block left the histories alone: same output as a fresh model.
  auto fresh = build(p.document);
  fresh->set_max_buffer_size(8);
  // The model is run only after the unsized call and the empty call. Matching a fresh model
  // exactly shows that neither call advanced any history.
  const Signal a = run_in_blocks(*model, Signal{in[0]}, {8});
  const Signal b = run_in_blocks(*fresh, Signal{in[0]}, {8});
  EXPECT_EQ(a, b);
}

// ---------------------------------------------------------------------------
// Weights, head_scale, prewarm count

json small_array(int dilations_count = 1) {
  // No bottleneck key is given, so it takes the channel count of 2; the layer1x1 count of 4 + 2 in
  // kSmallWeights relies on this.
  json a = {{"input_size", 1},    {"condition_size", 1}, {"channels", 2},       {"head_size", 1},
            {"head_bias", false}, {"kernel_size", 3},    {"activation", "Tanh"}};
  a["dilations"] = json::array();
  // The dilations double per layer: 1, 2, 4 and so on.
  for (int i = 0; i < dilations_count; ++i) a["dilations"].push_back(1 << i);
  return a;
}

// Wraps a config in a complete document under the test architecture, with every weight set to the
// same value.
json document(const json& config, std::size_t weight_count, float value = 0.1f) {
  return {{"version", "0.5.4"},
          {"architecture", wavenet_reference::kTestArchitecture},
          {"config", config},
          {"weights", std::vector<float>(weight_count, value)},
          {"sample_rate", 48000}};
}

// rechannel 2 + per layer (conv 2x2x3 + 2, mixin 2, layer1x1 4 + 2) + head 2 + head_scale 1
constexpr std::size_t kSmallWeights = 2 + (12 + 2 + 2 + 6) + 2 + 1;

TEST(WaveNetWeights, MismatchInEitherDirectionFailsWithItsText) {
  // kSmallWeights is 2 + 22 + 2 + 1 = 27 for this one-layer array.
  const json config = {{"layers", {small_array()}}, {"head_scale", 1.0}};
  EXPECT_NO_THROW(build(document(config, kSmallWeights)));
  // One extra weight fails after construction, with a text naming both counts, 27 assigned against
  // 28 provided.
  EXPECT_THAT(
      [&] { return build(document(config, kSmallWeights + 1)); },
      ThrowsMessage<std::runtime_error>("Weight mismatch: assigned " + std::to_string(kSmallWeights) +
                                        " weights, but " + std::to_string(kSmallWeights + 1) + " were provided."));
  // One weight short fails while reading, with a different text that names only the provided count
  // of 26.
  EXPECT_THAT([&] { return build(document(config, kSmallWeights - 1)); },
              ThrowsMessage<std::runtime_error>("Weight mismatch: provided " + std::to_string(kSmallWeights - 1) +
                                                " weights, but the model expects more."));
}

// The configured head_scale has no effect once weights are given, because the last weight in the
// list takes its place.
TEST(WaveNetWeights, LastWeightReplacesConfiguredHeadScale) {
  std::mt19937 rng(11);
  GeneratorOptions o;
  // Without a post-stack head the last weight scales the final output directly.
  o.head = 0;
  o.in_channels = 1;
  Prepared p = prepare(rng, o);
  const Signal x = rounded_to_float(uniform_rows(rng, 1, 50));
  auto a = build(p.document);
  json other = p.document;
  // A very different configured scale must still give identical output.
  other["config"]["head_scale"] = 123.0;
  auto b = build(other);
  a->set_max_buffer_size(50);
  b->set_max_buffer_size(50);
  const Signal ya = run_in_blocks(*a, x, {50});
  EXPECT_EQ(ya, run_in_blocks(*b, x, {50}));

  // Without a post-stack head, doubling the last weight doubles the output.
  json doubled = p.document;
  auto& w = doubled["weights"];
  w[w.size() - 1] = w[w.size() - 1].get<float>() * 2.0f;
  auto c = build(doubled);
  c->set_max_buffer_size(50);
  auto fresh = build(p.document);
  fresh->set_max_buffer_size(50);
  const Signal y1 = run_in_blocks(*fresh, x, {50});
  const Signal y2 = run_in_blocks(*c, x, {50});
  for (std::size_t r = 0; r < y1.size(); ++r)
    for (std::size_t t = 0; t < y1[r].size(); ++t) EXPECT_NEAR(y2[r][t], 2.0 * y1[r][t], 1e-6);
}

TEST(WaveNetPrewarm, CountFollowsReceptiveFields) {
  json array = small_array();
  array["dilations"] = {1, 2, 4};
  // Three layers of 22 weights each, plus rechannel, head and head_scale, give 71.
  const std::size_t weights = 2 + 3 * 22 + 2 + 1;
  const json config = {{"layers", {array}}, {"head_scale", 1.0}};
  // Each layer looks back (kernel - 1) x dilation frames: 2 x (1 + 2 + 4) = 14, plus 1 gives 15.
  EXPECT_EQ(build(document(config, weights))->prewarm_samples(), 15);

  // A post-stack head with kernel sizes 3 and 2 adds 3.
  json with_head = config;
  with_head["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {3, 2}}, {"activation", "ReLU"}};
  // The head convolutions run 1 to 2 rows with kernel 3 (6 weights + 2 biases), then 2 to 1 row
  // with kernel 2 (4 weights + 1 bias): 13 in all.
  const std::size_t head_weights = (3 * 2 * 1 + 2) + (2 * 1 * 2 + 1);
  // The head adds (3 - 1) + (2 - 1) = 3 to 15.
  EXPECT_EQ(build(document(with_head, weights + head_weights))->prewarm_samples(), 18);

  // A condition model replaces the leading 1 by its own count (here 1 + 2).
  json condition_array = small_array();
  // The condition model is the one-layer small array with kernel 3 and dilation 1, which looks
  // back 2 frames.
  json condition_doc = document({{"layers", {condition_array}}, {"head_scale", 1.0}}, kSmallWeights);
  json with_condition = config;
  with_condition["condition_dsp"] = condition_doc;
  EXPECT_EQ(build(document(with_condition, weights))->prewarm_samples(), 3 + 14);
}

// ---------------------------------------------------------------------------
// The fixed shape without its "bottleneck" key runs as a general WaveNet.

json fixed_shape_config() {
  // 23 layers: two runs of seven kernel-6 layers, a kernel-15 pair with dilations 1 and 13, then a
  // third run of seven, under a head of kernel 16.
  json array = {{"input_size", 1},
                {"condition_size", 1},
                {"channels", 3},
                {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}},
                {"kernel_sizes", {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6}},
                {"dilations", {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239}},
                {"activation", "LeakyReLU"},
                {"gating_mode", "none"},
                {"layer1x1", {{"active", true}, {"groups", 1}}},
                {"head1x1", {{"active", false}, {"out_channels", 3}, {"groups", 1}}}};
  return {{"layers", {array}}, {"head_scale", 0.02}, {"in_channels", 1}};
}

TEST(WaveNetFixedShape, BuildsWithoutBottleneckAndMatchesReference) {
  std::mt19937 rng(23);
  const json config = fixed_shape_config();
  ASSERT_FALSE(config["layers"][0].contains("bottleneck"));
  // 1871 is the weight count the reference reports for this shape, checked below.
  const std::vector<float> weights = uniform_values(rng, 1871, 0.3f);

  amp::wavenet::WaveNetConfig parsed = amp::wavenet::parse_wavenet_config(config, 48000.0);
  // The missing bottleneck key defaults to the channel count.
  EXPECT_EQ(parsed.layer_arrays[0].bottleneck, 3);
  auto model = parsed.create(weights, 48000.0);
  // Layers look back 3 x 5 x 409 + 14 + 14 x 13 = 6331 frames, the head kernel of 16 adds 15, and
  // the leading 1 gives 6347.
  EXPECT_EQ(model->prewarm_samples(), 6347);
  EXPECT_EQ(model->get_expected_sample_rate(), 48000.0);

  // The same shape described for the reference.
  RefModel m;
  wavenet_reference::RefArray a;
  // The same layout written for the reference, with every layer ungated and Sigmoid as a secondary
  // activation that goes unused.
  a.input_size = 1, a.condition_size = 1, a.channels = 3, a.bottleneck = 3, a.head_size = 1;
  a.head_kernel_size = 16, a.head_bias = true, a.layer1x1 = true, a.head1x1 = false, a.head1x1_out = 3;
  for (const auto& k : config["layers"][0]["kernel_sizes"]) a.kernel_sizes.push_back(k.get<int>());
  for (const auto& d : config["layers"][0]["dilations"]) a.dilations.push_back(d.get<int>());
  a.activations.assign(23, "LeakyReLU");
  a.gating.assign(23, 0);
  a.secondaries.assign(23, "Sigmoid");
  m.arrays.push_back(a);
  ASSERT_EQ(wavenet_reference::weight_count(m), 1871u);
  const Signal x = rounded_to_float(uniform_rows(rng, 1, 3000));
  const Signal expected = wavenet_reference::run(wavenet_reference::read_model(m, weights, nullptr), x);

  model->set_max_buffer_size(256);
  // Mixed block sizes, including single frames, cover 3000 frames against the announced maximum of
  // 256.
  const Signal actual = run_in_blocks(*model, x, {256, 17, 64, 1});
  EXPECT_LE(max_abs_difference(actual, expected), 2e-4 * (1.0 + max_abs(expected)));
  // This guards against a pass on near-silent output, where any model would fall within tolerance.
  EXPECT_GT(max_abs(expected), 1e-3);

  // A reset prewarms (6347 frames of silence) and the model runs on.
  model->reset(48000.0, 512);
  const Signal after = run_in_blocks(*model, x, {512});
  // After prewarm the model must keep producing finite values.
  EXPECT_TRUE(std::isfinite(max_abs(after)));
}

TEST(WaveNetFixedShape, ThroughTheRegisteredWaveNetParserBecomesTheGeneralModel) {
  // Without "bottleneck" the document is not of the fixed shape, so the
  // "WaveNet" parser hands it to the general model.
  std::mt19937 rng(29);
  const std::vector<float> weights = uniform_values(rng, 1871, 0.3f);
  const json doc = {{"version", "0.5.4"},
                    {"architecture", "WaveNet"},
                    {"config", fixed_shape_config()},
                    {"weights", weights},
                    {"sample_rate", 48000}};
  auto model = amp::create_dsp(doc, std::nullopt);
  // The cast confirms that the registered "WaveNet" parser returned the general class.
  ASSERT_NE(dynamic_cast<amp::wavenet::WaveNet*>(model.get()), nullptr);
  EXPECT_EQ(model->prewarm_samples(), 6347);
  // This reset runs the 6347-frame prewarm before processing.
  model->reset(48000.0, 64);
  const Signal x = rounded_to_float(uniform_rows(rng, 1, 256));
  EXPECT_TRUE(std::isfinite(max_abs(run_in_blocks(*model, x, {64}))));
}

// ---------------------------------------------------------------------------
// Direct construction (the slimmable model's road)

amp::wavenet::LayerArrayParams params_from(const json& array, int index = 0) {
  // The sample rate of -1 only feeds parsing here; the tests take the array parameters and build
  // models themselves.
  json config = {{"layers", {array}}, {"head_scale", 1.0}};
  return amp::wavenet::parse_wavenet_config(config, -1.0).layer_arrays.at(index);
}

TEST(WaveNetConstruction, HeadParameterConsistency) {
  const auto params = params_from(small_array());
  amp::wavenet::PostStackHeadParams head;
  // A valid head: one channel in and out and a single kernel of 1, matching the array's head_size
  // of 1.
  head.in_channels = 1, head.channels = 1, head.out_channels = 1, head.kernel_sizes = {1};
  head.activation = amp::activations::parse_activation_config("Tanh");
  struct Case {
    bool with_head;
    std::optional<amp::wavenet::PostStackHeadParams> head;
    std::string message;
  };
  auto bad_in = head;
  bad_in.in_channels = 2;
  auto no_kernels = head;
  no_kernels.kernel_sizes = {};
  auto zero_kernel = head;
  zero_kernel.kernel_sizes = {2, 0};
  auto bad_activation = head;
  // A type number outside those the head accepts.
  bad_activation.activation.type = static_cast<amp::activations::ActivationType>(99);
  const Case cases[] = {
      {true, std::nullopt, "WaveNet: with_head is true but head configuration is missing"},
      {false, head, "WaveNet: head configuration provided but with_head is false"},
      {true, bad_in, "WaveNet head in_channels (2) must match last layer array head_size (1)"},
      {true, no_kernels, "WaveNet Head: kernel_sizes must be non-empty"},
      {true, zero_kernel, "WaveNet Head: kernel_sizes entries must be >= 1"},
      {true, bad_activation, "WaveNet Head: unsupported activation for post-stack head"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(
        [&] {
          // Each case makes one change from a valid construction, and the constructor must throw
          // that case's exact text. The 100 zero weights are never read.
          amp::wavenet::WaveNet model(1, {params}, 1.0f, c.with_head, c.head, std::vector<float>(100, 0.0f), nullptr,
                                      48000.0);
        },
        ThrowsMessage<std::runtime_error>(c.message));
  }
  // An empty array list is refused before anything else is checked.
  EXPECT_THAT([] { amp::wavenet::WaveNet(1, {}, 1.0f, false, std::nullopt, {}, nullptr, 48000.0); },
              ThrowsMessage<std::runtime_error>(StrEq("WaveNet requires at least one layer array")));
}

struct BuildFailure {
  const char* name;
  std::function<json()> config;
  const char* message;
  // The size of the weight list. The structural cases give a list of the
  // wrong size on purpose: their own texts come before the weight count.
  std::size_t weights = 2000;
};

void PrintTo(const BuildFailure& failure, std::ostream* os) { *os << failure.name; }

class BuildFailures : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(BuildFailures, RefusedWithClearText) {
  // std::exception matches both the runtime_error and invalid_argument texts in the table.
  EXPECT_THAT([&] { return build(document(GetParam().config(), GetParam().weights)); },
              ThrowsMessage<std::exception>(GetParam().message));
}

json two_arrays(std::function<void(json&, json&)> edit) {
  // The pair starts as a valid chain: array 0 has head_size 2, and array 1 reads 2 inputs on 2
  // channels. Each case then breaks one link.
  json first = small_array();
  first["head_size"] = 2;
  json second = small_array();
  second["input_size"] = 2;
  second["channels"] = 2;
  edit(first, second);
  return {{"layers", {first, second}}, {"head_scale", 1.0}};
}

// The array of the fuzz document that found the missing size checks:
// rechannel 2, layers of kernel size 2 (conv 2x2x2 + 2, mixin 2, layer1x1
// 4 + 2), head rechannel 2, head_scale 1: 41 weights with dilations [1, 2].
json fuzz_array() {
  // 2 + 2 x 18 + 2 + 1 = 41 weights, which is the count the huge cases pass.
  return {{"input_size", 1},      {"condition_size", 1}, {"channels", 2},  {"kernel_size", 2},  {"dilations", {1, 2}},
          {"activation", "Tanh"}, {"gated", false},      {"head_size", 1}, {"head_bias", false}};
}

json fuzz_config(std::function<void(json&)> edit) {
  json a = fuzz_array();
  edit(a);
  // An explicit null head, with a head_scale of 0.02.
  return {{"layers", {a}}, {"head", nullptr}, {"head_scale", 0.02}};
}

// A layer array of `channels` depthwise channels (groups_input and
// layer1x1.groups equal to channels), kernel size k, one input, one
// condition row and a head of one channel without bias. Its weight count,
// worked out by hand: rechannel C, per layer conv k x C + C and mixin C and
// layer1x1 C + C, head rechannel C, plus head_scale.
json depthwise_array(int channels, int kernel_size, const std::vector<int>& dilations) {
  // With groups equal to channels, every convolution tap and layer1x1 holds one weight per channel
  // instead of a full matrix.
  return {{"input_size", 1},
          {"condition_size", 1},
          {"channels", channels},
          {"groups_input", channels},
          {"layer1x1", {{"active", true}, {"groups", channels}}},
          {"kernel_size", kernel_size},
          {"dilations", dilations},
          {"activation", "Tanh"},
          {"head_size", 1},
          {"head_bias", false}};
}

std::size_t depthwise_weights(std::size_t channels, std::size_t kernel_size, std::size_t layers) {
  // Example: 4097 channels, kernel 1 and one layer give 4097 + (4097 + 4097 + 4097 + 8194) + 4097
  // + 1.
  return channels + layers * (kernel_size * channels + channels + channels + 2 * channels) + channels + 1;
}

// Wraps one array into a minimal config with a head_scale of 1.
json one_array(const json& array) { return {{"layers", {array}}, {"head_scale", 1.0}}; }

json condition_document(int in_channels, int head_size) {
  json array = small_array();
  array["input_size"] = in_channels;
  array["condition_size"] = in_channels;
  array["head_size"] = head_size;
  json config = {{"layers", {array}}, {"head_scale", 1.0}, {"in_channels", in_channels}};
  // Rechannel 2 x in, conv 12 + 2, mixin 2 x in, layer1x1 6, head 2 x head_size, head_scale 1. For
  // in 2 and head 1 that is 4 + 24 + 2 + 1 = 31.
  const std::size_t count = 2 * in_channels + (12 + 2 + 2 * in_channels + 6) + 2 * head_size + 1;
  return document(config, count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildFailures,
    ::testing::Values(
        BuildFailure{"chained_channels", [] { return two_arrays([](json&, json& b) { b["channels"] = 3; }); },
                     "channels of layer 1 (3) doesn't match head_size of preceding layer (2!\n"},
        BuildFailure{"chained_input", [] { return two_arrays([](json&, json& b) { b["input_size"] = 1; }); },
                     "Layer array 1: input_size (1) must equal the channels of layer array 0 (2)"},
        BuildFailure{"chained_head_rows",
                     [] {
                       return two_arrays([](json&, json& b) {
                         // Without the edit, array 1's head rows would equal its bottleneck of 2;
                         // head1x1 brings them down to 1.
                         b["head1x1"] = {{"active", true}, {"out_channels", 1}, {"groups", 1}};
                       });
                     },
                     "Layer array 1: head rows (1, head1x1.out_channels or bottleneck) must equal the head_size of "
                     "layer array 0 (2)"},
        BuildFailure{"first_input",
                     [] {
                       json a = small_array();
                       // A two-row input against a model whose in_channels defaults to 1.
                       a["input_size"] = 2;
                       return json{{"layers", {a}}, {"head_scale", 1.0}};
                     },
                     "Layer array 0: input_size (2) must equal the model's in_channels (1)"},
        BuildFailure{"condition_without_model",
                     [] {
                       json a = small_array();
                       // Without a condition model, the condition rows come from the input, so 2
                       // cannot match 1.
                       a["condition_size"] = 2;
                       return json{{"layers", {a}}, {"head_scale", 1.0}};
                     },
                     "Layer array 0: condition_size (2) must equal the model's in_channels (1) when there is no "
                     "condition model"},
        BuildFailure{"condition_model_outputs",
                     [] {
                       // The condition model outputs 2 rows, where the array expects 1.
                       return json{{"layers", {small_array()}},
                                   {"head_scale", 1.0},
                                   {"condition_dsp", condition_document(1, 2)}};
                     },
                     "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n"},
        BuildFailure{"condition_model_inputs",
                     [] {
                       // The condition model reads 2 inputs, while the outer model has 1.
                       return json{{"layers", {small_array()}},
                                   {"head_scale", 1.0},
                                   {"condition_dsp", condition_document(2, 1)}};
                     },
                     "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n"},
        BuildFailure{"bottleneck_without_layer1x1",
                     [] {
                       json a = small_array();
                       a["bottleneck"] = 1;
                       // An inactive layer1x1 with a bottleneck of 1 on 2 channels.
                       a["layer1x1"] = {{"active", false}, {"groups", 1}};
                       return json{{"layers", {a}}, {"head_scale", 1.0}};
                     },
                     "When layer1x1.active is false, bottleneck (1) must equal channels (2)"},
        BuildFailure{"head1x1_film_without_head1x1",
                     [] {
                       json a = small_array();
                       // An empty object is enough to switch the FiLM on while head1x1 stays off.
                       a["head1x1_post_film"] = json::object();
                       return json{{"layers", {a}}, {"head_scale", 1.0}};
                     },
                     "Do not use post-head 1x1 FiLM if there is no head 1x1"},
        BuildFailure{"groups_divisibility",
                     [] {
                       json a = small_array();
                       // 3 groups divide the 3 channels but not the convolution's 2 output rows.
                       a["groups_input"] = 3;
                       a["channels"] = 3;
                       a["bottleneck"] = 2;
                       return json{{"layers", {a}}, {"head_scale", 1.0}};
                     },
                     "out_channels (2) must be divisible by numGroups (3)"},
        BuildFailure{"head_kernel_entry",
                     [] {
                       // A zero in any position of kernel_sizes is refused.
                       return json{
                           {"layers", {small_array()}},
                           {"head_scale", 1.0},
                           {"head",
                            {{"channels", 1}, {"out_channels", 1}, {"kernel_sizes", {1, 0}}, {"activation", "Tanh"}}}};
                     },
                     "WaveNet Head: kernel_sizes entries must be >= 1"},
        // Sizes the document can ask for with few weights: each is refused
        // before anything of that size is allocated.
        BuildFailure{"huge_input_size", [] { return fuzz_config([](json& a) { a["input_size"] = 2147483647; }); },
                     "Layer array 0: input_size (2147483647) must equal the model's in_channels (1)", 41},
        BuildFailure{"huge_input_size_one_layer",
                     [] {
                       return fuzz_config([](json& a) {
                         a["input_size"] = 2147483647;
                         a["dilations"] = {1};
                       });
                     },
                     "Layer array 0: input_size (2147483647) must equal the model's in_channels (1)", 41},
        BuildFailure{"huge_input_size_matching_in_channels",
                     [] {
                       json config = fuzz_config([](json& a) {
                         a["input_size"] = 2147483647;
                         a["condition_size"] = 2147483647;
                       });
                       // With in_channels also huge, the structural checks pass and only the
                       // weight count stops the build.
                       config["in_channels"] = 2147483647;
                       return config;
                     },
                     "Weight mismatch: provided 41 weights, but the model expects more.", 41},
        BuildFailure{"huge_channels", [] { return fuzz_config([](json& a) { a["channels"] = 2147483647; }); },
                     "Weight mismatch: provided 41 weights, but the model expects more.", 41},
        BuildFailure{"huge_gated_bottleneck",  // 2 x bottleneck does not fit an int
                     [] {
                       return fuzz_config([](json& a) {
                         a["gated"] = true;
                         a["bottleneck"] = 2147483647;
                       });
                     },
                     "Weight mismatch: provided 41 weights, but the model expects more.", 41},
        BuildFailure{"huge_kernel_size", [] { return fuzz_config([](json& a) { a["kernel_size"] = 2147483647; }); },
                     "Weight mismatch: provided 41 weights, but the model expects more.", 41},
        BuildFailure{"huge_head_kernel_size",
                     [] {
                       return fuzz_config([](json& a) {
                         a["head"] = {{"out_channels", 1}, {"kernel_size", 2147483647}, {"bias", false}};
                       });
                     },
                     "Weight mismatch: provided 41 weights, but the model expects more.", 41},
        BuildFailure{"huge_condition_model",
                     [] {
                       json config = one_array(small_array());
                       config["condition_dsp"] = document(fuzz_config([](json& a) { a["channels"] = 2147483647; }), 41);
                       return config;
                     },
                     "Weight mismatch: provided 41 weights, but the model expects more."},
        // Kernel size 3 and dilations 524288 and 1 look back 2 x 524288 + 2
        // frames; rechannel 2 + 2 layers x 22 + head 2 + head_scale 1 weights.
        BuildFailure{"receptive_field",
                     [] {
                       json a = small_array(2);
                       // 2 x 524288 + 2 x 1 = 1048578 frames, which is 2 over the limit.
                       a["dilations"] = {524288, 1};
                       return one_array(a);
                     },
                     "Layer array 0: receptive field (1048578 frames, from kernel_sizes and dilations and the head's "
                     "kernel_size and head_dilation) exceeds the limit of 1048576 frames",
                     49},
        // The head rechannel's (2 - 1) x 1048576 frames plus the layer's 2.
        BuildFailure{
            "receptive_field_of_head_rechannel",
            [] {
              json a = small_array(1);
              a.erase("head_size");
              a.erase("head_bias");
              // (2 - 1) x 1048576 + 2 = 1048578 frames; the head rechannel reads 2 rows with
              // kernel 2, which is 4 weights without bias.
              a["head"] = {{"out_channels", 1}, {"kernel_size", 2}, {"head_dilation", 1048576}, {"bias", false}};
              return one_array(a);
            },
            "Layer array 0: receptive field (1048578 frames, from kernel_sizes and dilations and the head's "
            "kernel_size and head_dilation) exceeds the limit of 1048576 frames",
            2 + 22 + 2 * 2 + 1},
        BuildFailure{"channels", [] { return one_array(depthwise_array(4097, 1, {1})); },
                     "Layer array 0: channels (4097) exceeds the limit of 4096", depthwise_weights(4097, 1, 1)},
        // head1x1 4097 x 2 + 4097 and a head rechannel reading 4097 rows.
        BuildFailure{"head1x1_out_channels",
                     [] {
                       json a = small_array();
                       a["head1x1"] = {{"active", true}, {"out_channels", 4097}, {"groups", 1}};
                       return one_array(a);
                     },
                     "Layer array 0: head1x1.out_channels (4097) exceeds the limit of 4096",
                     2 + 22 + (4097 * 2 + 4097) + 4097 + 1},
        BuildFailure{"post_stack_head_channels",
                     [] {
                       json config = one_array(small_array());
                       config["head"] = {
                           {"channels", 4097}, {"out_channels", 1}, {"kernel_sizes", {1, 1}}, {"activation", "Tanh"}};
                       return config;
                     },
                     "WaveNet head: channels (4097) exceeds the limit of 4096",
                     2 + 22 + 2 + (4097 + 4097) + (4097 + 1) + 1},
        // 64 channels looking back 1048575 frames: 64 x 2 x 1048575 history
        // values, within the receptive-field limit but not the history limit.
        BuildFailure{"history", [] { return one_array(depthwise_array(64, 2, {1048575})); },
                     "Layer array 0: the convolution histories would hold 134217600 values up to this array (channels "
                     "x receptive field), more than the limit of 67108864",
                     depthwise_weights(64, 2, 1)},
        // Rows per frame: input and condition 2, rechannel 4096, per layer
        // 7 x 4096 (conv history and output, mixin, z, layer1x1, output,
        // head contribution), head rechannel history 4096 and output 1,
        // layer outputs 4096 and head sum 4096.
        BuildFailure{"block_buffers",
                     [] {
                       // 25 x 4096 rows plus the 2 input rows and 1 output row give 102403.
                       return one_array(depthwise_array(4096, 1, {1, 1, 1}));
                     },
                     "Layer array 0: the buffers for the maximum block would need 102403 rows up to this array "
                     "(channels x layers), more than the limit of 65536",
                     depthwise_weights(4096, 1, 3)},
        // groups_input 2048 of 4096 channels: the 9 taps keep 4096 x 4096
        // values each while reading 4096 x 2. Kept: rechannel 4096, taps
        // 9 x 4096 x 4096, conv bias 4096, mixin 4096, layer1x1 4096 + 4096,
        // head rechannel 4096.
        BuildFailure{"grouped_matrices",
                     [] {
                       // 150994944 tap values plus 24576 in the other kept matrices make
                       // 151019520.
                       json a = depthwise_array(4096, 9, {1});
                       a["groups_input"] = 2048;
                       return one_array(a);
                     },
                     "Layer array 0: the weight matrices would keep 151019520 values up to this array (a grouped "
                     "matrix is kept whole), more than the limit of 134217728",
                     4096 + (9 * 4096 * 2 + 4096) + 4096 + 8192 + 4096 + 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveNetLimits, ReceptiveFieldAtTheLimitBuilds) {
  // 2 x 524287 + 2 x 1 = 1048576 frames: exactly the limit.
  json a = small_array(2);
  // Kernel 3 with dilations 524287 and 1 gives 2 x 524287 + 2 = 1048576 frames.
  a["dilations"] = {524287, 1};
  auto model = build(document(one_array(a), 49));
  // The prewarm is the receptive field plus the leading 1.
  EXPECT_EQ(model->prewarm_samples(), 1 + 1048576);
}

TEST(WaveNetLimits, SlimmableDocumentIsRefusedBeforeBuilding) {
  // The slimmable model builds its full-size WaveNet through the same
  // construction, so an absurd channel count is refused there too.
  json a = fuzz_array();
  a["channels"] = 2147483647;
  // The channel count is what the weight count test rejects, so the slimmable settings never take
  // effect.
  a["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {1, 2147483647}}}}};
  const json doc = {{"version", "0.5.4"},
                    {"architecture", "WaveNet"},
                    {"config", {{"layers", {a}}, {"head", nullptr}, {"head_scale", 0.02}}},
                    {"weights", std::vector<float>(41, 0.1f)},
                    {"sample_rate", 48000}};
  EXPECT_THAT(
      [&] { return amp::create_dsp(doc, std::nullopt); },
      ThrowsMessage<std::runtime_error>(StrEq("Weight mismatch: provided 41 weights, but the model expects more.")));
}

TEST(WaveNetConstruction, SizeChecksAlsoGuardDirectConstruction) {
  auto params = params_from(small_array());
  // The dilation is edited after parsing, so only the constructor's own check can catch it.
  params.dilations = {-3};
  EXPECT_THAT(
      [&] {
        amp::wavenet::WaveNet model(1, {params}, 1.0f, false, std::nullopt, std::vector<float>(kSmallWeights), nullptr,
                                    48000.0);
      },
      ThrowsMessage<std::runtime_error>(StrEq("Layer array 0: dilations must be >= 0 (got -3 at layer 0)")));
}

TEST(WaveNetConstruction, LayerWithoutLayer1x1AddsItsActivationToTheResidual) {
  // channels 1, bottleneck 1, no layer1x1, ReLU, kernel 1, all weights chosen
  // so that the residual path is visible: output = head_scale * head(sum).
  json a = {{"input_size", 1},      {"condition_size", 1}, {"channels", 1},
            {"head_size", 1},       {"head_bias", false},  {"kernel_size", 1},
            {"activation", "ReLU"}, {"dilations", {1, 1}}, {"layer1x1", {{"active", false}, {"groups", 1}}}};
  const json config = {{"layers", {a}}, {"head_scale", 1.0}};
  // rechannel 1; per layer conv w, conv b, mixin m; head rechannel 1; head_scale.
  const std::vector<float> weights = {1.0f, 2.0f, 0.0f, 0.0f, 3.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  auto model = amp::wavenet::parse_wavenet_config(config, 48000.0).create(weights, 48000.0);
  // A one-frame maximum is enough for the single frame processed below.
  model->set_max_buffer_size(1);
  double x = 1.0, y = 0.0;
  double* in = &x;
  double* out = &y;
  model->process(&in, &out, 1);
  // Layer 0: A0 = relu(2 * 1) = 2, output 1 + 2 = 3. Layer 1: A1 = relu(3 * 3) = 9.
  // Head sum = A0 + A1 = 11 (output = x would have given 2 + relu(3) = 5).
  EXPECT_DOUBLE_EQ(y, 11.0);
}

}  // namespace
