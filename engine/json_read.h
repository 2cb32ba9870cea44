#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace amp {

// nlohmann-json converts booleans to numbers silently. A model document whose
// numbers are not numbers is malformed, so these reads fail the way the
// library fails for any other non-number: type_error 302.
[[noreturn]] void throw_not_a_number(const nlohmann::json& value);

inline double read_number(const nlohmann::json& value) {
  if (!value.is_number()) throw_not_a_number(value);
  return value.get<double>();
}

inline float read_float(const nlohmann::json& value) { return static_cast<float>(read_number(value)); }

// Every integer of a model document is read through the functions below.
// They convert as the JSON library converts to int: integers, unsigned
// integers, floats truncated toward zero and booleans as 0 or 1; any other
// type (null included) fails with the library's type_error 302. The library's
// own conversion wraps an integer outside the int range ("channels":
// 4294967298 would read as 2) and leaves a float outside it undefined; here
// such a value (or NaN) is out of range.

// The value as an int, or nothing when it is a number outside the int range.
std::optional<int> int_in_range(const nlohmann::json& value);

// The value as an int; one outside the int range is refused with
// "<where>: "<key>" is out of range" (where names the model or its part).
int read_int_in_range(const nlohmann::json& value, const std::string& where, const std::string& key);

// The member `key` of `object` as above, or `fallback` when the object has no
// such member. On a value that is not an object this fails as the library's
// value() does: type_error 306.
int read_int_in_range_or(const nlohmann::json& object, const char* key, int fallback, const std::string& where);

}  // namespace amp
