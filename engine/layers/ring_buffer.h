#pragma once

#include <Eigen/Dense>

namespace amp {

// Input history of a causal convolution. Blocks are written at the write
// position; reads reach up to `lookback` columns behind it. Storage holds
// max_frames + 2 x lookback columns so that the lookback columns copied to the
// front at a rewind never overlap their destination, and the history never
// has to be shifted block by block.
class RingBuffer {
 public:
  using ConstBlock = Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;

  // Sizes the storage for blocks of up to max_frames columns and clears it;
  // the lookback must be set first.
  void reset(int channels, int max_frames);

  // Stores the first `frames` columns of block at the write position
  // (rewinding first when they would not fit); the position does not move.
  void write(const Eigen::Ref<const Eigen::MatrixXf>& block, int frames);

  // `frames` columns starting `lookback` columns before the write position.
  ConstBlock read(int frames, int lookback) const;

  void advance(int frames) { write_position_ += frames; }
  bool needs_rewind(int frames) const { return write_position_ + frames > capacity(); }
  void rewind();

  void set_lookback(int lookback) { lookback_ = lookback; }
  int get_lookback() const { return lookback_; }
  int get_max_frames() const { return max_frames_; }
  int get_write_position() const { return write_position_; }
  int capacity() const { return static_cast<int>(storage_.cols()); }
  int channels() const { return static_cast<int>(storage_.rows()); }
  const Eigen::MatrixXf& storage() const { return storage_; }

 private:
  Eigen::MatrixXf storage_;
  int write_position_ = 0;
  int lookback_ = 0;
  int max_frames_ = 0;
};

}  // namespace amp
