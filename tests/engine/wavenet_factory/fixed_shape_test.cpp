// The fixed-shape test: which WaveNet configurations take the fast path, which
// go to the general WaveNet and which raise the JSON library's type error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wavenet/a2_fast_shape.h"
#include "tests/support/a2_fixture.h"

namespace {

using testing::AllOf;
using testing::Field;
using testing::HasSubstr;
using testing::Property;
using testing::Throws;

using json = nlohmann::json;

// Fast3 and Fast8 mean matches_a2_shape returns true and writes 3 or 8 channels. General means it
// returns false. TypeError means it throws json::type_error. In the last two the channel
// out-parameter must stay unwritten.
enum class Outcome { Fast3, Fast8, General, TypeError };

// One variation of the base A2 config. The name becomes the test's name, channels is passed to
// a2_config, change edits the parsed document, and expected is what matches_a2_shape must do with
// the result.
struct ShapeCase {
  const char* name;
  int channels;
  // Receives both the whole config and config["layers"][0], so a case can edit top-level keys or
  // the first layer array's keys. Each lambda ignores the argument it does not need.
  std::function<void(json& config, json& array)> change;
  Outcome expected;
};

// Prints only the name, so gtest shows a readable case label instead of dumping the struct's
// bytes, which include a std::function.
std::ostream& operator<<(std::ostream& os, const ShapeCase& c) { return os << c.name; }

// Builds an array of 23 copies of value, one entry per layer. The cases treat 23 as the required
// length: secondary_all_null (23 nulls) is Fast3, while secondary_22_null, activation_22 and
// gating_22 (22 entries) are General.
json per_layer(const json& value) { return json(std::vector<json>(23, value)); }

class FixedShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FixedShapeTest, Decides) {
  // GetParam returns a reference into the suite's stored parameters, so the change lambda is
  // shared across runs and must not keep state between calls.
  const ShapeCase& c = GetParam();
  // Documents arrive as text, whose non-negative integers parse as unsigned.
  json config = json::parse(a2_test::a2_config(c.channels, 0.5).dump());
  // The change runs after the parse, so numbers it stores keep their C++ type: signed integers or
  // doubles, while untouched numbers are unsigned. The layer reference is taken before change runs
  // and points into the "layers" array. That is why cases that replace or grow that array
  // (layers_empty, layers_not_array, two_layer_arrays) use only the config argument.
  c.change(config, config["layers"][0]);
  // -1 is a sentinel. Any other value after the call shows that matches_a2_shape wrote the
  // out-parameter.
  int channels = -1;
  // Every Outcome has its own branch, so a new enumerator needs a case here or the test checks
  // nothing for it.
  switch (c.expected) {
    case Outcome::Fast3:
    case Outcome::Fast8:
      EXPECT_TRUE(amp::wavenet::a2_fast::matches_a2_shape(config, &channels));
      // The reported count must match the expectation even when channels was stored as a double.
      // For example, channels_float_passes sets 3.0 and channels_truncated_float sets 3.9, and
      // both must report 3. The 3.9 case also sets bottleneck to 3, since bottleneck_differs shows
      // a mismatched bottleneck falls back to General.
      EXPECT_EQ(channels, c.expected == Outcome::Fast3 ? 3 : 8);
      // A second call with a null out-pointer must give the same true result, so the out-parameter
      // is optional.
      EXPECT_TRUE(amp::wavenet::a2_fast::matches_a2_shape(config, nullptr));
      break;
    case Outcome::General:
      EXPECT_FALSE(amp::wavenet::a2_fast::matches_a2_shape(config, &channels));
      // A rejected shape leaves channels unwritten, so callers can rely on it only after a true
      // result.
      EXPECT_EQ(channels, -1);
      break;
    case Outcome::TypeError:
      // The config is the same object as in the first call, since matches_a2_shape takes it
      // without changing it. The EXPECT_EQ after the throw checks that the exception left channels
      // unwritten.
      EXPECT_THROW(amp::wavenet::a2_fast::matches_a2_shape(config, &channels), json::type_error);
      EXPECT_EQ(channels, -1);
      break;
  }
}

// A no-op change, used where the unmodified base config is the case itself.
void nothing(json&, json&) {}

// The name generator turns each case name into the test name, so every name must be unique and use
// only letters, digits and underscores. The FiLM cases set the rule for those keys. A missing FiLM
// key passes, and so do null, false, an object without "active", or an object with "active" false.
// A true value, a number, or "active" true falls back to General. "active" null throws.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedShapeTest,
    ::testing::Values(
        ShapeCase{"three_channels", 3, nothing, Outcome::Fast3},
        ShapeCase{"eight_channels", 8, nothing, Outcome::Fast8},
        ShapeCase{"four_channels", 4, nothing, Outcome::General},
        ShapeCase{"channels_4_only", 3, [](json&, json& a) { a["channels"] = 4; }, Outcome::General},
        ShapeCase{"channels_float_passes", 3, [](json&, json& a) { a["channels"] = 3.0; }, Outcome::Fast3},
        ShapeCase{"channels_truncated_float", 3, [](json&, json& a) { a["channels"] = 3.9; a["bottleneck"] = 3; }, Outcome::Fast3},
        ShapeCase{"bottleneck_absent", 3, [](json&, json& a) { a.erase("bottleneck"); }, Outcome::General},
        ShapeCase{"bottleneck_differs", 8, [](json&, json& a) { a["bottleneck"] = 4; }, Outcome::General},
        ShapeCase{"one_dilation_changed", 3, [](json&, json& a) { a["dilations"][15] = 12; }, Outcome::General},
        ShapeCase{"one_kernel_size_changed", 3, [](json&, json& a) { a["kernel_sizes"][14] = 6; }, Outcome::General},
        ShapeCase{"kernel_sizes_short", 3, [](json&, json& a) { a["kernel_sizes"].erase(22); }, Outcome::General},
        ShapeCase{"dilations_long", 3, [](json&, json& a) { a["dilations"].push_back(1); }, Outcome::General},
        ShapeCase{"kernel_sizes_as_floats", 3,
                  [](json&, json& a) { for (auto& k : a["kernel_sizes"]) k = k.get<double>(); }, Outcome::General},
        ShapeCase{"kernel_sizes_absent", 3, [](json&, json& a) { a.erase("kernel_sizes"); a["kernel_size"] = 6; }, Outcome::General},
        ShapeCase{"kernel_size_beside_kernel_sizes", 3, [](json&, json& a) { a["kernel_size"] = 6; }, Outcome::Fast3},
        ShapeCase{"head_scale_boolean", 3, [](json& c, json&) { c["head_scale"] = true; }, Outcome::General},
        ShapeCase{"head_scale_integer", 3, [](json& c, json&) { c["head_scale"] = 1; }, Outcome::Fast3},
        ShapeCase{"head_scale_absent", 3, [](json& c, json&) { c.erase("head_scale"); }, Outcome::General},
        ShapeCase{"activation_strings", 3, [](json&, json& a) { a["activation"] = per_layer("LeakyReLU"); }, Outcome::General},
        ShapeCase{"activation_without_slope", 3,
                  [](json&, json& a) { a["activation"] = per_layer({{"type", "LeakyReLU"}}); }, Outcome::General},
        ShapeCase{"activation_single_object", 3,
                  [](json&, json& a) { a["activation"] = {{"type", "LeakyReLU"}, {"negative_slope", 0.01}}; }, Outcome::General},
        ShapeCase{"activation_22", 3, [](json&, json& a) { a["activation"].erase(0); }, Outcome::General},
        ShapeCase{"slope_within_tolerance", 3, [](json&, json& a) { a["activation"][7]["negative_slope"] = 0.01000005; }, Outcome::Fast3},
        ShapeCase{"slope_outside_tolerance", 3, [](json&, json& a) { a["activation"][7]["negative_slope"] = 0.0101; }, Outcome::General},
        ShapeCase{"slope_huge", 3, [](json&, json& a) { a["activation"][7]["negative_slope"] = 1e300; }, Outcome::General},
        ShapeCase{"other_activation", 3, [](json&, json& a) { a["activation"][22]["type"] = "ReLU"; }, Outcome::General},
        ShapeCase{"activation_type_number", 3, [](json&, json& a) { a["activation"][3]["type"] = 5; }, Outcome::TypeError},
        ShapeCase{"activation_slope_string", 3, [](json&, json& a) { a["activation"][3]["negative_slope"] = "0.01"; }, Outcome::TypeError},
        ShapeCase{"gating_single_string", 3, [](json&, json& a) { a["gating_mode"] = "none"; }, Outcome::General},
        ShapeCase{"gating_absent", 3, [](json&, json& a) { a.erase("gating_mode"); }, Outcome::Fast3},
        ShapeCase{"gating_null", 3, [](json&, json& a) { a["gating_mode"] = nullptr; }, Outcome::Fast3},
        ShapeCase{"gating_22", 3, [](json&, json& a) { a["gating_mode"].erase(0); }, Outcome::General},
        ShapeCase{"gating_one_gated", 3, [](json&, json& a) { a["gating_mode"][4] = "gated"; }, Outcome::General},
        ShapeCase{"gated_true", 3, [](json&, json& a) { a["gated"] = true; }, Outcome::General},
        ShapeCase{"gated_one", 3, [](json&, json& a) { a["gated"] = 1; }, Outcome::Fast3},
        ShapeCase{"gated_false", 3, [](json&, json& a) { a["gated"] = false; }, Outcome::Fast3},
        ShapeCase{"secondary_all_null", 3, [](json&, json& a) { a["secondary_activation"] = per_layer(nullptr); }, Outcome::Fast3},
        ShapeCase{"secondary_22_null", 3,
                  [](json&, json& a) { a["secondary_activation"] = json(std::vector<json>(22, nullptr)); }, Outcome::General},
        ShapeCase{"secondary_one_set", 3,
                  [](json&, json& a) { a["secondary_activation"] = per_layer(nullptr); a["secondary_activation"][5] = "Sigmoid"; },
                  Outcome::General},
        ShapeCase{"head1x1_null", 3, [](json&, json& a) { a["head1x1"] = nullptr; }, Outcome::Fast3},
        ShapeCase{"head1x1_true", 3, [](json&, json& a) { a["head1x1"] = true; }, Outcome::Fast3},
        ShapeCase{"head1x1_absent", 3, [](json&, json& a) { a.erase("head1x1"); }, Outcome::Fast3},
        ShapeCase{"head1x1_active", 3, [](json&, json& a) { a["head1x1"]["active"] = true; }, Outcome::General},
        ShapeCase{"head1x1_active_string", 3, [](json&, json& a) { a["head1x1"]["active"] = "no"; }, Outcome::TypeError},
        ShapeCase{"layer1x1_absent", 3, [](json&, json& a) { a.erase("layer1x1"); }, Outcome::General},
        ShapeCase{"layer1x1_inactive", 3, [](json&, json& a) { a["layer1x1"]["active"] = false; }, Outcome::General},
        ShapeCase{"layer1x1_grouped", 3, [](json&, json& a) { a["layer1x1"]["groups"] = 3; }, Outcome::General},
        ShapeCase{"layer1x1_groups_null", 3, [](json&, json& a) { a["layer1x1"]["groups"] = nullptr; }, Outcome::TypeError},
        ShapeCase{"array_head_absent", 3, [](json&, json& a) { a.erase("head"); a["head_size"] = 1; a["head_bias"] = true; }, Outcome::General},
        ShapeCase{"array_head_kernel_15", 3, [](json&, json& a) { a["head"]["kernel_size"] = 15; }, Outcome::General},
        ShapeCase{"array_head_no_bias", 3, [](json&, json& a) { a["head"].erase("bias"); }, Outcome::General},
        ShapeCase{"array_head_dilated", 3, [](json&, json& a) { a["head"]["head_dilation"] = 2; }, Outcome::General},
        ShapeCase{"array_head_without_dilation", 3, [](json&, json& a) { a["head"].erase("head_dilation"); }, Outcome::Fast3},
        ShapeCase{"array_head_two_outputs", 3, [](json&, json& a) { a["head"]["out_channels"] = 2; }, Outcome::General},
        ShapeCase{"film_null", 3, [](json&, json& a) { a["conv_pre_film"] = nullptr; }, Outcome::Fast3},
        ShapeCase{"film_false", 3, [](json&, json& a) { a["activation_post_film"] = false; }, Outcome::Fast3},
        ShapeCase{"film_inactive_object", 3, [](json&, json& a) { a["layer1x1_post_film"] = {{"active", false}}; }, Outcome::Fast3},
        ShapeCase{"film_object_without_active", 3, [](json&, json& a) { a["head1x1_post_film"] = json::object(); }, Outcome::Fast3},
        ShapeCase{"film_true", 3, [](json&, json& a) { a["input_mixin_post_film"] = true; }, Outcome::General},
        ShapeCase{"film_number", 3, [](json&, json& a) { a["conv_post_film"] = 0; }, Outcome::General},
        ShapeCase{"film_active", 3, [](json&, json& a) { a["input_mixin_pre_film"] = {{"active", true}}; }, Outcome::General},
        ShapeCase{"film_active_null", 3, [](json&, json& a) { a["activation_pre_film"] = {{"active", nullptr}}; }, Outcome::TypeError},
        ShapeCase{"groups_input_2", 3, [](json&, json& a) { a["groups_input"] = 3; }, Outcome::General},
        ShapeCase{"groups_input_mixin_2", 3, [](json&, json& a) { a["groups_input_mixin"] = 3; }, Outcome::General},
        ShapeCase{"groups_input_absent", 3, [](json&, json& a) { a.erase("groups_input"); a.erase("groups_input_mixin"); }, Outcome::Fast3},
        ShapeCase{"slimmable_object", 3, [](json&, json& a) { a["slimmable"] = {{"method", "slice_channels_uniform"}}; }, Outcome::General},
        ShapeCase{"slimmable_null", 3, [](json&, json& a) { a["slimmable"] = nullptr; }, Outcome::Fast3},
        ShapeCase{"two_layer_arrays", 3, [](json& c, json&) { c["layers"].push_back(c["layers"][0]); }, Outcome::General},
        ShapeCase{"top_level_head", 3, [](json& c, json&) { c["head"] = json::object(); }, Outcome::General},
        ShapeCase{"top_level_head_null", 3, [](json& c, json&) { c["head"] = nullptr; }, Outcome::Fast3},
        ShapeCase{"condition_dsp", 3, [](json& c, json&) { c["condition_dsp"] = json::object(); }, Outcome::General},
        ShapeCase{"in_channels_absent", 3, [](json& c, json&) { c.erase("in_channels"); }, Outcome::Fast3},
        ShapeCase{"in_channels_two", 3, [](json& c, json&) { c["in_channels"] = 2; }, Outcome::General},
        ShapeCase{"in_channels_null", 3, [](json& c, json&) { c["in_channels"] = nullptr; }, Outcome::TypeError},
        ShapeCase{"in_channels_string", 3, [](json& c, json&) { c["in_channels"] = "1"; }, Outcome::TypeError},
        ShapeCase{"input_size_absent", 3, [](json&, json& a) { a.erase("input_size"); }, Outcome::General},
        ShapeCase{"condition_size_two", 3, [](json&, json& a) { a["condition_size"] = 2; }, Outcome::General},
        ShapeCase{"channels_string", 3, [](json&, json& a) { a["channels"] = "3"; }, Outcome::TypeError},
        ShapeCase{"channels_huge_float", 3, [](json&, json& a) { a["channels"] = 1e300; }, Outcome::General},
        ShapeCase{"layers_not_array", 3, [](json& c, json&) { c["layers"] = c["layers"][0]; }, Outcome::General},
        ShapeCase{"layers_empty", 3, [](json& c, json&) { c["layers"] = json::array(); }, Outcome::General},
        ShapeCase{"ignored_keys", 3,
                  [](json& c, json& a) { a["head_size"] = 7; a["head_bias"] = false; c["extra"] = {1, 2}; }, Outcome::Fast3}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs without the parse round trip of the parameterised test, with a2_config's default second
// argument. A layers entry that is the number 5 must raise type_error 306. nlohmann::json raises
// that id with the message "cannot use value() with ..." when value() is called on a value that is
// not an object.
TEST(FixedShapeTest, ANumberAsLayerArrayRaisesValueError) {
  json config = a2_test::a2_config(3);
  config["layers"] = json::array({5});
  // Throws accepts a callable and checks the caught exception with its inner matcher. Field reads
  // the public id member and Property calls what(), so both the error code and the message text
  // must match.
  EXPECT_THAT(
      [&] { return amp::wavenet::a2_fast::matches_a2_shape(config, nullptr); },
      Throws<json::type_error>(AllOf(Field(&json::type_error::id, 306),
                                     Property(&json::type_error::what, HasSubstr("cannot use value() with ")))));
}

// A top-level array or null is rejected with false rather than an exception. Malformed fields
// inside an object, such as "in_channels" null or "channels" "3", throw instead.
TEST(FixedShapeTest, ANonObjectConfigIsNotTheShape) {
  EXPECT_FALSE(amp::wavenet::a2_fast::matches_a2_shape(json::array(), nullptr));
  EXPECT_FALSE(amp::wavenet::a2_fast::matches_a2_shape(json(nullptr), nullptr));
}

}  // namespace
