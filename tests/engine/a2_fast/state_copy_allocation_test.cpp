// Copying a fast WaveNet's running state happens on the audio thread, so it
// must not allocate: not one heap call while it copies or refuses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/wavenet/a2_fast_shape.h"
#include "tests/support/a2_fixture.h"
#include "tests/support/allocation_counter.h"

namespace {

TEST(FastModelStateCopyRealTime, CopyAllocatesNothing) {
  if (!allocation_counter::available()) GTEST_SKIP() << "this platform's heap calls cannot be counted";
  // Each model is built at 48 kHz and sized to its maximum block; models of one channel count
  // differ only in that maximum.
  const auto sized_model = [](int channels, int max_block) {
    auto config = amp::wavenet::a2_fast::create_a2_fast_config(a2_test::a2_config(channels), 48000.0);
    auto model = config->create(a2_test::random_weights(channels, 3), 48000.0);
    model->set_max_buffer_size(max_block);
    return model;
  };
  for (int channels : {3, 8}) {
    auto source = sized_model(channels, 256);
    auto target = sized_model(channels, 256);
    // Its maximum of 512 differs from the source's 256, so copying into it must be refused, and
    // the refusal is counted too.
    auto other_size = sized_model(channels, 512);
    std::vector<double> block = a2_test::test_signal(250, 4);
    double* ptr = block.data();
    // Nine blocks of 250 frames, processed in place, give the source 2250 frames of running state
    // to copy.
    for (int b = 0; b < 9; ++b) source->process(&ptr, &ptr, 250);

    // The count starts from zero here, so the read below sees only the calls made while the scope
    // was open.
    allocation_counter::clear();
    bool copied = false;
    bool refused = false;
    {
      allocation_counter::Scope counting;
      copied = target->copy_state_from(*source);
      refused = !other_size->copy_state_from(*source);
    }
    // These checks run after the scope closes, so their own work is not counted.
    EXPECT_TRUE(copied);
    EXPECT_TRUE(refused);
    EXPECT_EQ(allocation_counter::read().allocations, 0) << channels << " channels";
  }
}

}  // namespace
