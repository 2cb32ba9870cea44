#include "engine/wavenet/a2_fast_kernel_set.h"

#include <atomic>

namespace amp::wavenet::a2_fast {
namespace {

// -1: no choice made by a test; otherwise the KernelSet value.
std::atomic<int> chosen_for_testing{-1};

// The processor's (and operating system's) support, as the compiler's
// run-time check reports it.
KernelSet detect_widest() {
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx2 && __builtin_cpu_supports("avx512f") && avx512_layer_kernel(3, 6) != nullptr) return KernelSet::avx512;
  if (avx2 && avx2_layer_kernel(3, 6) != nullptr) return KernelSet::avx2_fma;
#endif
  return KernelSet::baseline;
}

}  // namespace

KernelSet widest_kernel_set() {
  static const KernelSet widest = detect_widest();
  return widest;
}

KernelSet chosen_kernel_set() {
  const int chosen = chosen_for_testing.load(std::memory_order_relaxed);
  const KernelSet widest = widest_kernel_set();
  if (chosen >= 0 && chosen < static_cast<int>(widest)) return static_cast<KernelSet>(chosen);
  return widest;
}

void choose_kernel_set_for_testing(std::optional<KernelSet> set) {
  chosen_for_testing.store(set ? static_cast<int>(*set) : -1, std::memory_order_relaxed);
}

}  // namespace amp::wavenet::a2_fast
