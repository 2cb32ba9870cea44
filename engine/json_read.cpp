#include "engine/json_read.h"

namespace amp {

void throw_not_a_number(const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

}  // namespace amp
