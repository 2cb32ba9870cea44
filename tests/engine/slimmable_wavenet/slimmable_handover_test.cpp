#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/wavenet/slimmable_slicing.h"
#include "engine/wavenet/slimmable_wavenet.h"
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_model.h"
#include "tests/engine/slimmable_wavenet/slimmable_fixtures.h"

namespace {

using amp::slimmable_wavenet::SlimmableWavenet;
using namespace slim_fixtures;

constexpr int kFrames = 32;

std::unique_ptr<SlimmableWavenet> build_deep() {
  auto model = amp::slimmable_wavenet::create_slimmable_wavenet_config(deep_config(), 48000.0)
                   ->create(valued_weights(all_indices(deep_weight_count)), 48000.0);
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.release());
  return std::unique_ptr<SlimmableWavenet>(slim);
}

std::unique_ptr<amp::DSP> fresh_model(const std::vector<int>& channels) {
  const auto arrays = amp::wavenet::parse_wavenet_config(deep_config(), 48000.0).layer_arrays;
  const auto full = valued_weights(all_indices(deep_weight_count));
  if (channels[0] == arrays[0].channels)
    return std::make_unique<amp::wavenet::WaveNet>(1, arrays, 0.5f, false, std::nullopt, full, nullptr, 48000.0);
  return std::make_unique<amp::wavenet::WaveNet>(
      1, amp::slimmable_wavenet::slice_layer_array_params(arrays, channels), 0.5f, false, std::nullopt,
      amp::slimmable_wavenet::slice_weights(arrays, full, channels), nullptr, 48000.0);
}

// A control thread changes the size while the audio thread runs blocks. The
// audio thread notes after every block which size ran; afterwards every run
// of blocks after an installation must equal a freshly built, prewarmed model
// of that size fed the same blocks.
TEST(SlimmableHandover, SizeChangesWhileTheAudioThreadRuns) {
  auto model = build_deep();
  model->reset(48000.0, kFrames);

  constexpr int kBlocks = 600;
  std::vector<std::vector<int>> ran(kBlocks);
  std::vector<double> output(static_cast<std::size_t>(kBlocks) * kFrames);
  std::atomic<int> blocks_done{0};
  std::atomic<bool> audio_finished{false};

  std::thread audio([&] {
    std::vector<double> buffer(kFrames);
    for (int b = 0; b < kBlocks; ++b) {
      for (int t = 0; t < kFrames; ++t)
        buffer[static_cast<std::size_t>(t)] = signal_at(static_cast<long>(b) * kFrames + t);
      double* pointer = buffer.data();
      model->process(&pointer, &pointer, kFrames);
      ran[static_cast<std::size_t>(b)] = model->get_active_channels();  // same thread as process
      std::copy(buffer.begin(), buffer.end(), output.begin() + static_cast<long>(b) * kFrames);
      blocks_done.store(b + 1, std::memory_order_release);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    audio_finished.store(true, std::memory_order_release);
  });

  const double values[] = {0.0, 0.5, 1.0, 0.1, 0.9, 0.4, 0.0, 0.0, 1.0, 0.6, 0.2};
  std::size_t next = 0;
  while (!audio_finished.load(std::memory_order_acquire)) {
    model->set_slim_value(values[next % std::size(values)]);
    ++next;
    const int seen = blocks_done.load(std::memory_order_acquire);
    // Give the audio thread a few blocks, sometimes none, between changes.
    while (!audio_finished.load(std::memory_order_acquire) &&
           blocks_done.load(std::memory_order_acquire) < seen + static_cast<int>(next % 4))
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  audio.join();

  int installs = 0;
  int start = 0;
  while (start < kBlocks) {
    int end = start + 1;
    while (end < kBlocks && ran[static_cast<std::size_t>(end)] == ran[static_cast<std::size_t>(start)]) ++end;
    if (start > 0) {  // blocks before the first change ran the model built at construction
      ++installs;
      auto fresh = fresh_model(ran[static_cast<std::size_t>(start)]);
      fresh->reset(48000.0, kFrames);
      const auto want = run_blocks(*fresh, static_cast<long>(start) * kFrames, end - start, kFrames);
      for (int i = 0; i < (end - start) * kFrames; ++i) {
        ASSERT_NEAR(output[static_cast<std::size_t>(start * kFrames + i)], want[static_cast<std::size_t>(i)], 1e-6)
            << "run from block " << start << ", frame " << i;
      }
    }
    start = end;
  }
  EXPECT_GT(installs, 3);
}

// Only one control thread and one audio thread touch the model; the control
// thread's withdrawals and replacements never reach a model that the audio
// thread is running, and the last requested size is the one that runs.
TEST(SlimmableHandover, LastRequestWinsAfterARaceOfChanges) {
  auto model = build_deep();
  model->reset(48000.0, kFrames);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<double> buffer(kFrames, 0.1);
    while (!stop.load(std::memory_order_acquire)) {
      double* pointer = buffer.data();
      model->process(&pointer, &pointer, kFrames);
    }
  });
  for (int i = 0; i < 200; ++i) model->set_slim_value((i % 3) / 2.0);
  model->set_slim_value(0.4);  // list [1, 2, 4]: 2 channels
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.store(true, std::memory_order_release);
  audio.join();
  std::vector<double> buffer(kFrames, 0.1);
  double* pointer = buffer.data();
  model->process(&pointer, &pointer, kFrames);
  EXPECT_EQ(model->get_active_channels(), (std::vector<int>{2}));
  EXPECT_EQ(model->get_pending_model(), nullptr);
}

}  // namespace
