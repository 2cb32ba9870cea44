/*
 * Tests how WaveNet configuration JSON is parsed. They check the defaults filled in for a minimal
 * layer array, the legacy and current forms of the head, gating and FiLM keys, the number
 * conversions the JSON library performs, and a condition model built from a nested document. A
 * parameterised table pins the exact error text for each invalid config, including which check
 * fires first when several could apply. The last test calls the LayerArrayParams constructor
 * directly, so its checks are run without the parser.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "engine/wavenet/wavenet_config.h"
#include "reference_wavenet.h"

namespace {

using testing::AllOf;
using testing::Field;
using testing::HasSubstr;
using testing::Property;
using testing::StrEq;
using testing::Throws;
using testing::ThrowsMessage;

using nlohmann::json;
namespace wn = amp::wavenet;
using amp::activations::ActivationType;

// Uses the legacy head form (head_size, head_bias) and a single kernel_size, which the parser
// expands to one entry per dilation. Two dilations means two layers.
json smallest_array() {
  return {{"input_size", 1},    {"condition_size", 1}, {"channels", 2},    {"head_size", 1},
          {"head_bias", false}, {"dilations", {1, 2}}, {"kernel_size", 3}, {"activation", "Tanh"}};
}

// Wraps one array in the smallest top-level config; head_scale must be present even then (see
// no_head_scale_before_no_layers).
json config_with(const json& array) { return {{"layers", {array}}, {"head_scale", 1.0}}; }

// Rate 48000 matters only when a condition model is present; at() throws if the parser produced no
// arrays.
wn::LayerArrayParams parse_array(const json& array) {
  return wn::parse_wavenet_config(config_with(array), 48000.0).layer_arrays.at(0);
}

// Every key the minimal array leaves out must come back with the default asserted here.
TEST(WaveNetConfig, SmallestArrayTakesEveryDefault) {
  const wn::WaveNetConfig config = wn::parse_wavenet_config(config_with(smallest_array()), 48000.0);
  EXPECT_EQ(config.in_channels, 1);
  EXPECT_FALSE(config.with_head);
  EXPECT_FALSE(config.head_params.has_value());
  EXPECT_EQ(config.condition_dsp, nullptr);
  EXPECT_EQ(config.head_scale, 1.0f);
  const auto& p = config.layer_arrays.at(0);
  EXPECT_EQ(p.kernel_sizes, (std::vector<int>{3, 3}));
  EXPECT_EQ(p.dilations, (std::vector<int>{1, 2}));
  ASSERT_EQ(p.activation_configs.size(), 2u);
  EXPECT_EQ(p.activation_configs[1].type, ActivationType::Tanh);
  EXPECT_EQ(p.gating_modes, (std::vector<wn::GatingMode>{wn::NONE, wn::NONE}));
  EXPECT_EQ(p.bottleneck, 2);
  EXPECT_TRUE(p.layer1x1.active);
  EXPECT_EQ(p.layer1x1.groups, 1);
  EXPECT_FALSE(p.head1x1.active);
  // Inactive head1x1 still reports out_channels 2, which here equals both channels and the default
  // bottleneck.
  EXPECT_EQ(p.head1x1.out_channels, 2);
  EXPECT_EQ(p.head1x1.groups, 1);
  EXPECT_EQ(p.head_kernel_size, 1);
  EXPECT_EQ(p.head_dilation, 1);
  EXPECT_EQ(p.head_size, 1);
  EXPECT_FALSE(p.head_bias);
  EXPECT_EQ(p.groups_input, 1);
  EXPECT_EQ(p.groups_input_mixin, 1);
  for (const wn::FiLMParams* f :
       {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film, &p.activation_pre_film,
        &p.activation_post_film, &p.layer1x1_post_film, &p.head1x1_post_film}) {
    EXPECT_FALSE(f->active);
    EXPECT_FALSE(f->shift);
    EXPECT_EQ(f->groups, 1);
  }
}

// The legacy boolean gated applies GATED to every layer and forces Sigmoid as the secondary,
// whatever secondary_activation says.
TEST(WaveNetConfig, LegacyGatedIgnoresSecondaryActivation) {
  json a = smallest_array();
  a["gated"] = true;
  a["secondary_activation"] = "ReLU";
  const auto p = parse_array(a);
  EXPECT_EQ(p.gating_modes, (std::vector<wn::GatingMode>{wn::GATED, wn::GATED}));
  for (const auto& s : p.secondary_activation_configs) EXPECT_EQ(s.type, ActivationType::Sigmoid);
}

// At a "none" position the secondary entry is skipped entirely. That is why an unknown name there
// does not throw, and Tanh is stored just to keep the vector full length.
TEST(WaveNetConfig, GatingArrayReadsSecondaryOnlyAtGatedPositions) {
  json a = smallest_array();
  a["gating_mode"] = {"gated", "none"};
  a["secondary_activation"] = {"ReLU", "NotAnActivation"};  // never parsed at the "none" position
  const auto p = parse_array(a);
  EXPECT_EQ(p.gating_modes, (std::vector<wn::GatingMode>{wn::GATED, wn::NONE}));
  EXPECT_EQ(p.secondary_activation_configs[0].type, ActivationType::ReLU);
  EXPECT_EQ(p.secondary_activation_configs[1].type, ActivationType::Tanh);  // placeholder
}

// A single mode string applies to every layer, and a single secondary object is copied to every
// layer, with extra fields such as negative_slope kept.
TEST(WaveNetConfig, SingleGatingModeAndSecondary) {
  json a = smallest_array();
  a["gating_mode"] = "blended";
  a["secondary_activation"] = {{"type", "LeakyReLU"}, {"negative_slope", 0.2}};
  a["activation"] = {"ReLU", "SiLU"};
  const auto p = parse_array(a);
  EXPECT_EQ(p.gating_modes, (std::vector<wn::GatingMode>{wn::BLENDED, wn::BLENDED}));
  EXPECT_EQ(p.secondary_activation_configs[1].type, ActivationType::LeakyReLU);
  EXPECT_FLOAT_EQ(*p.secondary_activation_configs[1].negative_slope, 0.2f);
  EXPECT_EQ(p.activation_configs[0].type, ActivationType::ReLU);
  EXPECT_EQ(p.activation_configs[1].type, ActivationType::SiLU);
}

// In object form, head_dilation is optional and defaults to 1. A null head counts as absent, so
// the legacy keys are used instead.
TEST(WaveNetConfig, HeadObjectAndLegacyForms) {
  json a = smallest_array();
  a.erase("head_size");
  a.erase("head_bias");
  a["head"] = {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}};
  auto p = parse_array(a);
  EXPECT_EQ(p.head_kernel_size, 16);
  EXPECT_EQ(p.head_dilation, 1);
  EXPECT_TRUE(p.head_bias);
  a["head"]["head_dilation"] = 3;
  EXPECT_EQ(parse_array(a).head_dilation, 3);

  json legacy = smallest_array();
  legacy["head"] = nullptr;
  legacy["head_bias"] = true;
  p = parse_array(legacy);
  EXPECT_EQ(p.head_kernel_size, 1);
  EXPECT_TRUE(p.head_bias);
}

// Traces the FiLM forms. An absent key or false means inactive. An empty object means active, with
// shift defaulting to true and groups to 1. {"active": false} stays inactive but still reports
// shift true. An object without "active" is active. A bare true or null is a type error.
TEST(WaveNetConfig, FilmParamsForms) {
  const json layer = {
      {"a", false}, {"b", json::object()}, {"c", {{"active", false}}}, {"d", {{"groups", 2}, {"shift", false}}}};
  struct Case {
    const char* key;
    bool active, shift;
    int groups;
  } cases[] = {{"absent", false, false, 1},
               {"a", false, false, 1},
               {"b", true, true, 1},
               {"c", false, true, 1},
               {"d", true, false, 2}};
  for (const Case& c : cases) {
    const wn::FiLMParams f = wn::parse_film_params(layer, c.key);
    EXPECT_EQ(f.active, c.active) << c.key;
    EXPECT_EQ(f.shift, c.shift) << c.key;
    EXPECT_EQ(f.groups, c.groups) << c.key;
  }
  EXPECT_THROW(wn::parse_film_params({{"x", true}}, "x"), json::type_error);
  EXPECT_THROW(wn::parse_film_params({{"x", nullptr}}, "x"), json::type_error);
}

TEST(WaveNetConfig, GatingModeNames) {
  EXPECT_EQ(wn::parse_gating_mode("none"), wn::NONE);
  EXPECT_EQ(wn::parse_gating_mode("gated"), wn::GATED);
  EXPECT_EQ(wn::parse_gating_mode("blended"), wn::BLENDED);
  // Names are matched exactly and are case-sensitive, so "Gated" is rejected.
  EXPECT_THAT([] { return wn::parse_gating_mode("Gated"); },
              ThrowsMessage<std::runtime_error>(StrEq("Invalid gating_mode: Gated")));
}

// head.in_channels null falls back to the last array's head_size (1). The parser converts numbers:
// 1.9 truncates to 1 and true becomes 1.0. A rate of -1 is accepted when there is no condition
// model.
TEST(WaveNetConfig, PostStackHeadAndIntegersFromOtherNumbers) {
  json config = config_with(smallest_array());
  config["head"] = {
      {"in_channels", nullptr}, {"channels", 4}, {"out_channels", 2}, {"kernel_sizes", {3, 1}}, {"activation", "ReLU"}};
  config["in_channels"] = 1.9;  // truncated
  config["head_scale"] = true;  // booleans convert
  const auto parsed = wn::parse_wavenet_config(config, -1.0);
  EXPECT_TRUE(parsed.with_head);
  ASSERT_TRUE(parsed.head_params.has_value());
  EXPECT_EQ(parsed.head_params->in_channels, 1);
  EXPECT_EQ(parsed.head_params->channels, 4);
  EXPECT_EQ(parsed.head_params->kernel_sizes, (std::vector<int>{3, 1}));
  EXPECT_EQ(parsed.in_channels, 1);
  EXPECT_EQ(parsed.head_scale, 1.0f);
}

TEST(WaveNetConfig, DilationsThatAreNotAnArrayCountAsNoLayers) {
  // The count checks see 0 layers; the dilations read then reports the type.
  json a = smallest_array();
  a["dilations"] = 5;
  EXPECT_THAT([&] { return parse_array(a); },
              Throws<json::type_error>(
                  AllOf(Field(&json::type_error::id, 302),
                        Property(&json::type_error::what, HasSubstr("type must be array, but is number")))));
  // Assigning null first and then erasing leaves kernel_size simply absent. With kernel_sizes {3},
  // the size check runs against the zero dilations counted before the bad dilations are read.
  a["kernel_size"] = nullptr;
  a.erase("kernel_size");
  a["kernel_sizes"] = {3};
  EXPECT_THAT([&] { return parse_array(a); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("Layer array 0: kernel_sizes array size (1) must match dilations size (0)")));
}

// ---------------------------------------------------------------------------
// Failure texts

struct Failure {
  // Shown as the test case's suffix through the name generator at the end of the table and through
  // PrintTo.
  const char* name;
  std::function<json()> config;
  // Our own messages are matched whole, while the JSON library's messages are matched only by
  // fragment because their wording is outside this code.
  const char* message;  // whole text for our own messages, a fragment for the JSON library's
  bool exact = true;
};

// Prints only the name, since a std::function member has nothing readable to print.
void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class ConfigFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(ConfigFailures, ReportsItsText) {
  const Failure& f = GetParam();
  // The exact flag picks between whole-string equality and substring matching.
  const testing::Matcher<std::string> message =
      f.exact ? testing::Matcher<std::string>(f.message) : HasSubstr(f.message);
  // The matcher accepts any std::exception subtype, so the parser's own runtime_error and the
  // library's json exceptions are both matched by what().
  EXPECT_THAT([&] { return wn::parse_wavenet_config(f.config(), 48000.0); }, ThrowsMessage<std::exception>(message));
}

// Applies one edit to a fresh minimal array, so each table case differs from the valid baseline in
// just what it changes.
json edited(std::function<void(json&)> edit) {
  json a = smallest_array();
  edit(a);
  return config_with(a);
}

// Edits only the second array, so the "Layer array 1" prefix shows that messages carry the array's
// index.
json second_array_edited(std::function<void(json&)> edit) {
  json first = smallest_array();
  json second = smallest_array();
  edit(second);
  return {{"layers", {first, second}}, {"head_scale", 1.0}};
}

// A one-layer nested document whose weights are all zero, sized for that array. Only the rate
// varies between tests.
json condition_doc(double rate) {
  json array = smallest_array();
  array["dilations"] = {1};
  return {{"version", "0.5.4"},
          {"architecture", wavenet_reference::kTestArchitecture},
          {"config", config_with(array)},
          {"weights", std::vector<float>(2 + 22 + 2 + 1, 0.0f)},
          {"sample_rate", rate}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFailures,
    ::testing::Values(
        Failure{"head_not_object", [] { return edited([](json& a) { a["head"] = 5; }); },
                "Layer array 0: 'head' must be a JSON object"},
        Failure{"head_kernel_zero",
                [] {
                  return edited([](json& a) { a["head"] = {{"out_channels", 1}, {"kernel_size", 0}, {"bias", true}}; });
                },
                "Layer array 0: head.kernel_size must be >= 1"},
        Failure{"head_kernel_zero_missing_bias",
                [] { return edited([](json& a) {
                       // Without bias, the missing-key lookup throws before the kernel_size check
                       // could report 0. The missing key therefore wins.
                       a["head"] = {{"out_channels", 1}, {"kernel_size", 0}};
                     }); },
                "key 'bias' not found", false},
        Failure{"no_head", [] { return edited([](json& a) { a.erase("head_size"); }); },
                "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                "'head_size' and 'head_bias'"},
        Failure{"legacy_without_bias", [] { return edited([](json& a) { a.erase("head_bias"); }); },
                "key 'head_bias' not found", false},
        Failure{"both_kernel_keys", [] { return edited([](json& a) {
                                           // Providing both kernel_size and kernel_sizes is
                                           // rejected even when the two agree.
                                           a["kernel_sizes"] = {3, 3};
                                         }); },
                "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        Failure{"no_kernel_key", [] { return edited([](json& a) { a.erase("kernel_size"); }); },
                "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
        Failure{"kernel_sizes_not_array",
                [] { return edited([](json& a) { a.erase("kernel_size"), a["kernel_sizes"] = 3; }); },
                "Layer array 0: kernel_sizes must be an array"},
        Failure{"kernel_sizes_count",
                [] { return edited([](json& a) { a.erase("kernel_size"), a["kernel_sizes"] = {3}; }); },
                "Layer array 0: kernel_sizes array size (1) must match dilations size (2)"},
        Failure{"activation_count", [] { return edited([](json& a) { a["activation"] = {"Tanh"}; }); },
                "Layer array 0: activation array size (1) must match dilations size (2)"},
        Failure{"activation_missing", [] { return edited([](json& a) { a.erase("activation"); }); },
                "Invalid activation config: expected string or object"},
        Failure{"secondary_too_short",
                [] {
                  return edited([](json& a) {
                    // With a per-layer gating array, the secondary list is first checked for the
                    // minimum length. Here position 1 is gated but only one entry exists.
                    a["gating_mode"] = {"none", "gated"}, a["secondary_activation"] = {"ReLU"};
                  });
                },
                "Layer array 0: secondary_activation array size must be at least 2"},
        Failure{"gating_count", [] { return edited([](json& a) { a["gating_mode"] = {"none"}; }); },
                "Layer array 0: gating_mode array size (1) must match dilations size (2)"},
        Failure{"secondary_count",
                [] {
                  return edited([](json& a) {
                    // Longer than the dilations is also rejected, with the exact sizes reported.
                    a["gating_mode"] = {"gated", "gated"}, a["secondary_activation"] = {"ReLU", "ReLU", "ReLU"};
                  });
                },
                "Layer array 0: secondary_activation array size (3) must match dilations size (2)"},
        Failure{
            "blended_secondary_array",
            [] { return edited([](json& a) { a["gating_mode"] = "blended", a["secondary_activation"] = {"ReLU"}; }); },
            "Invalid activation config: expected string or object"},
        Failure{"invalid_gating", [] { return edited([](json& a) { a["gating_mode"] = "Gated"; }); },
                "Invalid gating_mode: Gated"},
        Failure{"gating_not_string", [] { return edited([](json& a) {
                                            // Gating entries must be strings; numbers fail inside
                                            // the JSON library's conversion.
                                            a["gating_mode"] = {1, 2};
                                          }); },
                "type must be string, but is number", false},
        Failure{"layer1x1_post_film",
                [] {
                  return edited([](json& a) {
                    // An empty object counts as an active FiLM (see FilmParamsForms), which
                    // conflicts with the inactive layer1x1.
                    a["layer1x1"] = {{"active", false}, {"groups", 1}}, a["layer1x1_post_film"] = json::object();
                  });
                },
                "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
        Failure{"layer1x1_missing_groups", [] { return edited([](json& a) {
                                                  // Unlike FiLMs, layer1x1 and head1x1 objects have no
                                                  // defaults: every key must be present.
                                                  a["layer1x1"] = {{"active", true}};
                                                }); },
                "key 'groups' not found", false},
        Failure{"layer1x1_not_object", [] { return edited([](json& a) { a["layer1x1"] = "x"; }); },
                "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
        Failure{"head1x1_missing_out", [] { return edited([](json& a) {
                                              a["head1x1"] = {{"active", true}};
                                            }); },
                "key 'out_channels' not found", false},
        Failure{"film_true", [] { return edited([](json& a) { a["conv_pre_film"] = true; }); },
                "[json.exception.type_error.306] cannot use value() with boolean"},
        Failure{"missing_channels", [] { return edited([](json& a) { a.erase("channels"); }); },
                "[json.exception.type_error.302] type must be number, but is null"},
        Failure{"channels_string", [] { return edited([](json& a) { a["channels"] = "2"; }); },
                "[json.exception.type_error.302] type must be number, but is string"},
        Failure{"bias_not_bool", [] { return edited([](json& a) { a["head_bias"] = 1; }); },
                "[json.exception.type_error.302] type must be boolean, but is number"},
        Failure{"element_not_object",
                [] {
                  // An array element that is not an object fails at the first value() lookup.
                  return json{{"layers", {5}}, {"head_scale", 1.0}};
                },
                "[json.exception.type_error.306] cannot use value() with number"},
        Failure{"empty_dilations", [] { return edited([](json& a) { a["dilations"] = json::array(); }); },
                "LayerArrayParams: kernel_sizes must not be empty"},
        Failure{"no_layers",
                [] {
                  // An empty layers array and an absent one give the same message.
                  return json{{"layers", json::array()}, {"head_scale", 1.0}};
                },
                "WaveNet config requires at least one layer array"},
        Failure{"absent_layers",
                [] {
                  return json{{"head_scale", 1.0}};
                },
                "WaveNet config requires at least one layer array"},
        Failure{"no_head_scale_before_no_layers",
                [] {
                  // head_scale is read before the layer count is checked, so its absence is
                  // reported first.
                  return json{{"layers", json::array()}};
                },
                "[json.exception.out_of_range.403] key 'head_scale' not found"},
        Failure{"config_not_object", [] { return json(3); },
                "[json.exception.type_error.305] cannot use operator[] with a string argument with number"},
        Failure{"layers_number",
                [] {
                  // A number in place of the layers array fails when the parser indexes it by
                  // position.
                  return json{{"layers", 3}, {"head_scale", 1.0}};
                },
                "[json.exception.type_error.305] cannot use operator[] with a numeric argument with number"},
        Failure{"index_prefix", [] { return second_array_edited([](json& a) { a["head"] = 5; }); },
                "Layer array 1: 'head' must be a JSON object"},
        Failure{"head_in_channels",
                [] {
                  // in_channels given explicitly must match the last array's head_size; only null
                  // falls back (see PostStackHeadAndIntegersFromOtherNumbers).
                  json c = config_with(smallest_array());
                  c["head"] = {{"in_channels", 2},
                               {"channels", 1},
                               {"out_channels", 1},
                               {"kernel_sizes", {1}},
                               {"activation", "Tanh"}};
                  return c;
                },
                "WaveNet config: head.in_channels (2) must equal last layer's head_size (1)"},
        Failure{"head_kernels_empty",
                [] {
                  json c = config_with(smallest_array());
                  c["head"] = {
                      {"channels", 1}, {"out_channels", 1}, {"kernel_sizes", json::array()}, {"activation", "Tanh"}};
                  return c;
                },
                "WaveNet config: head.kernel_sizes must be non-empty"},
        Failure{"post_head_not_object",
                [] {
                  json c = config_with(smallest_array());
                  // The post-stack head is read with at(), so a non-object fails there, unlike the
                  // per-array head check.
                  c["head"] = 4;
                  return c;
                },
                "[json.exception.type_error.304] cannot use at() with number"},
        Failure{"condition_rate",
                [] {
                  json c = config_with(smallest_array());
                  // A condition model at 44100 Hz inside a 48000 Hz WaveNet is rejected; the
                  // expected text is matched as written.
                  c["condition_dsp"] = condition_doc(44100.0);
                  return c;
                },
                "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n"},
        // Sizes that would divide by zero or index out of range.
        Failure{"groups_input_zero", [] { return edited([](json& a) { a["groups_input"] = 0; }); },
                "Layer array 0: groups_input must be >= 1 (got 0)"},
        Failure{"groups_mixin_negative", [] { return edited([](json& a) { a["groups_input_mixin"] = -1; }); },
                "Layer array 0: groups_input_mixin must be >= 1 (got -1)"},
        Failure{"layer1x1_groups_zero",
                [] { return edited([](json& a) {
                       // Zero groups would make the per-group row and column counts divide by
                       // zero.
                       a["layer1x1"] = {{"active", true}, {"groups", 0}};
                     }); },
                "Layer array 0: layer1x1.groups must be >= 1 (got 0)"},
        Failure{"head1x1_out_zero",
                [] {
                  return edited([](json& a) { a["head1x1"] = {{"active", true}, {"out_channels", 0}, {"groups", 1}}; });
                },
                "Layer array 0: head1x1.out_channels must be >= 1 (got 0)"},
        Failure{"film_groups_zero", [] { return edited([](json& a) {
                                           a["activation_post_film"] = {{"groups", 0}};
                                         }); },
                "Layer array 0: activation_post_film.groups must be >= 1 (got 0)"},
        Failure{"channels_zero", [] { return edited([](json& a) { a["channels"] = 0; }); },
                "Layer array 0: channels must be >= 1 (got 0)"},
        Failure{"bottleneck_zero", [] { return edited([](json& a) { a["bottleneck"] = 0; }); },
                "Layer array 0: bottleneck must be >= 1 (got 0)"},
        Failure{"input_size_zero", [] { return edited([](json& a) { a["input_size"] = 0; }); },
                "Layer array 0: input_size must be >= 1 (got 0)"},
        Failure{"condition_size_zero", [] { return edited([](json& a) { a["condition_size"] = 0; }); },
                "Layer array 0: condition_size must be >= 1 (got 0)"},
        Failure{"head_size_zero", [] { return edited([](json& a) { a["head_size"] = 0; }); },
                "Layer array 0: head_size must be >= 1 (got 0)"},
        Failure{"head_dilation_negative",
                [] {
                  return edited([](json& a) {
                    // A head dilation of 0 passes, since the bound is >= 0; only negative values
                    // are rejected.
                    a["head"] = {{"out_channels", 1}, {"kernel_size", 2}, {"head_dilation", -1}, {"bias", true}};
                  });
                },
                "Layer array 0: head.head_dilation must be >= 0 (got -1)"},
        Failure{"kernel_size_zero",
                [] { return edited([](json& a) {
                       // The message names the layer index of the first bad kernel size.
                       a.erase("kernel_size"), a["kernel_sizes"] = {3, 0};
                     }); },
                "Layer array 0: kernel_sizes must be >= 1 (got 0 at layer 1)"},
        Failure{"dilation_negative", [] { return second_array_edited([](json& a) {
                                            // The array index and the layer index are reported
                                            // together.
                                            a["dilations"] = {-1, 2};
                                          }); },
                "Layer array 1: dilations must be >= 0 (got -1 at layer 0)"},
        Failure{"post_head_out_zero",
                [] {
                  json c = config_with(smallest_array());
                  // Zero output channels in the last post-stack head conv would leave the model
                  // with no output.
                  c["head"] = {{"channels", 1}, {"out_channels", 0}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
                  return c;
                },
                "WaveNet config: head.out_channels must be >= 1 (got 0)"},
        Failure{"in_channels_zero",
                [] {
                  json c = config_with(smallest_array());
                  c["in_channels"] = 0;
                  return c;
                },
                "WaveNet config: in_channels must be >= 1 (got 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A nested document at the same rate builds a condition model whose output channel count comes
// from its own config.
TEST(WaveNetConfig, ConditionModelWithMatchingRateIsBuilt) {
  json c = config_with(smallest_array());
  c["condition_dsp"] = condition_doc(48000.0);
  const auto parsed = wn::parse_wavenet_config(c, 48000.0);
  ASSERT_NE(parsed.condition_dsp, nullptr);
  EXPECT_EQ(parsed.condition_dsp->get_out_channels(), 1);

  // Both without a rate (-1) also match.
  json none = condition_doc(48000.0);
  // The nested document drops its rate and the outer call passes -1, so neither side has a rate
  // and they still count as matching.
  none.erase("sample_rate");
  c["condition_dsp"] = none;
  EXPECT_NE(wn::parse_wavenet_config(c, -1.0).condition_dsp, nullptr);
}

// Each case is built to pass every earlier check, so it reaches exactly the one listed after it.
// That pins down the order: head kernel size, empty kernel_sizes, then dilations against
// kernel_sizes, activations, gating modes and secondaries.
TEST(LayerArrayParams, ConstructorChecksInOrder) {
  const std::vector<amp::activations::ActivationConfig> one_activation(1);
  const std::vector<wn::GatingMode> one_mode(1, wn::NONE);
  auto make = [&](int head_kernel, std::vector<int> kernels, std::vector<int> dilations,
                  std::vector<amp::activations::ActivationConfig> acts, std::vector<wn::GatingMode> modes,
                  std::vector<amp::activations::ActivationConfig> secondaries) {
    // Only the head kernel size and the five per-layer vectors vary; every other argument holds a
    // fixed valid value.
    return wn::LayerArrayParams(1, 1, 1, 1, head_kernel, 2, 2, kernels, dilations, acts, modes, false, 1, 1,
                                wn::Layer1x1Params{}, wn::Head1x1Params{false, 2, 1}, secondaries, {}, {}, {}, {}, {},
                                {}, {}, {});
  };
  struct Case {
    std::function<void()> build;
    const char* message;
  } cases[] = {
      {[&] { make(0, {}, {}, {}, {}, {}); }, "LayerArrayParams: head_kernel_size must be >= 1"},
      {[&] { make(1, {}, {}, {}, {}, {}); }, "LayerArrayParams: kernel_sizes must not be empty"},
      {[&] {
         make(1, {3}, {1, 2}, one_activation, one_mode, one_activation);
       },
       "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)"},
      {[&] { make(1, {3}, {1}, {}, one_mode, one_activation); },
       "LayerArrayParams: dilations size (1) must match activation_configs size (0)"},
      {[&] { make(1, {3}, {1}, one_activation, {}, one_activation); },
       "LayerArrayParams: dilations size (1) must match gating_modes size (0)"},
      {[&] { make(1, {3}, {1}, one_activation, one_mode, {}); },
       "LayerArrayParams: dilations size (1) must match secondary_activation_configs size (0)"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(c.build, ThrowsMessage<std::invalid_argument>(StrEq(c.message)));
  }
  // One entry in each of the per-layer vectors with a head kernel of 1 is the smallest input that
  // passes every check.
  EXPECT_NO_THROW(make(1, {3}, {1}, one_activation, one_mode, one_activation));
}

}  // namespace
