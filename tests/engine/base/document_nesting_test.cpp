// How deep a model document may nest: JSON nested without end is refused
// before anything copies it, and models inside models (condition models,
// container submodels, in any mix) stop at one shared depth.
//
// The deep documents here are made from text or by moving values into one
// another, and never copied: copying them is exactly what overflows a stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/model_document.h"
#include "engine/registry.h"

namespace {

using testing::ThrowsMessage;

using nlohmann::json;

// `levels` arrays inside one another: [[[...]]].
json nested_arrays(std::size_t levels) { return json::parse(std::string(levels, '[') + std::string(levels, ']')); }

// `levels` objects inside one another: {"a":{"a":{...}}}.
json nested_objects(std::size_t levels) {
  json value = json::object();
  for (std::size_t i = 1; i < levels; ++i) {
    json outer = json::object();
    outer["a"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

// A one-tap Linear model: the innermost document of every chain below.
json linear_leaf() {
  return {{"version", "0.5.0"},
          {"architecture", "Linear"},
          {"config", {{"receptive_field", 1}, {"bias", false}}},
          {"weights", {1.0}}};
}

// The smallest general WaveNet (one channel, one layer, kernel 1; 8 weights)
// with `condition` as its condition model.
json wavenet_around(json condition) {
  const json array = {{"input_size", 1},  {"condition_size", 1},  {"channels", 1},  {"kernel_size", 1},
                      {"dilations", {1}}, {"activation", "Tanh"}, {"head_size", 1}, {"head_bias", false}};
  json doc = {{"version", "0.5.0"},
              {"architecture", "WaveNet"},
              {"config", {{"layers", {array}}, {"head_scale", 1.0}}},
              {"weights", std::vector<float>(8, 0.25f)}};
  doc["config"]["condition_dsp"] = std::move(condition);
  return doc;
}

json container_around(json submodel) {
  json entry = {{"max_value", 1.0}};
  entry["model"] = std::move(submodel);
  json doc = {{"version", "0.5.0"},
              {"architecture", "SlimmableContainer"},
              {"config", {{"submodels", json::array()}}},
              {"weights", json::array()}};
  doc["config"]["submodels"].push_back(std::move(entry));
  return doc;
}

// A chain of `wrappers` models around the leaf; step i wraps with a WaveNet
// (condition model) or a container, as `container_at` says.
json chain(int wrappers, const std::function<bool(int)>& container_at) {
  json doc = linear_leaf();
  for (int i = 0; i < wrappers; ++i)
    doc = container_at(i) ? container_around(std::move(doc)) : wavenet_around(std::move(doc));
  return doc;
}

// A Linear document whose config carries an ignored key holding `value`.
json linear_with_ignored(json value) {
  json doc = linear_leaf();
  doc["config"]["ignored"] = std::move(value);
  return doc;
}

std::string build_outcome(const json& doc) {
  try {
    amp::create_dsp(doc, std::nullopt);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "built";
}

const std::string too_deep_document = "Model document is nested more than 256 levels deep";
const std::string too_many_models =
    "Model documents nested more than 32 deep (containers and condition models inside one another)";

struct NestingCase {
  const char* name;
  std::function<json()> make;  // the document is made in the test and never copied
  std::string outcome;         // "built", or the refusal's text
};

class DocumentNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(DocumentNesting, IsBuiltOrRefusedWithItsMessage) {
  const json doc = GetParam().make();
  EXPECT_EQ(build_outcome(doc), GetParam().outcome);
}

// A document's top level counts as level 1 and its "config" as level 2, so an
// ignored key in the config holding k nested arrays makes a document k + 2
// levels deep.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentNesting,
    ::testing::Values(
        NestingCase{"arrays_60000_deep_in_an_ignored_key", [] { return linear_with_ignored(nested_arrays(60000)); },
                    too_deep_document},
        NestingCase{"arrays_8000_deep_in_an_ignored_key", [] { return linear_with_ignored(nested_arrays(8000)); },
                    too_deep_document},
        NestingCase{"objects_8000_deep_in_the_metadata",
                    [] {
                      json doc = linear_leaf();
                      doc["metadata"] = nested_objects(8000);
                      return doc;
                    },
                    too_deep_document},
        NestingCase{"arrays_8000_deep_beside_the_top_level_keys",
                    [] {
                      json doc = linear_leaf();
                      doc["extra"] = nested_arrays(8000);
                      return doc;
                    },
                    too_deep_document},
        NestingCase{"arrays_8000_deep_as_a_weight",
                    [] {
                      json doc = linear_leaf();
                      doc["weights"] = json::array();
                      doc["weights"].push_back(nested_arrays(8000));
                      return doc;
                    },
                    too_deep_document},
        NestingCase{"arrays_8000_deep_inside_a_condition_model",
                    [] { return wavenet_around(linear_with_ignored(nested_arrays(8000))); }, too_deep_document},
        NestingCase{"exactly_256_levels", [] { return linear_with_ignored(nested_arrays(254)); }, "built"},
        NestingCase{"257_levels", [] { return linear_with_ignored(nested_arrays(255)); }, too_deep_document},
        NestingCase{"32_condition_models_around_the_leaf", [] { return chain(32, [](int) { return false; }); },
                    "built"},
        NestingCase{"33_condition_models_around_the_leaf", [] { return chain(33, [](int) { return false; }); },
                    too_many_models},
        NestingCase{"1000_condition_models_around_the_leaf", [] { return chain(1000, [](int) { return false; }); },
                    too_deep_document},
        NestingCase{"32_containers_around_the_leaf", [] { return chain(32, [](int) { return true; }); }, "built"},
        NestingCase{"33_containers_around_the_leaf", [] { return chain(33, [](int) { return true; }); },
                    too_many_models},
        NestingCase{"32_alternating_condition_models_and_containers",
                    [] { return chain(32, [](int i) { return i % 2 == 1; }); }, "built"},
        NestingCase{"33_alternating_condition_models_and_containers",
                    [] { return chain(33, [](int i) { return i % 2 == 1; }); }, too_many_models}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentNesting, ARefusedBuildLeavesTheCountOfRunningBuildsAsItWas) {
  // A refusal deep inside a chain unwinds every level; the next document on
  // this thread may nest as deep as the first one could.
  EXPECT_EQ(build_outcome(chain(33, [](int) { return false; })), too_many_models);
  EXPECT_EQ(build_outcome(chain(32, [](int) { return false; })), "built");
}

TEST(DocumentNesting, EveryPublicEntryTakingJsonChecksBeforeCopying) {
  const json deep_document = linear_with_ignored(nested_arrays(8000));
  amp::ModelFileData data;
  EXPECT_THAT([&] { amp::parse_model_file_data(deep_document, data); },
              ThrowsMessage<std::runtime_error>(too_deep_document))
      << "read a document 8002 levels deep";

  json deep_config = {{"receptive_field", 1}, {"bias", false}};
  deep_config["ignored"] = nested_arrays(8000);
  for (const char* architecture : {"Linear", "SlimmableContainer", "WaveNet"}) {
    EXPECT_THAT([&] { return amp::ConfigParserRegistry::instance().parse(architecture, deep_config, 48000.0); },
                ThrowsMessage<std::runtime_error>("Model configuration is nested more than 256 levels deep"))
        << architecture;
  }
}

}  // namespace
