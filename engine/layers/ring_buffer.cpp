#include "engine/layers/ring_buffer.h"

#include <algorithm>

namespace amp {

void RingBuffer::reset(int channels, int max_frames) {
  max_frames_ = std::max(0, max_frames);
  storage_.setZero(std::max(0, channels), max_frames_ + 2 * lookback_);
  write_position_ = lookback_;
}

void RingBuffer::write(const Eigen::Ref<const Eigen::MatrixXf>& block, int frames) {
  if (frames <= 0) return;
  if (needs_rewind(frames)) rewind();
  storage_.middleCols(write_position_, frames) = block.leftCols(frames);
}

RingBuffer::ConstBlock RingBuffer::read(int frames, int lookback) const {
  return static_cast<const Eigen::MatrixXf&>(storage_).middleCols(write_position_ - lookback, frames);
}

void RingBuffer::rewind() {
  if (lookback_ == 0) {
    write_position_ = 0;
    return;
  }
  // Ascending column copy: the source starts at or after the destination, so
  // even an overlap would copy correctly.
  const int source = write_position_ - lookback_;
  for (int k = 0; k < lookback_; ++k) storage_.col(k) = storage_.col(source + k);
  write_position_ = lookback_;
}

}  // namespace amp
