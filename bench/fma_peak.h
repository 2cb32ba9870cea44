// The single-precision multiply-add peak of the core a benchmark runs on,
// measured in the same process, so that every benchmark can report what
// fraction of the hardware's limit it reaches ("peak_fraction"). The widest
// fused multiply-add this processor has (AVX-512, else AVX2 with FMA, else
// SSE multiply and add) runs on many independent accumulators, so neither
// latency nor memory limits it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace bench_support {

#if defined(__x86_64__) && defined(__GNUC__)

// 24 independent accumulators: more than the FMA latency times the number of
// FMA ports, fewer than the 32 vector registers. Returns lanes x accumulators
// x iterations multiply-adds.
__attribute__((target("avx512f"))) inline double fma_loop_avx512(std::int64_t iterations, float* sink) {
  __m512 acc[24];
  for (int k = 0; k < 24; ++k) acc[k] = _mm512_set1_ps(0.001f * static_cast<float>(k));
  const __m512 a = _mm512_set1_ps(0.999999f);
  const __m512 b = _mm512_set1_ps(1e-7f);
  for (std::int64_t n = 0; n < iterations; ++n) {
#pragma GCC unroll 24
    for (int k = 0; k < 24; ++k) acc[k] = _mm512_fmadd_ps(acc[k], a, b);
  }
  __m512 total = acc[0];
  for (int k = 1; k < 24; ++k) total = _mm512_add_ps(total, acc[k]);
  // Summed through memory: GCC 12's reduction intrinsic trips its own
  // uninitialised-value warning.
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, total);
  float sum = 0.0f;
  for (float lane : lanes) sum += lane;
  *sink = sum;
  return 16.0 * 24.0 * static_cast<double>(iterations);
}

__attribute__((target("avx2,fma"))) inline double fma_loop_avx2(std::int64_t iterations, float* sink) {
  __m256 acc[12];
  for (int k = 0; k < 12; ++k) acc[k] = _mm256_set1_ps(0.001f * static_cast<float>(k));
  const __m256 a = _mm256_set1_ps(0.999999f);
  const __m256 b = _mm256_set1_ps(1e-7f);
  for (std::int64_t n = 0; n < iterations; ++n) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) acc[k] = _mm256_fmadd_ps(acc[k], a, b);
  }
  __m256 total = acc[0];
  for (int k = 1; k < 12; ++k) total = _mm256_add_ps(total, acc[k]);
  float lanes[8];
  _mm256_storeu_ps(lanes, total);
  *sink = lanes[0] + lanes[7];
  return 8.0 * 12.0 * static_cast<double>(iterations);
}

inline double fma_loop_sse(std::int64_t iterations, float* sink) {
  __m128 acc[12];
  for (int k = 0; k < 12; ++k) acc[k] = _mm_set1_ps(0.001f * static_cast<float>(k));
  const __m128 a = _mm_set1_ps(0.999999f);
  const __m128 b = _mm_set1_ps(1e-7f);
  for (std::int64_t n = 0; n < iterations; ++n) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) acc[k] = _mm_add_ps(_mm_mul_ps(acc[k], a), b);
  }
  __m128 total = acc[0];
  for (int k = 1; k < 12; ++k) total = _mm_add_ps(total, acc[k]);
  *sink = _mm_cvtss_f32(total);
  return 4.0 * 12.0 * static_cast<double>(iterations);
}

inline double fma_loop(std::int64_t iterations, float* sink) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return fma_loop_avx512(iterations, sink);
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return fma_loop_avx2(iterations, sink);
  return fma_loop_sse(iterations, sink);
}

#else

inline double fma_loop(std::int64_t iterations, float* sink) {
  float acc[8] = {};
  for (std::int64_t n = 0; n < iterations; ++n)
    for (float& a : acc) a = a * 0.999999f + 1e-7f;
  *sink = acc[0];
  return 8.0 * static_cast<double>(iterations);
}

#endif

// Multiply-adds per second of this core: the best of many short runs, so a
// moment of competing load on a shared machine (another thread on the same
// physical core, say) does not lower the figure. Each call measures a few
// runs more and keeps the best figure seen in this process.
inline double measured_fma_peak() {
  static double best = 0.0;
  static int calls = 0;
  float sink = 0.0f;
  const int runs = calls++ == 0 ? 60 : 8;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const double operations = fma_loop(500'000, &sink);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::max(best, operations / elapsed.count());
  }
  benchmark::DoNotOptimize(sink);
  return best;
}

// Counters of a benchmark that processed `seconds` of audio doing
// `multiply_adds` multiply-adds: "rtf", seconds of audio per second of the
// thread's CPU time (how many times faster than real time), and
// "peak_fraction", the multiply-adds per second over the measured peak.
inline void set_speed_counters(benchmark::State& state, double seconds, double multiply_adds) {
  const double peak = measured_fma_peak();
  state.counters["rtf"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["peak_fraction"] = benchmark::Counter(multiply_adds / peak, benchmark::Counter::kIsRate);
}

// Minimum and maximum over the repetitions beside the mean, median and
// standard deviation (the minimum time is the run least disturbed by other
// load; for a rate counter that run shows as the maximum).
inline void add_extreme_statistics(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace bench_support
