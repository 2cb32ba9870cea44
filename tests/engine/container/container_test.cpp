// The container model: slim-value selection, switching with resets, the
// flags and sizes it passes on, and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/container/container.h"
#include "engine/model_document.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using nlohmann::json;

// A one-tap filter: its output is the input times gain, so the output tells
// which submodel ran.
json gain_model(double gain, std::optional<double> rate = std::nullopt, int in = 1, int out = 1) {
  // With receptive_field 1 and no bias, the single weight is the gain. Version 0.5.0 is Full
  // support. The channel counts only change for the channel refusal cases.
  json doc = {{"version", "0.5.0"},
              {"architecture", "Linear"},
              {"config", {{"receptive_field", 1}, {"bias", false}, {"in_channels", in}, {"out_channels", out}}},
              {"weights", {gain}}};
  // The rate is added only when given. An absent rate reads as -1, which the container treats as
  // matching any rate.
  if (rate) doc["sample_rate"] = *rate;
  return doc;
}

json container_document(const json& submodels, std::optional<double> rate = std::nullopt) {
  // The container has an empty weights list of its own; each submodel document carries its own
  // weights.
  json doc = {{"version", "0.5.0"},
              {"architecture", "SlimmableContainer"},
              {"config", {{"submodels", submodels}}},
              {"weights", json::array()}};
  if (rate) doc["sample_rate"] = *rate;
  return doc;
}

json submodels_with_bounds(const std::vector<double>& bounds) {
  json list = json::array();
  // Submodel i gets gain i + 1. Feeding it 1.0 therefore outputs the active index plus one.
  for (size_t i = 0; i < bounds.size(); ++i) list.push_back({{"max_value", bounds[i]}, {"model", gain_model(i + 1.0)}});
  return list;
}

// The DSP is cast to ContainerModel, then release() moves ownership from the untyped pointer to
// the typed one, so the object is deleted only once.
std::unique_ptr<amp::container::ContainerModel> build(const json& doc) {
  auto dsp = amp::create_dsp(doc, std::nullopt);
  auto* container = dynamic_cast<amp::container::ContainerModel*>(dsp.get());
  EXPECT_NE(container, nullptr);
  dsp.release();
  return std::unique_ptr<amp::container::ContainerModel>(container);
}

// Pushes a single frame on one channel through process() and returns the one output sample.
double run_one(amp::DSP& model, double x) {
  double in = x, out = 0.0;
  double* i = &in;
  double* o = &out;
  model.process(&i, &o, 1);
  return out;
}

TEST(Container, SelectsTheFirstSubmodelWhoseBoundIsAboveTheValue) {
  struct Case {
    std::vector<double> bounds;
    double value;
    size_t index;
  };
  for (const Case& c : {Case{{0.5, 1.0}, 0.0, 0}, Case{{0.5, 1.0}, 0.49, 0}, Case{{0.5, 1.0}, 0.5, 1},
                        Case{{0.5, 1.0}, 0.99, 1}, Case{{0.5, 1.0}, 1.0, 1}, Case{{0.5, 1.0}, 7.0, 1},
                        Case{{0.5, 1.0}, std::nan(""), 1}, Case{{0.3, 0.6, 1.0}, 0.3, 1}, Case{{0.3, 0.6, 1.0}, 0.6, 2},
                        Case{{0.3, 0.6, 1.0}, -1.0, 0}, Case{{1.0}, 0.0, 0}}) {
    auto model = build(container_document(submodels_with_bounds(c.bounds)));
    model->set_max_buffer_size(8);
    model->set_slim_value(c.value);
    EXPECT_EQ(model->get_active_index(), c.index) << c.value;
    EXPECT_EQ(run_one(*model, 1.0), c.index + 1.0) << c.value;
  }
}

// The last bound never separates two submodels, because it catches every value above the others.
// So {0.3, 0.6, 1.0} gives breakpoints {0.3, 0.6}, and a single submodel gives none.
TEST(Container, BreakpointsAreEveryBoundButTheLast) {
  EXPECT_EQ(build(container_document(submodels_with_bounds({0.5, 1.0})))->get_slim_breakpoints(),
            std::vector<double>{0.5});
  EXPECT_EQ(build(container_document(submodels_with_bounds({0.3, 0.6, 1.0})))->get_slim_breakpoints(),
            (std::vector<double>{0.3, 0.6}));
  EXPECT_TRUE(build(container_document(submodels_with_bounds({1.0})))->get_slim_breakpoints().empty());
}

// With no slim value set, the last submodel (gain 3) is active, so an input of 2.0 gives 6.0.
TEST(Container, StartsOnTheLargestAndOneChannelEachWay) {
  auto model = build(container_document(submodels_with_bounds({0.3, 0.6, 1.0})));
  EXPECT_EQ(model->get_active_index(), 2u);
  EXPECT_EQ(model->get_in_channels(), 1);
  EXPECT_EQ(model->get_out_channels(), 1);
  EXPECT_EQ(run_one(*model, 2.0), 6.0);
}

// A switch resets the newly chosen submodel with the last rate and buffer size the container knew
// of. Before any reset that is the document's 48000 and size 0. After reset(44100, 256), only the
// active submodel has been reset. Switching to index 1 then brings it to 44100 and 256.
TEST(Container, SwitchingResetsTheChosenSubmodelWithTheLastRateAndSize) {
  auto model = build(container_document(submodels_with_bounds({0.5, 1.0}), 48000.0));
  const auto& subs = model->get_submodels();
  model->set_prewarm_on_reset(false);  // a prewarm would announce 4096 frames itself
  model->set_slim_value(0.0);          // before any reset: expected rate, size 0
  EXPECT_TRUE(subs[0].model->get_has_host_sample_rate());
  EXPECT_EQ(subs[0].model->get_host_sample_rate(), 48000.0);
  EXPECT_EQ(subs[0].model->get_max_buffer_size(), 0);

  model->reset(44100.0, 256);
  EXPECT_EQ(subs[0].model->get_host_sample_rate(), 44100.0);
  EXPECT_EQ(subs[0].model->get_max_buffer_size(), 256);
  EXPECT_FALSE(subs[1].model->get_has_host_sample_rate());  // only the active one is reset
  model->set_slim_value(1.0);
  EXPECT_EQ(subs[1].model->get_host_sample_rate(), 44100.0);
  EXPECT_EQ(subs[1].model->get_max_buffer_size(), 256);
}

// set_max_buffer_size goes to every submodel, active or not.
TEST(Container, MaxBufferSizeReachesEverySubmodel) {
  auto model = build(container_document(submodels_with_bounds({0.3, 0.6, 1.0})));
  model->set_max_buffer_size(512);
  EXPECT_EQ(model->get_max_buffer_size(), 512);
  for (const auto& sub : model->get_submodels()) EXPECT_EQ(sub.model->get_max_buffer_size(), 512);
}

// The prewarm flag goes to every submodel, not only the active one.
TEST(Container, PrewarmFlagReachesEverySubmodel) {
  auto model = build(container_document(submodels_with_bounds({0.3, 0.6, 1.0})));
  model->set_prewarm_on_reset(false);
  EXPECT_FALSE(model->get_prewarm_on_reset());
  for (const auto& sub : model->get_submodels()) EXPECT_FALSE(sub.model->get_prewarm_on_reset());
}

// An integer bound in the document is read as a double, so 1 becomes 1.0.
TEST(Container, IntegerBoundIsReadAsDouble) {
  json list = json::array({{{"max_value", 1}, {"model", gain_model(3.0)}}});
  auto model = build(container_document(list));
  EXPECT_EQ(model->get_submodels()[0].max_value, 1.0);
}

// The rate mismatch check is skipped when either the container or a submodel has no rate (-1).
// Both one-sided cases build.
TEST(Container, SampleRatesOfMinusOneMatchAnything) {
  json list = json::array({{{"max_value", 1.0}, {"model", gain_model(1.0)}}});
  EXPECT_NO_THROW(build(container_document(list, 48000.0)));
  list[0]["model"] = gain_model(1.0, 44100.0);
  EXPECT_NO_THROW(build(container_document(list)));
}

struct Malformed {
  const char* name;
  json config;
  std::optional<double> rate;
  const char* message;
};

class ContainerMalformed : public ::testing::TestWithParam<Malformed> {};

// The two weights sit at the container's top level. Each refusal must fire with the exact message
// given in the table.
TEST_P(ContainerMalformed, IsRefusedWithItsMessage) {
  const Malformed& c = GetParam();
  json doc = {{"version", "0.5.0"}, {"architecture", "SlimmableContainer"}, {"config", c.config}, {"weights", {1, 2}}};
  if (c.rate) doc["sample_rate"] = *c.rate;
  // Catching std::exception and comparing only the text lets JSON library errors and the
  // container's runtime_errors share one table.
  EXPECT_THAT([&] { return amp::create_dsp(doc, std::nullopt); }, ThrowsMessage<std::exception>(StrEq(c.message)));
}

json entry(double max_value, const json& model) { return {{"max_value", max_value}, {"model", model}}; }

// Wraps the gain model in depth single-entry containers, each with bound 1.0, and returns the
// outermost container's config. Depth 40 passes the 32 limit. Depth 5 plus the extra wrapper in
// ModerateNestingBuilds stays under it.
json nested_containers(int depth) {
  json doc = gain_model(1.0);
  for (int i = 0; i < depth; ++i) doc = container_document(json::array({entry(1.0, doc)}));
  return doc["config"];
}

// A missing, empty or non-array submodels list gets one shared message. A config that is not an
// object fails in the library's operator[] (id 305). A number entry fails in at() (id 304). Equal
// bounds are refused because order must be strictly ascending. A last bound below 1.0 is refused.
// Rates print without a fraction when whole. Channel errors name the submodel's index.
INSTANTIATE_TEST_SUITE_P(
    Table, ContainerMalformed,
    ::testing::Values(
        Malformed{"no_submodels", json::object(), std::nullopt,
                  "SlimmableContainer: 'submodels' must be a non-empty array"},
        Malformed{"empty_submodels",
                  {{"submodels", json::array()}},
                  std::nullopt,
                  "SlimmableContainer: 'submodels' must be a non-empty array"},
        Malformed{"submodels_not_array",
                  {{"submodels", {{"a", 1}}}},
                  std::nullopt,
                  "SlimmableContainer: 'submodels' must be a non-empty array"},
        Malformed{"config_not_object", json::array({1}), std::nullopt,
                  "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
        Malformed{"config_null", nullptr, std::nullopt,
                  "[json.exception.type_error.305] cannot use operator[] with a string argument with null"},
        Malformed{"config_number", 3, std::nullopt,
                  "[json.exception.type_error.305] cannot use operator[] with a string argument with number"},
        Malformed{"config_string", "submodels", std::nullopt,
                  "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
        Malformed{"entry_not_object",
                  {{"submodels", {3}}},
                  std::nullopt,
                  "[json.exception.type_error.304] cannot use at() with number"},
        Malformed{"missing_max_value",
                  {{"submodels", {{{"model", gain_model(1)}}}}},
                  std::nullopt,
                  "[json.exception.out_of_range.403] key 'max_value' not found"},
        Malformed{"boolean_max_value",
                  {{"submodels", {{{"max_value", true}, {"model", gain_model(1)}}}}},
                  std::nullopt,
                  "[json.exception.type_error.302] type must be number, but is boolean"},
        Malformed{"missing_model",
                  {{"submodels", {{{"max_value", 1.0}}}}},
                  std::nullopt,
                  "[json.exception.out_of_range.403] key 'model' not found"},
        Malformed{"broken_submodel",
                  {{"submodels", {entry(1.0, {{"version", "0.9.0"}})}}},
                  std::nullopt,
                  "Model config is an unsupported version 0.9.0."},
        Malformed{"equal_bounds",
                  {{"submodels", submodels_with_bounds({0.5, 0.5, 1.0})}},
                  std::nullopt,
                  "ContainerModel: submodels must be sorted by ascending max_value"},
        Malformed{"last_bound_below_one",
                  {{"submodels", submodels_with_bounds({0.2, 0.8})}},
                  std::nullopt,
                  "ContainerModel: last submodel max_value must be >= 1.0"},
        Malformed{"rate_mismatch",
                  {{"submodels", {entry(1.0, gain_model(1.0, 44100.0))}}},
                  48000.0,
                  "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
        Malformed{"fractional_rate_mismatch",
                  {{"submodels", {entry(1.0, gain_model(1.0, 44100.5))}}},
                  48000.0,
                  "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100.5)"},
        Malformed{"two_input_submodel",
                  {{"submodels", {entry(0.5, gain_model(1.0)), entry(1.0, gain_model(1.0, std::nullopt, 2, 1))}}},
                  std::nullopt,
                  "ContainerModel: submodel 1 has 2 input and 1 output channels; a container runs only models with "
                  "one of each"},
        Malformed{"two_output_submodel",
                  {{"submodels", {entry(1.0, gain_model(1.0, std::nullopt, 1, 2))}}},
                  std::nullopt,
                  "ContainerModel: submodel 0 has 1 input and 2 output channels; a container runs only models with "
                  "one of each"},
        Malformed{"nested_too_deep", nested_containers(40), std::nullopt,
                  "Model documents nested more than 32 deep (containers and condition models inside one another)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Called directly with an empty list, the constructor throws its own message. That differs from
// the document-level text, which is raised before the constructor is reached.
TEST(Container, ConstructorRefusesAnEmptyList) {
  EXPECT_THAT([] { amp::container::ContainerModel model({}, 48000.0); },
              ThrowsMessage<std::runtime_error>(StrEq("ContainerModel: no submodels provided")));
}

// The config from nested_containers(5) becomes the submodels of one more container, for six
// containers in all, which builds without error.
TEST(Container, ModerateNestingBuilds) {
  EXPECT_NO_THROW(amp::create_dsp(container_document(nested_containers(5)["submodels"]), std::nullopt));
}

}  // namespace
