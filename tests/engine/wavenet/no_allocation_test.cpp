// The audio thread must never allocate: WaveNet::process makes not one heap
// call, also for blocks longer than the maximum.

#include <gtest/gtest.h>

#include <random>

#include "engine/wavenet/wavenet_config.h"
#include "reference_wavenet.h"
#include "wavenet_fixture.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace wavenet_test;

TEST(WaveNetRealTime, ProcessAllocatesNothing) {
  // Platforms where heap calls cannot be counted skip the test rather than report a false pass.
  if (!allocation_counter::available()) GTEST_SKIP() << "this platform's heap calls cannot be counted";
  std::mt19937 rng(3);
  GeneratorOptions o;
  o.arrays = 2, o.condition = 1, o.head = 1, o.all_films = true, o.gating = 1, o.in_channels = 1;
  const auto description = random_model(rng, o);
  const auto weights = uniform_values(rng, wavenet_reference::weight_count(description), 0.5f);
  auto model = build(wavenet_reference::to_document(description, weights));
  model->set_max_buffer_size(2048);

  // output has room for four channels of 5000 frames; each channel pointer is placed at a
  // 5000-frame offset.
  std::vector<double> input(5000, 0.25), output(5000 * 4, 0.0);
  std::vector<double*> in{input.data()};
  std::vector<double*> out;
  for (int c = 0; c < model->get_out_channels(); ++c) out.push_back(output.data() + c * 5000);
  // One full-size call before counting starts, so only steady-state calls are measured.
  model->process(in.data(), out.data(), 2048);

  // Resets the counters so only calls made inside the Scope are measured.
  allocation_counter::clear();
  {
    allocation_counter::Scope counting;
    // Covers the configured maximum, short blocks, a single frame and an empty block.
    for (int n : {2048, 17, 1, 0, 5000})  // 5000: longer than the maximum
      model->process(in.data(), out.data(), n);
  }
  EXPECT_EQ(allocation_counter::read().allocations, 0);
}

}  // namespace
