// Every integer key of a WaveNet configuration is range-checked: a value
// outside the int range is refused by name instead of wrapping (4294967298
// would read as 2) or, for a float, converting with undefined behaviour. The
// forms the format accepts (floats truncated, booleans) stay accepted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/wavenet/wavenet_config.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using nlohmann::json;
namespace wn = amp::wavenet;

// A configuration that holds every integer key of the format at once (with
// the layer-array "head" object; the legacy keys and the single kernel_size
// have their own configuration below).
json every_key_config() {
  // Besides the basic sizes, the array holds groups, the layer1x1, head, head1x1 and conv_pre_film
  // objects and both integer lists, so every non-legacy integer key has a path in integer_keys.
  const json array = {{"input_size", 1},
                      {"condition_size", 1},
                      {"channels", 2},
                      {"bottleneck", 2},
                      {"groups_input", 1},
                      {"groups_input_mixin", 1},
                      {"layer1x1", {{"active", true}, {"groups", 1}}},
                      {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"head_dilation", 1}, {"bias", false}}},
                      {"kernel_sizes", {3, 3}},
                      {"dilations", {1, 2}},
                      {"activation", "Tanh"},
                      {"head1x1", {{"active", false}, {"out_channels", 2}, {"groups", 1}}},
                      {"conv_pre_film", {{"active", false}, {"groups", 1}}}};
  // Top-level in_channels and the post-stack "head" object add the WaveNet-level integer keys.
  return {{"layers", {array}},
          {"head_scale", 1.0},
          {"in_channels", 1},
          {"head",
           {{"in_channels", 1}, {"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}}}};
}

json legacy_config() {
  // Holds the keys every_key_config lacks: head_size and a single kernel_size.
  const json array = {{"input_size", 1},    {"condition_size", 1}, {"channels", 2},    {"head_size", 1},
                      {"head_bias", false}, {"dilations", {1, 2}}, {"kernel_size", 3}, {"activation", "Tanh"}};
  return {{"layers", {array}}, {"head_scale", 1.0}};
}

// One row per integer key: where it sits in which fixture, and the exact message its refusal must
// carry.
struct IntegerKey {
  const char* name;
  bool legacy;          // in legacy_config() rather than every_key_config()
  const char* pointer;  // where the key's value is
  const char* message;  // the refusal of a value outside the int range
};

// For list keys the pointer hits one element (/kernel_sizes/1, /dilations/1), yet the message
// names the whole list.
const IntegerKey integer_keys[] = {
    {"input_size", false, "/layers/0/input_size", "Layer array 0: \"input_size\" is out of range"},
    {"condition_size", false, "/layers/0/condition_size", "Layer array 0: \"condition_size\" is out of range"},
    {"channels", false, "/layers/0/channels", "Layer array 0: \"channels\" is out of range"},
    {"bottleneck", false, "/layers/0/bottleneck", "Layer array 0: \"bottleneck\" is out of range"},
    {"groups_input", false, "/layers/0/groups_input", "Layer array 0: \"groups_input\" is out of range"},
    {"groups_input_mixin", false, "/layers/0/groups_input_mixin",
     "Layer array 0: \"groups_input_mixin\" is out of range"},
    {"layer1x1_groups", false, "/layers/0/layer1x1/groups", "Layer array 0: \"layer1x1.groups\" is out of range"},
    {"head_out_channels", false, "/layers/0/head/out_channels", "Layer array 0: \"head.out_channels\" is out of range"},
    {"head_kernel_size", false, "/layers/0/head/kernel_size", "Layer array 0: \"head.kernel_size\" is out of range"},
    {"head_head_dilation", false, "/layers/0/head/head_dilation",
     "Layer array 0: \"head.head_dilation\" is out of range"},
    {"kernel_sizes_element", false, "/layers/0/kernel_sizes/1", "Layer array 0: \"kernel_sizes\" is out of range"},
    {"dilations_element", false, "/layers/0/dilations/1", "Layer array 0: \"dilations\" is out of range"},
    {"head1x1_out_channels", false, "/layers/0/head1x1/out_channels",
     "Layer array 0: \"head1x1.out_channels\" is out of range"},
    {"head1x1_groups", false, "/layers/0/head1x1/groups", "Layer array 0: \"head1x1.groups\" is out of range"},
    {"film_groups", false, "/layers/0/conv_pre_film/groups", "Layer array 0: \"conv_pre_film.groups\" is out of range"},
    {"in_channels", false, "/in_channels", "WaveNet: \"in_channels\" is out of range"},
    {"post_stack_head_in_channels", false, "/head/in_channels", "WaveNet: \"head.in_channels\" is out of range"},
    {"post_stack_head_channels", false, "/head/channels", "WaveNet: \"head.channels\" is out of range"},
    {"post_stack_head_out_channels", false, "/head/out_channels", "WaveNet: \"head.out_channels\" is out of range"},
    {"post_stack_head_kernel_sizes_element", false, "/head/kernel_sizes/0",
     "WaveNet: \"head.kernel_sizes\" is out of range"},
    {"legacy_head_size", true, "/layers/0/head_size", "Layer array 0: \"head_size\" is out of range"},
    {"single_kernel_size", true, "/layers/0/kernel_size", "Layer array 0: \"kernel_size\" is out of range"},
};

// name is used in the generated test name; value is written over the key.
struct OutOfRange {
  const char* name;
  json value;
};

// Each wraps to a small value under a plain conversion, or is a float the
// conversion cannot represent.
const OutOfRange out_of_range_values[] = {
    {"two_to_the_32_plus_2", json(std::uint64_t{4294967298})},
    {"minus_two_to_the_32_plus_1", json(std::int64_t{-4294967295})},
    {"int_max_plus_1", json(std::uint64_t{2147483648})},
    {"int_min_minus_1", json(std::int64_t{-2147483649})},
    {"float_1e30", json(1e30)},
    {"float_minus_1e30", json(-1e30)},
    {"float_int_max_plus_1", json(2147483648.0)},
    {"float_nan", json(std::numeric_limits<double>::quiet_NaN())},
};

// Combine runs every key against every value: 22 keys × 8 values, 176 cases.
class WaveNetIntegerKey : public ::testing::TestWithParam<std::tuple<IntegerKey, OutOfRange>> {};

TEST_P(WaveNetIntegerKey, OutsideTheIntRangeIsRefusedByName) {
  const auto& [key, value] = GetParam();
  json config = key.legacy ? legacy_config() : every_key_config();
  // The untouched fixture must parse, so the refusal below can only come from the replaced value.
  ASSERT_NO_THROW(wn::parse_wavenet_config(config, 48000.0));  // the fixture itself is accepted
  // The JSON pointer assignment replaces the value at that path, whether it is an object member or
  // a list element.
  config[json::json_pointer(key.pointer)] = value.value;
  // A plain message argument is matched for equality, so the whole text must agree.
  EXPECT_THAT([&] { return wn::parse_wavenet_config(config, 48000.0); }, ThrowsMessage<std::runtime_error>(key.message))
      << value.name << " at " << key.pointer;
}

INSTANTIATE_TEST_SUITE_P(Table, WaveNetIntegerKey,
                         ::testing::Combine(::testing::ValuesIn(integer_keys),
                                            ::testing::ValuesIn(out_of_range_values)),
                         [](const auto& info) {
                           // Test names join key and value, e.g. channels_float_nan; both parts
                           // use only letters, digits and underscores, as test names require.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(WaveNetIntegerKey, TheFormsTheFormatAcceptsStayAccepted) {
  // Floats are truncated toward zero and booleans read as 0 or 1, as the
  // JSON library converts them; the limits of the int range themselves fit.
  json config = every_key_config();
  // 2.9 truncates toward zero to 2.
  config["layers"][0]["channels"] = 2.9;
  config["layers"][0]["bottleneck"] = 2.0;
  // true reads as 1.
  config["layers"][0]["groups_input"] = true;
  // -0.9 truncates toward zero to 0, not to -1.
  config["layers"][0]["head"]["head_dilation"] = -0.9;
  // 2147483647.9 truncates to INT_MAX, which still fits, so it is not refused as out of range.
  config["layers"][0]["dilations"] = {1.5, 2147483647.9};
  // An unsigned 64-bit 3 is in range and reads as 3.
  config["layers"][0]["kernel_sizes"] = {3, std::uint64_t{3}};
  const wn::WaveNetConfig parsed = wn::parse_wavenet_config(config, 48000.0);
  const wn::LayerArrayParams& p = parsed.layer_arrays.at(0);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.bottleneck, 2);
  EXPECT_EQ(p.groups_input, 1);
  EXPECT_EQ(p.head_dilation, 0);
  EXPECT_EQ(p.dilations, (std::vector<int>{1, 2147483647}));
  EXPECT_EQ(p.kernel_sizes, (std::vector<int>{3, 3}));
}

TEST(WaveNetIntegerKey, OtherTypesKeepTheLibrarysTypeError) {
  json config = every_key_config();
  // A string is neither a number nor a boolean, so the JSON library's own type_error is thrown,
  // not the out-of-range message.
  config["layers"][0]["channels"] = "2";
  EXPECT_THROW(wn::parse_wavenet_config(config, 48000.0), json::type_error);
  config = legacy_config();
  // A number where a list is expected also keeps the library's exact type_error 302 text.
  config["layers"][0]["dilations"] = 2;
  EXPECT_THAT(
      [&] { return wn::parse_wavenet_config(config, 48000.0); },
      ThrowsMessage<json::type_error>(StrEq("[json.exception.type_error.302] type must be array, but is number")));
}

}  // namespace
