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

}  // namespace amp
