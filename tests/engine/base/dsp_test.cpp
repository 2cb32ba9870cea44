// The model base: channel checks, the pass-through process, prewarm and reset,
// metadata accessors and the input history of amp::Buffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "engine/dsp.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Records how the base drives a model, without doing any work of its own.
class RecordingModel : public amp::DSP {
 public:
  // Passes the channel counts to the base at 48000 Hz and fixes the prewarm length the base will
  // ask for.
  RecordingModel(int warm_samples, int in = 1, int out = 1) : amp::DSP(in, out, 48000.0), warm(warm_samples) {}
  int prewarm_samples() override { return warm; }
  // Logs the block size, then runs the base pass-through so outputs are still written.
  void process(double** input, double** output, int num_frames) override {
    block_sizes.push_back(num_frames);
    amp::DSP::process(input, output, num_frames);
  }
  // Also catches the sizes the base announces itself during prewarm and reset.
  void set_max_buffer_size(int size) override {
    announced.push_back(size);
    amp::DSP::set_max_buffer_size(size);
  }
  int warm;
  std::vector<int> block_sizes;
  std::vector<int> announced;
};

TEST(ModelBase, RefusesChannelCountsBelowOne) {
  struct Case {
    int in, out;
  };
  // Zero or negative counts, on either side or both, throw the same message at construction.
  for (const Case c : {Case{0, 1}, Case{1, 0}, Case{-1, 2}, Case{0, 0}}) {
    EXPECT_THAT([&] { amp::DSP dsp(c.in, c.out, 48000.0); },
                ThrowsMessage<std::runtime_error>(StrEq("Channel counts must be positive")))
        << c.in << " " << c.out;
  }
}

TEST(ModelBase, PassThroughCopiesSharedChannelsAndClearsTheRest) {
  std::vector<double> a{1, 2, 3}, b{4, 5, 6}, out0(3, 9.0), out1(3, 9.0);
  {
    // With more inputs than outputs, the extra input is ignored and out0 receives input 0.
    amp::DSP two_in_one_out(2, 1, 48000.0);
    double* in[] = {a.data(), b.data()};
    double* out[] = {out0.data()};
    two_in_one_out.process(in, out, 3);
    EXPECT_EQ(out0, a);
  }
  {
    amp::DSP one_in_two_out(1, 2, 48000.0);
    double* in[] = {b.data()};
    double* out[] = {out0.data(), out1.data()};
    // One input, two outputs: out0 gets the input and out1's earlier 9s are cleared to zero.
    one_in_two_out.process(in, out, 3);
    EXPECT_EQ(out0, b);
    EXPECT_EQ(out1, std::vector<double>(3, 0.0));
  }
  {
    amp::DSP in_place(1, 1, 48000.0);
    double* io[] = {a.data()};
    in_place.process(io, io, 3);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
  }
  {
    amp::DSP nothing(1, 1, 48000.0);
    double* in[] = {a.data()};
    double* out[] = {out1.data()};
    out1.assign(3, 7.0);
    // Zero frames writes nothing, so the 7s stay.
    nothing.process(in, out, 0);
    EXPECT_EQ(out1, std::vector<double>(3, 7.0));
  }
}

TEST(ModelBase, PrewarmAnnouncesDefaultSizeEvenWithNothingToRun) {
  // With no size set beforehand, prewarm announces 4096 even though a count of 0 runs no block.
  RecordingModel model(0);
  model.prewarm();
  EXPECT_EQ(model.announced, std::vector<int>{4096});
  EXPECT_TRUE(model.block_sizes.empty());
}

TEST(ModelBase, PrewarmRunsWholeBlocksUntilTheCountIsReached) {
  struct Case {
    int max_size, warm;
    std::vector<int> blocks;
  };
  // Blocks are always full-sized and their count rounds up: 24000 / 4096 is about 5.86, so 6
  // blocks; 513 needs 2 blocks of 512; a negative count runs none.
  const std::vector<Case> cases{
      {4096, 24000, std::vector<int>(6, 4096)}, {512, 512, {512}}, {512, 513, {512, 512}}, {64, 1, {64}}, {64, -5, {}},
  };
  for (const auto& c : cases) {
    RecordingModel model(c.warm);
    model.set_max_buffer_size(c.max_size);
    model.prewarm();
    EXPECT_EQ(model.block_sizes, c.blocks) << c.max_size << " " << c.warm;
  }
}

TEST(ModelBase, ResetStoresRateAndSizeAndPrewarmsOnlyWhenAsked) {
  for (const bool flag : {true, false}) {
    RecordingModel model(1000);
    model.set_prewarm_on_reset(flag);
    // Here 1000 prewarm samples at 512 take two blocks, which appear only when prewarm on reset is
    // set.
    model.reset(48000.0, 512);
    EXPECT_TRUE(model.get_has_host_sample_rate());
    EXPECT_EQ(model.get_host_sample_rate(), 48000.0);
    EXPECT_EQ(model.announced, std::vector<int>{512});
    EXPECT_EQ(model.block_sizes, flag ? std::vector<int>(2, 512) : std::vector<int>{});
  }
}

TEST(ModelBase, NewModelsTakeTheThreadDefaultForPrewarm) {
  // exchange sets a new default and returns the old one. Each model reads the thread default when
  // it is constructed, so later changes do not reach `off`.
  const bool saved = amp::exchange_default_prewarm_on_reset(false);
  amp::DSP off(1, 1, 48000.0);
  amp::restore_default_prewarm_on_reset(true);
  amp::DSP on(1, 1, 48000.0);
  amp::restore_default_prewarm_on_reset(saved);
  EXPECT_FALSE(off.get_prewarm_on_reset());
  EXPECT_TRUE(on.get_prewarm_on_reset());
  // Holds because the default restored from `saved` is on in this executable.
  EXPECT_TRUE(amp::get_default_prewarm_on_reset());
}

TEST(ModelBase, LoudnessAndLevels) {
  amp::DSP dsp(1, 1, -1.0);
  EXPECT_FALSE(dsp.has_loudness());
  EXPECT_THAT(
      [&] { return dsp.get_loudness(); },
      ThrowsMessage<std::runtime_error>(StrEq("Asked for loudness of a model that doesn't know how loud it is!")));
  dsp.set_loudness(-14.6);
  EXPECT_TRUE(dsp.has_loudness());
  EXPECT_EQ(dsp.get_loudness(), -14.6);  // kept in double precision

  EXPECT_FALSE(dsp.has_input_level());
  // With no input level set, the getter returns 0 instead of throwing as loudness does.
  EXPECT_EQ(dsp.get_input_level(), 0.0);
  dsp.set_input_level(-3.7);
  dsp.set_output_level(12.3);
  EXPECT_TRUE(dsp.has_input_level());
  EXPECT_TRUE(dsp.has_output_level());
  // Levels are kept in single precision.
  EXPECT_EQ(dsp.get_input_level(), static_cast<double>(-3.7f));
  EXPECT_EQ(dsp.get_output_level(), static_cast<double>(12.3f));
  // -3.7 has no exact float, so the stored level differs from the double it was set from.
  EXPECT_NE(dsp.get_input_level(), -3.7);
}

// A receptive-field model that exposes the history contract.
class HistoryModel : public amp::Buffer {
 public:
  explicit HistoryModel(int receptive_field) : amp::Buffer(1, 1, receptive_field, 48000.0) {}
  void push(const std::vector<double>& block) {
    // update_input_buffers takes a non-const double**, so the block is copied into writable
    // storage.
    std::vector<double> copy = block;
    double* in[] = {copy.data()};
    update_input_buffers(in, static_cast<int>(copy.size()));
  }
};

TEST(InputHistory, StartsWithThirtyTwoReceptiveFieldsOfZeros) {
  HistoryModel model(10);
  ASSERT_EQ(model.get_input_buffers().size(), 1u);
  EXPECT_EQ(model.get_input_buffers()[0], std::vector<float>(320, 0.0f));
  // Writing starts one receptive field in, so the first block already has a zero history before
  // it.
  EXPECT_EQ(model.get_input_buffer_offset(), 10);
  EXPECT_EQ(model.get_outputs().size(), 1u);
  EXPECT_TRUE(model.get_outputs()[0].empty());
}

TEST(InputHistory, GrowsToAPowerOfTwoAndKeepsTheOffset) {
  HistoryModel model(10);
  model.push(std::vector<double>(4, 1.0));  // minimum 138: no growth
  EXPECT_EQ(model.get_input_buffers()[0].size(), 320u);
  model.advance_input_buffer(4);
  model.push(std::vector<double>(100, 2.0));  // minimum 3210
  const auto& history = model.get_input_buffers()[0];
  // 3210 rounds up to the next power of two, 4096, and the offset 10 + 4 = 14 survives the growth.
  ASSERT_EQ(history.size(), 4096u);
  EXPECT_EQ(model.get_input_buffer_offset(), 14);
  // Earlier history is gone: only the new block is non-zero.
  for (int i = 0; i < 4096; ++i) EXPECT_EQ(history[i], (i >= 14 && i < 114) ? 2.0f : 0.0f) << i;
  EXPECT_EQ(model.get_outputs()[0], std::vector<float>(100, 0.0f));
}

TEST(InputHistory, RewindsWhenTheNextBlockWouldRunPastTheEnd) {
  HistoryModel model(10);
  double next = 1.0;
  // Blocks of 4 from offset 10 in a buffer of 320: the block that would end
  // past 320 starts at 318, after 77 blocks.
  for (int block = 0; block < 77; ++block) {
    // Consecutive values 1, 2, 3, ... let each history slot be traced back to its sample.
    std::vector<double> samples(4);
    for (auto& s : samples) s = next++;
    model.push(samples);
    model.advance_input_buffer(4);
  }
  // 10 + 77 * 4 = 318; four more samples would end at 322, past 320.
  EXPECT_EQ(model.get_input_buffer_offset(), 318);
  model.push({1000, 1001, 1002, 1003});
  const auto& history = model.get_input_buffers()[0];
  // The rewind moves the last receptive field to the front and puts the write position back at 10.
  EXPECT_EQ(model.get_input_buffer_offset(), 10);
  // Positions 0..9 hold the ten samples before the write position: 299..308.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(history[k], static_cast<float>(next - 10 + k)) << k;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(history[10 + k], 1000.0f + k);
}

TEST(InputHistory, BlockIsPrecededByItsReceptiveField) {
  // Over many blocks of varying size, the receptive field before each block
  // holds the samples that came before it. Growth (blocks 2 and 4, the first
  // blocks of 64 and 200 frames) clears the history, so checks start after
  // the last growth.
  HistoryModel model(7);
  std::vector<double> stream(5000);
  // Sample j holds j + 1, so a history slot's value names its index in the stream.
  std::iota(stream.begin(), stream.end(), 1.0);
  size_t pos = 0;
  const int sizes[] = {1, 3, 64, 5, 200, 17};
  // Stops while a full 200-frame block still fits in the stream.
  for (int i = 0; pos + 200 < stream.size(); ++i) {
    const int n = sizes[i % 6];
    model.push(std::vector<double>(stream.begin() + pos, stream.begin() + pos + n));
    const auto& history = model.get_input_buffers()[0];
    const int offset = model.get_input_buffer_offset();
    // The offset never falls below the receptive field, so reading 7 slots back stays in bounds.
    ASSERT_GE(offset, 7);
    for (int k = -7; k < n; ++k) {
      // Negative k reaches into the receptive field before the block; k from 0 reads the block
      // itself.
      const long long index = static_cast<long long>(pos) + k;
      if (i > 4) {
        ASSERT_EQ(history[offset + k], static_cast<float>(index + 1)) << "block " << i << " k " << k;
      }
    }
    model.advance_input_buffer(n);
    pos += n;
  }
}

}  // namespace
