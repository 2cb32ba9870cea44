// Every compiled form of the fixed-size LSTM cell step (baseline, AVX2,
// AVX-512; forms this processor cannot run are skipped), with the exact and
// the fast activations, against one step computed in double precision from the
// cell's definition.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/activations.h"
#include "engine/lstm/lstm_cell_kernel_set.h"
#include "tests/engine/lstm/kernel_form.h"

namespace {

using lstm_test::Form;
using lstm_test::processor_runs;

// One parametrised case: which compiled form to run, the cell's input and hidden sizes, and
// whether the fast activations replace the exact ones.
struct CellCase {
  Form form;
  int input_size;
  int hidden;
  bool fast;
};

// The name joins form, sizes and activation kind, e.g. avx2 with input 1, hidden 16 and fast
// activations gives "avx2_in1_hidden16_fast".
std::string case_name(const ::testing::TestParamInfo<CellCase>& info) {
  const CellCase& c = info.param;
  const char* form = lstm_test::form_name(c.form);
  return std::string(form) + "_in" + std::to_string(c.input_size) + "_hidden" + std::to_string(c.hidden) +
         (c.fast ? "_fast" : "_exact");
}

// Picks the factory for the case's form; a factory can return nullptr, which the test treats as a
// form this build lacks and skips.
amp::lstm::CellKernel kernel_of(const CellCase& c) {
  if (c.form == Form::avx2) return amp::lstm::avx2_cell_kernel(c.input_size, c.hidden, c.fast);
  if (c.form == Form::avx512) return amp::lstm::avx512_cell_kernel(c.input_size, c.hidden, c.fast);
  return amp::lstm::baseline_cell_kernel(c.input_size, c.hidden, c.fast);
}

// The fast reference uses the identity sigmoid(v) = (tanh(v/2) + 1) / 2, taking tanh from
// fast_tanh in single precision. The fast reference therefore differs from the exact one only by
// fast_tanh's approximation.
double sigmoid(double v, bool fast) {
  if (fast) return (static_cast<double>(amp::activations::fast_tanh(static_cast<float>(0.5 * v))) + 1.0) * 0.5;
  return 1.0 / (1.0 + std::exp(-v));
}

double tanh_of(double v, bool fast) {
  return fast ? static_cast<double>(amp::activations::fast_tanh(static_cast<float>(v))) : std::tanh(v);
}

class FixedCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(FixedCell, StepsMatchTheDefinition) {
  const CellCase& c = GetParam();
  if (!processor_runs(c.form)) GTEST_SKIP() << "this processor lacks that instruction set";
  const amp::lstm::CellKernel kernel = kernel_of(c);
  if (kernel == nullptr) GTEST_SKIP() << "this build has no such form";

  // G is the number of gate rows (four per hidden unit) and K the length of the concatenated
  // input-and-hidden vector; for input 1 and hidden 16, G = 64 and K = 17.
  const int I = c.input_size, H = c.hidden, G = 4 * H, K = I + H;
  // The seed depends only on the sizes, so every form and both activation kinds of one size see
  // the same weights and inputs.
  std::mt19937 rng(static_cast<unsigned>(I * 100 + H));
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  // Columns are stored column by column: weight (row r, entry k) sits at k * G + r, which is how
  // the reference loop reads it.
  std::vector<float> columns(static_cast<size_t>(G * K)), bias(static_cast<size_t>(G));
  // Scaling by 1.5 / sqrt(K) keeps each gate sum of K products near order one whatever K is.
  for (float& w : columns) w = dist(rng) * 1.5f / std::sqrt(static_cast<float>(K));
  for (float& b : bias) b = dist(rng) * 0.5f;
  std::vector<float> xh(static_cast<size_t>(K)), cell(static_cast<size_t>(H));
  for (float& v : xh) v = dist(rng);
  for (float& v : cell) v = dist(rng);
  // The reference starts from the same state, widened to double, then evolves apart from the
  // kernel's floats.
  std::vector<double> ref_h(xh.begin() + I, xh.end()), ref_c(cell.begin(), cell.end());

  // Thirty steps feed each step's hidden and cell state into the next, so errors that accumulate
  // across steps are caught too.
  for (int step = 0; step < 30; ++step) {
    std::vector<double> x(static_cast<size_t>(I));
    for (int k = 0; k < I; ++k) {
      // Only the input part of xh is refreshed; its hidden part is what the kernel wrote on the
      // previous step.
      xh[static_cast<size_t>(k)] = dist(rng);
      x[static_cast<size_t>(k)] = xh[static_cast<size_t>(k)];
    }
    // The reference step: gate row r is the bias plus column k times entry k.
    std::vector<double> gates(static_cast<size_t>(G));
    // Rows come in four blocks of H: input gate, forget gate, cell candidate, output gate, as the
    // index offsets below read them.
    for (int r = 0; r < G; ++r) {
      double sum = bias[static_cast<size_t>(r)];
      for (int k = 0; k < K; ++k) {
        // The recurrent entries come from the reference's own hidden state, never the kernel's, so
        // the two computations share no state after the start.
        const double entry = k < I ? x[static_cast<size_t>(k)] : ref_h[static_cast<size_t>(k - I)];
        sum += static_cast<double>(columns[static_cast<size_t>(k * G + r)]) * entry;
      }
      gates[static_cast<size_t>(r)] = sum;
    }
    // Every new cell value is input gate times candidate plus forget gate times the old cell
    // value.
    for (int j = 0; j < H; ++j) {
      const auto u = static_cast<size_t>(j);
      ref_c[u] =
          sigmoid(gates[u], c.fast) * tanh_of(gates[2 * H + u], c.fast) + sigmoid(gates[H + u], c.fast) * ref_c[u];
    }
    // Hidden values are computed only after all cell values are updated, since each one needs its
    // new cell.
    for (int j = 0; j < H; ++j) {
      const auto u = static_cast<size_t>(j);
      ref_h[u] = sigmoid(gates[3 * H + u], c.fast) * tanh_of(ref_c[u], c.fast);
    }

    // The kernel takes columns, bias, the xh vector and the cell vector, in that order.
    kernel({columns.data(), bias.data(), xh.data(), cell.data()});
    for (int j = 0; j < H; ++j) {
      // The absolute tolerance of 2e-5 is checked on every step and unit, for both cell and hidden
      // values.
      ASSERT_NEAR(cell[static_cast<size_t>(j)], ref_c[static_cast<size_t>(j)], 2e-5)
          << "step " << step << " unit " << j;
      ASSERT_NEAR(xh[static_cast<size_t>(I + j)], ref_h[static_cast<size_t>(j)], 2e-5)
          << "step " << step << " unit " << j;
    }
  }
}

// Three forms, three hidden sizes, two input sizes (1 and the hidden size) and two activation
// kinds make 36 cases.
std::vector<CellCase> all_cases() {
  std::vector<CellCase> cases;
  for (Form form : {Form::baseline, Form::avx2, Form::avx512})
    for (int hidden : {16, 24, 32})
      for (int input : {1, hidden})
        for (bool fast : {false, true}) cases.push_back({form, input, hidden, fast});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FormsAndSizes, FixedCell, ::testing::ValuesIn(all_cases()), case_name);

// A fixed form exists only for particular sizes: input 1 with hidden 8 and input 2 with hidden 16
// get none, while (1, 16) and (32, 32) do.
TEST(FixedCellChoice, OtherSizesHaveNoFixedForm) {
  EXPECT_EQ(amp::lstm::fixed_cell_kernel(1, 8, false), nullptr);
  EXPECT_EQ(amp::lstm::fixed_cell_kernel(2, 16, true), nullptr);
  EXPECT_NE(amp::lstm::fixed_cell_kernel(1, 16, false), nullptr);
  EXPECT_NE(amp::lstm::fixed_cell_kernel(32, 32, true), nullptr);
}

}  // namespace
