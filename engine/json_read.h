#pragma once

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

// Integers convert as the JSON library converts them (booleans and truncated
// floats included), but a value outside the int range is refused with
// "<model>: "<key>" is out of range" instead of wrapping or overflowing.
int read_int_in_range(const nlohmann::json& value, const char* model, const char* key);

}  // namespace amp
