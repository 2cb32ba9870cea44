#include "engine/json_read.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace amp {

int read_int_in_range(const nlohmann::json& value, const char* model, const char* key) {
  const auto out_of_range = [model, key]() {
    return std::runtime_error(std::string(model) + ": \"" + key + "\" is out of range");
  };
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!(number > static_cast<double>(INT_MIN) - 1.0 && number < static_cast<double>(INT_MAX) + 1.0))
      throw out_of_range();
  } else if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) throw out_of_range();
  } else if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number < INT_MIN || number > INT_MAX) throw out_of_range();
  }
  return value.get<int>();
}

void throw_not_a_number(const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                           &value);
}

}  // namespace amp
