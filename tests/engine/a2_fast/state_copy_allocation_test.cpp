// Copying a fast WaveNet's running state happens on the audio thread, so it
// must not allocate. This file replaces malloc with a counting wrapper for the
// whole test program (operator new ends in malloc too); it counts only while
// a test asks it to. The sanitizers bring their own allocator, so the check is
// built without them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/wavenet/a2_fast_shape.h"
#include "tests/engine/a2_fast/a2_fixture.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
#define HOLLOWMERE_COUNT_MALLOC 1
#include <atomic>
extern "C" void* __libc_malloc(std::size_t size);
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace
extern "C" void* malloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#endif

namespace {

TEST(FastModelStateCopyRealTime, CopyAllocatesNothing) {
#ifndef HOLLOWMERE_COUNT_MALLOC
  GTEST_SKIP() << "allocation counting needs the plain glibc allocator";
#else
  const auto sized_model = [](int channels, int max_block) {
    auto config = amp::wavenet::a2_fast::create_a2_fast_config(a2_test::a2_config(channels), 48000.0);
    auto model = config->create(a2_test::random_weights(channels, 3), 48000.0);
    model->set_max_buffer_size(max_block);
    return model;
  };
  for (int channels : {3, 8}) {
    auto source = sized_model(channels, 256);
    auto target = sized_model(channels, 256);
    auto other_size = sized_model(channels, 512);
    std::vector<double> block = a2_test::test_signal(250, 4);
    double* ptr = block.data();
    for (int b = 0; b < 9; ++b) source->process(&ptr, &ptr, 250);

    allocations = 0;
    counting = true;
    const bool copied = target->copy_state_from(*source);
    const bool refused = !other_size->copy_state_from(*source);
    counting = false;
    EXPECT_TRUE(copied);
    EXPECT_TRUE(refused);
    EXPECT_EQ(allocations.load(), 0) << channels << " channels";
  }
#endif
}

}  // namespace
