// Random weights and signals for tests that check a model against an
// independent computation: values drawn uniformly from [-bound, bound) by a
// std::mt19937, in order, so that a seed always gives the same values.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace test_support {

template <typename T>
T uniform_value(std::mt19937& rng, T bound) {
  return std::uniform_real_distribution<T>(-bound, bound)(rng);
}

template <typename T>
std::vector<T> uniform_values(std::mt19937& rng, std::size_t count, T bound) {
  std::vector<T> values(count);
  for (T& v : values) v = uniform_value(rng, bound);
  return values;
}

// The same from a generator of their own, seeded with `seed`.
template <typename T>
std::vector<T> uniform_values(unsigned seed, std::size_t count, T bound) {
  std::mt19937 rng(seed);
  return uniform_values(rng, count, bound);
}

// A signal of `frames` samples in [-1, 1).
inline std::vector<double> uniform_signal(unsigned seed, std::size_t frames) {
  return uniform_values(seed, frames, 1.0);
}

// A signal of `channels` rows of `frames` samples in [-1, 1), row after row.
inline std::vector<std::vector<double>> uniform_rows(std::mt19937& rng, std::size_t channels, std::size_t frames) {
  std::vector<std::vector<double>> rows(channels);
  for (auto& row : rows) row = uniform_values(rng, frames, 1.0);
  return rows;
}

inline std::vector<std::vector<double>> uniform_rows(unsigned seed, std::size_t channels, std::size_t frames) {
  std::mt19937 rng(seed);
  return uniform_rows(rng, channels, frames);
}

// The signal with every sample rounded to float, so that a model computing in
// float reads exactly the values a double-precision reference reads.
inline std::vector<std::vector<double>> rounded_to_float(std::vector<std::vector<double>> rows) {
  for (auto& row : rows)
    for (double& v : row) v = static_cast<float>(v);
  return rows;
}

}  // namespace test_support
