// The audio thread must never allocate. This executable replaces malloc with a
// counting wrapper (Eigen and operator new both end in malloc) and checks that
// WaveNet::process allocates nothing, also for blocks longer than the maximum.
// The sanitizers bring their own allocator, so the check is built without them.

#include <gtest/gtest.h>

#include <random>

#include "engine/wavenet/wavenet_config.h"
#include "reference_wavenet.h"
#include "test_support.h"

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

using namespace wavenet_test;

TEST(WaveNetRealTime, ProcessAllocatesNothing) {
#ifndef HOLLOWMERE_COUNT_MALLOC
  GTEST_SKIP() << "allocation counting needs the plain glibc allocator";
#else
  std::mt19937 rng(3);
  GeneratorOptions o;
  o.arrays = 2, o.condition = 1, o.head = 1, o.all_films = true, o.gating = 1, o.in_channels = 1;
  const auto description = random_model(rng, o);
  const auto weights = wavenet_reference::random_weights(rng, wavenet_reference::weight_count(description), 0.5f);
  auto model = build(wavenet_reference::to_document(description, weights));
  model->set_max_buffer_size(2048);

  std::vector<double> input(5000, 0.25), output(5000 * 4, 0.0);
  std::vector<double*> in{input.data()};
  std::vector<double*> out;
  for (int c = 0; c < model->get_out_channels(); ++c) out.push_back(output.data() + c * 5000);
  model->process(in.data(), out.data(), 2048);

  allocations = 0;
  counting = true;
  for (int n : {2048, 17, 1, 0, 5000})  // 5000: longer than the maximum
    model->process(in.data(), out.data(), n);
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
#endif
}

}  // namespace
