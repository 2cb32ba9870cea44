#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace amp {

// One read position over a model's flat weight list that also knows the end of
// the list. Every architecture reads its weights front to back through one
// cursor; a read past the end throws the text the owning model chose.
class WeightCursor {
 public:
  WeightCursor(const std::vector<float>& weights, std::string exhausted_message)
      : position_(weights.data()),
        end_(weights.data() + weights.size()),
        exhausted_message_(std::move(exhausted_message)) {}

  float next() {
    if (position_ == end_) throw std::runtime_error(exhausted_message_);
    return *position_++;
  }

  bool at_end() const { return position_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - position_); }
  std::size_t consumed_from(const std::vector<float>& weights) const {
    return static_cast<std::size_t>(position_ - weights.data());
  }
  const std::string& exhausted_message() const { return exhausted_message_; }

 private:
  const float* position_;
  const float* end_;
  std::string exhausted_message_;
};

}  // namespace amp
