// The nesting depth of a JSON value, found without recursion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/nesting_limits.h"

namespace {

using nlohmann::json;

// Parses levels opening brackets followed by the same number of closing ones, giving arrays nested
// levels deep. For example, 3 gives "[[[]]]".
json nested_arrays(std::size_t levels) { return json::parse(std::string(levels, '[') + std::string(levels, ']')); }

struct DepthCase {
  const char* name;
  std::function<json()> make;
  std::size_t depth;
};

class JsonNestingDepth : public ::testing::TestWithParam<DepthCase> {};

// The second argument, 1000, is the depth at which the walk stops. Scalars count 0 and each array
// or object adds one. In {"a":1,"b":[2,{"c":[[]]}]} the path object, array, object, array, array
// gives 5.
TEST_P(JsonNestingDepth, CountsArraysAndObjects) {
  EXPECT_EQ(amp::json_nesting_depth(GetParam().make(), 1000), GetParam().depth);
}

// The depth must not depend on where the deepest branch sits: the cases put it last (5) and first
// (4).
INSTANTIATE_TEST_SUITE_P(
    Table, JsonNestingDepth,
    ::testing::Values(DepthCase{"number", [] { return json(3.5); }, 0}, DepthCase{"null", [] { return json(); }, 0},
                      DepthCase{"empty_array", [] { return json::array(); }, 1},
                      DepthCase{"empty_object", [] { return json::object(); }, 1},
                      DepthCase{"long_flat_list", [] { return json(std::vector<float>(100000, 1.0f)); }, 1},
                      DepthCase{"deepest_branch_last", [] { return json::parse(R"({"a":1,"b":[2,{"c":[[]]}]})"); }, 5},
                      DepthCase{"deepest_branch_first", [] { return json::parse(R"([[[[]]],{"x":{}},3])"); }, 4},
                      DepthCase{"exactly_the_stop", [] { return nested_arrays(1000); }, 1000},
                      // Past the stop the walk gives up at once and answers stop + 1.
                      DepthCase{"far_past_the_stop", [] { return nested_arrays(50000); }, 1001}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
