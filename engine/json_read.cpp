/*
 * Reads JSON numbers as int without the library's wrap-around. int_in_range checks the value
 * against the int range by its JSON number kind and only then lets the library convert.
 * read_int_in_range turns a refused value into a runtime_error naming the place and key, and
 * read_int_in_range_or adds a member lookup with a fallback.
 */
#include "engine/json_read.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace amp {

std::optional<int> int_in_range(const nlohmann::json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Truncation toward zero keeps (INT_MIN - 1, INT_MAX + 1) in range; NaN
    // fails both comparisons.
    if (!(number > static_cast<double>(INT_MIN) - 1.0 && number < static_cast<double>(INT_MAX) + 1.0))
      return std::nullopt;
  } else if (value.is_number_unsigned()) {
    // Unsigned values are compared as uint64 so that one above INT64_MAX cannot turn negative
    // before the test; 3000000000 is refused here.
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
  } else if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number < INT_MIN || number > INT_MAX) return std::nullopt;
  }
  return value.get<int>();  // booleans convert; other types throw type_error 302
}

int read_int_in_range(const nlohmann::json& value, const std::string& where, const std::string& key) {
  const std::optional<int> number = int_in_range(value);
  if (!number) throw std::runtime_error(where + ": \"" + key + "\" is out of range");
  return *number;
}

int read_int_in_range_or(const nlohmann::json& object, const char* key, int fallback, const std::string& where) {
  if (!object.is_object()) return object.value(key, fallback);  // the library's type_error 306
  const auto found = object.find(key);
  // A member that is present is never replaced by the fallback: a null member throws type_error
  // 302, and an out-of-range one throws the runtime_error.
  return found == object.end() ? fallback : read_int_in_range(*found, where, key);
}

void throw_not_a_number(const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                           &value);
}

}  // namespace amp
