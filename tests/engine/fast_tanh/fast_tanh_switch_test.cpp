// The fast-tanh switch is one-way for the whole process; this executable is
// the only one that throws it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/activations.h"

namespace {

using amp::activations::get_activation;
using amp::activations::parse_activation_config;

TEST(FastTanhSwitch, TanhBecomesTheFastApproximationOnce) {
  auto& registry = amp::activations::activation_registry();
  const auto exact = get_activation(parse_activation_config("Tanh"));
  ASSERT_FALSE(amp::activations::fast_tanh_enabled.load());
  ASSERT_EQ(exact, registry.at("Tanh"));

  // Many threads switch at once while others keep building: exactly one
  // switch happens, and every lookup sees either the exact or the fast object.
  const auto fast = registry.at("Fasttanh");
  std::atomic<bool> start{false};
  std::atomic<int> bad_lookups{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!start.load()) {
      }
      amp::activations::enable_fast_tanh();
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!start.load()) {
      }
      for (int i = 0; i < 2000; ++i) {
        const auto got = get_activation(parse_activation_config("Tanh"));
        if (got != exact && got != fast) ++bad_lookups;
      }
    });
  start = true;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(bad_lookups.load(), 0);
  EXPECT_TRUE(amp::activations::fast_tanh_enabled.load());
  EXPECT_EQ(registry.at("Tanh"), fast);
  EXPECT_EQ(get_activation(parse_activation_config("Tanh")), fast);

  // A second call changes nothing; objects handed out earlier keep what they got.
  amp::activations::enable_fast_tanh();
  EXPECT_EQ(registry.at("Tanh"), fast);
  EXPECT_NE(exact, fast);
  float x = 10.0f;
  exact->apply(&x, 1);
  EXPECT_FLOAT_EQ(x, std::tanh(10.0f));
  x = 10.0f;
  get_activation(parse_activation_config("Tanh"))->apply(&x, 1);
  EXPECT_FLOAT_EQ(x, amp::activations::fast_tanh(10.0f));
}

}  // namespace
