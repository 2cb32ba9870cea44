#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace amp {

// How deep a model document may nest, in two measures.
//
// Models within models: a container's submodels and a WaveNet's condition
// model are whole model documents, built by nested builds on the same stack,
// and every nested build also copies its document's configuration. A model
// may sit inside at most this many others. Real documents nest one or two
// levels (a condition model, a container of plain models); 32 leaves room for
// any sensible arrangement while keeping the stack of nested builds small.
inline constexpr int max_model_nesting = 32;

// JSON nesting: arrays and objects within one another, the document's own
// top-level object being level 1. Copying, printing or comparing a JSON value
// recurses once per level, so a document nested tens of thousands of levels
// deep overflows the stack before any key is looked at. The shipped profiles
// nest 6 levels; each level of model nesting adds at most 4 (a container's
// "config", "submodels", its entry and "model"), so a document nesting models
// max_model_nesting deep stays near 32 x 4 + 6 = 134. 256 lets all of those
// through, and copying 256 levels needs a few tens of kilobytes of stack even
// in a sanitizer build (well within a 1 MB thread stack).
inline constexpr std::size_t max_json_nesting = 256;

// The nesting depth of a JSON value (a number, string, boolean or null is 0;
// [] and {} are 1), found without recursion. The walk stops as soon as the
// depth passes `stop_above` and then returns stop_above + 1, so a hostile
// document costs no more than the levels up to the limit.
std::size_t json_nesting_depth(const nlohmann::json& value, std::size_t stop_above);

// Refuses a value nested deeper than max_json_nesting with a
// std::runtime_error naming `what`. It neither copies nor recurses, so it is
// safe on any parsed document and belongs before anything that does.
void check_json_nesting(const nlohmann::json& value, const char* what);

// Counts the model builds running on this thread. Each build holds one for
// its whole length; the one that would sit inside more than
// max_model_nesting others throws before its document is copied.
class ModelNestingGuard {
 public:
  ModelNestingGuard();
  ~ModelNestingGuard();
  ModelNestingGuard(const ModelNestingGuard&) = delete;
  ModelNestingGuard& operator=(const ModelNestingGuard&) = delete;
};

}  // namespace amp
