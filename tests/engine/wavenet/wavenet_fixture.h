#pragma once

#include <memory>
#include <random>
#include <vector>

#include "engine/dsp.h"
#include "reference_wavenet.h"
#include "tests/support/random_values.h"

namespace wavenet_test {

using test_support::rounded_to_float;
using test_support::uniform_rows;
using test_support::uniform_values;
using wavenet_reference::Signal;

// Builds a general WaveNet from a document through the model-building path
// (the test architecture name maps to the general parser).
std::unique_ptr<amp::DSP> build(const nlohmann::json& document);

// Runs the model over x in consecutive blocks of the given sizes (cycled).
Signal run_in_blocks(amp::DSP& model, const Signal& x, const std::vector<int>& block_sizes);

double max_abs_difference(const Signal& a, const Signal& b);
double max_abs(const Signal& a);

// Options for the random model generator; -1 leaves the choice to chance.
struct GeneratorOptions {
  int arrays = -1;
  int condition = -1;  // 1: nested condition model
  int head = -1;       // 1: post-stack head
  int gating = -1;     // force every layer to this mode
  bool all_films = false;
  bool grouped = false;  // prefer the largest valid group counts
  int in_channels = -1;
};

wavenet_reference::RefModel random_model(std::mt19937& rng, const GeneratorOptions& options);

}  // namespace wavenet_test
