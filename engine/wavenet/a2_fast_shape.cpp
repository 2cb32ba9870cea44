/*
 * Decides whether a JSON model configuration has exactly the fixed shape that the fast WaveNet
 * handles, and if so reports its channel count. matches_a2_shape walks the top-level object and
 * its single layer array, probing each key through small readers that treat a missing key as
 * absent or as its default. A mismatch returns false, though the JSON library's own conversions
 * can still throw on wrongly typed values. Kernel sizes and dilations must equal the fixed tables,
 * every activation must be LeakyReLU at the fixed slope, and each optional feature (gating, FiLM,
 * secondary activation, head1x1, slimmable) must be off.
 */
#include "engine/wavenet/a2_fast_shape.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "engine/json_read.h"

namespace amp::wavenet::a2_fast {
namespace {

using json = nlohmann::json;

// Never equal to any count the test accepts.
constexpr int kUnrepresentable = std::numeric_limits<int>::min();

// Returns nullptr for a non-object as well as for a missing key, so callers can probe any JSON
// value without checking its type first.
const json* find_key(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool absent_or_null(const json& object, const char* key) {
  const json* value = find_key(object, key);
  return value == nullptr || value->is_null();
}

// An int read with a default, converted as the JSON library converts (floats
// truncated, booleans as 0 or 1; other types throw its type error, and a
// non-object throws "cannot use value() with ..."). A number outside the int
// range (4294967299 would wrap to 3) reads as a value no check accepts, so the
// document goes to the general parser, which refuses it by name.
int read_int(const json& object, const char* key, int fallback) {
  const json* value = find_key(object, key);
  // A null result covers both cases: value then returns the fallback for a missing key and throws
  // for a non-object.
  if (value == nullptr) return object.value(key, fallback);
  return int_in_range(*value).value_or(kUnrepresentable);
}

bool read_bool(const json& object, const char* key, bool fallback) { return object.value(key, fallback); }

std::string read_string(const json& object, const char* key) { return object.value(key, std::string()); }

// The slope read as a float with default 0, within 1e-7 of 0.01 (in float). A
// double outside the float range (or NaN) cannot be that slope.
bool slope_is_fixed_slope(const json& activation) {
  if (const json* value = find_key(activation, "negative_slope"); value != nullptr && value->is_number_float()) {
    // The range test comes before the float conversion, which cannot hold such a value. Because
    // every comparison with NaN is false, the negated <= also refuses NaN; 1e39 fails too.
    if (!(std::fabs(value->get<double>()) <= static_cast<double>(std::numeric_limits<float>::max()))) return false;
  }
  const float slope = activation.value("negative_slope", 0.0f);
  // A slope written as 0.0100000001 rounds to the float 0.01 and passes, while 0.011 fails.
  return std::fabs(slope - 0.01f) <= 1e-7f;
}

// Present, an array of exactly 23 integers equal to the table.
bool matches_table(const json& layer_array, const char* key, const std::array<int, a2_layer_count>& table) {
  const json* value = find_key(layer_array, key);
  if (value == nullptr || !value->is_array() || value->size() != table.size()) return false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const json& element = (*value)[i];
    // The integer test comes first, so a float element such as 6.0 is refused whatever the
    // comparison would say.
    if (!element.is_number_integer() || element != table[i]) return false;
  }
  return true;
}

// Absent, null, or an array of 23 elements each accepted by `element_ok`.
template <typename Predicate>
bool absent_null_or_per_layer(const json& layer_array, const char* key, Predicate element_ok) {
  const json* value = find_key(layer_array, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_array() || value->size() != static_cast<std::size_t>(a2_layer_count)) return false;
  for (const json& element : *value) {
    if (!element_ok(element)) return false;
  }
  return true;
}

bool activations_match(const json& layer_array) {
  const json* value = find_key(layer_array, "activation");
  // Unlike the per-layer keys read through absent_null_or_per_layer, activation must be present,
  // with one object per layer.
  if (value == nullptr || !value->is_array() || value->size() != static_cast<std::size_t>(a2_layer_count)) return false;
  for (const json& element : *value) {
    if (!element.is_object()) return false;
    if (read_string(element, "type") != "LeakyReLU") return false;
    if (!slope_is_fixed_slope(element)) return false;
  }
  return true;
}

bool film_inactive(const json& layer_array, const char* key) {
  const json* value = find_key(layer_array, key);
  if (value == nullptr || value->is_null()) return true;
  // A boolean flag counts as inactive only when false. An object needs active to be absent or
  // false, and any other type, such as a number, refuses the shape.
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_object()) return !read_bool(*value, "active", false);
  return false;
}

bool array_head_matches(const json& layer_array) {
  const json* head = find_key(layer_array, "head");
  if (head == nullptr || !head->is_object()) return false;
  // head_dilation defaults to 1, but bias defaults to false, so a document must state bias true
  // explicitly.
  return read_int(*head, "out_channels", 0) == 1 && read_int(*head, "kernel_size", 0) == a2_head_taps &&
         read_int(*head, "head_dilation", 1) == 1 && read_bool(*head, "bias", false);
}

constexpr const char* kFilmKeys[] = {"conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                     "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                     "layer1x1_post_film",    "head1x1_post_film"};

}  // namespace

bool matches_a2_shape(const json& config, int* channels) {
  const json* layers = find_key(config, "layers");
  // Exactly one layer array is accepted; a configuration with two goes elsewhere.
  if (layers == nullptr || !layers->is_array() || layers->size() != 1) return false;
  const json& array = (*layers)[0];

  if (!absent_or_null(config, "head")) return false;
  if (!absent_or_null(config, "condition_dsp")) return false;
  const json* head_scale = find_key(config, "head_scale");
  // head_scale is required here as a number, not merely allowed.
  if (head_scale == nullptr || !head_scale->is_number()) return false;
  if (read_int(config, "in_channels", 1) != 1) return false;

  if (read_int(array, "input_size", 0) != 1) return false;
  if (read_int(array, "condition_size", 0) != 1) return false;
  const int channel_count = read_int(array, "channels", 0);
  // Two unrepresentable readings compare equal here; the channel test that follows then refuses
  // them.
  if (read_int(array, "bottleneck", 0) != channel_count) return false;
  if (channel_count != 3 && channel_count != 8) return false;

  if (!matches_table(array, "kernel_sizes", a2_kernel_sizes)) return false;
  if (!matches_table(array, "dilations", a2_dilations)) return false;
  if (!activations_match(array)) return false;
  if (!absent_null_or_per_layer(array, "gating_mode", [](const json& mode) {
        return mode.is_string() && mode.get<std::string>() == "none";
      })) {
    return false;
  }
  // gated refuses the shape only when it is literally true; absent, false or any non-boolean value
  // passes.
  if (const json* gated = find_key(array, "gated"); gated != nullptr && gated->is_boolean() && gated->get<bool>()) {
    return false;
  }
  if (!absent_null_or_per_layer(array, "secondary_activation", [](const json& value) { return value.is_null(); })) {
    return false;
  }
  // head1x1 refuses the shape only when it is an object with active true, whereas layer1x1 below
  // must be present, active and in one group.
  if (const json* head1x1 = find_key(array, "head1x1"); head1x1 != nullptr && head1x1->is_object()) {
    if (read_bool(*head1x1, "active", false)) return false;
  }
  const json* layer1x1 = find_key(array, "layer1x1");
  if (layer1x1 == nullptr || !layer1x1->is_object()) return false;
  if (!read_bool(*layer1x1, "active", false)) return false;
  if (read_int(*layer1x1, "groups", 1) != 1) return false;
  if (!array_head_matches(array)) return false;
  for (const char* key : kFilmKeys) {
    if (!film_inactive(array, key)) return false;
  }
  if (read_int(array, "groups_input", 1) != 1) return false;
  if (read_int(array, "groups_input_mixin", 1) != 1) return false;
  if (!absent_or_null(array, "slimmable")) return false;

  // channels may be null when only the test is wanted. It is written only on success and left
  // untouched whenever the function returns false.
  if (channels != nullptr) *channels = channel_count;
  return true;
}

}  // namespace amp::wavenet::a2_fast
