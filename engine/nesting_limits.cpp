#include "engine/nesting_limits.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace amp {

namespace {

// Builds of model documents running on this thread, the current one included.
thread_local int model_builds_running = 0;

}  // namespace

std::size_t json_nesting_depth(const nlohmann::json& value, std::size_t stop_above) {
  if (!value.is_structured()) return 0;
  // Depth-first over the arrays and objects only; scalars add no level, so a
  // long weight list is looked at once and never stacked.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
  std::size_t deepest = 0;
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) {
      deepest = depth;
      if (deepest > stop_above) return stop_above + 1;
    }
    for (const nlohmann::json& child : *node)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

void check_json_nesting(const nlohmann::json& value, const char* what) {
  if (json_nesting_depth(value, max_json_nesting) > max_json_nesting)
    throw std::runtime_error(std::string(what) + " is nested more than " + std::to_string(max_json_nesting) +
                             " levels deep");
}

ModelNestingGuard::ModelNestingGuard() {
  // model_builds_running counts the builds that enclose this one.
  if (model_builds_running > max_model_nesting)
    throw std::runtime_error("Model documents nested more than " + std::to_string(max_model_nesting) +
                             " deep (containers and condition models inside one another)");
  ++model_builds_running;
}

ModelNestingGuard::~ModelNestingGuard() { --model_builds_running; }

}  // namespace amp
