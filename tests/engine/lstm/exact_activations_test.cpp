// The exact activations of the fixed-size LSTM steps, in every compiled form
// this processor runs (baseline, AVX2, AVX-512), element by element against
// the C library: std::exp, 1 / (1 + std::exp(-x)) and std::tanh, computed in
// single precision as the general cell path computes them. The tolerance is a
// few units in the last place; where a result is subnormal, an absolute
// floor of the smallest normal float, since the audio thread flushes those to
// zero anyway.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/lstm/lstm_cell_kernel_set.h"
#include "tests/engine/lstm/kernel_form.h"

namespace {

using amp::lstm::ActivationBlock;
using amp::lstm::ExactActivation;

using lstm_test::Form;
using lstm_test::processor_runs;

struct ActivationCase {
  Form form;
  ExactActivation which;
  float ulps;  // the largest distance allowed, in units in the last place
};

std::string case_name(const ::testing::TestParamInfo<ActivationCase>& info) {
  const ActivationCase& c = info.param;
  const char* form = lstm_test::form_name(c.form);
  const char* which = c.which == ExactActivation::exp       ? "exp"
                      : c.which == ExactActivation::sigmoid ? "sigmoid"
                                                            : "tanh";
  return std::string(form) + "_" + which;
}

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << case_name({c, 0}); }

ActivationBlock block_of(const ActivationCase& c) {
  if (c.form == Form::avx2) return amp::lstm::avx2_exact_activation(c.which);
  if (c.form == Form::avx512) return amp::lstm::avx512_exact_activation(c.which);
  return amp::lstm::baseline_exact_activation(c.which);
}

float library(ExactActivation which, float x) {
  if (which == ExactActivation::exp) return std::exp(x);
  if (which == ExactActivation::sigmoid) return 1.0f / (1.0f + std::exp(-x));
  return std::tanh(x);
}

// Distance in representable floats between two finite floats of one sign.
double ulp_distance(float a, float b) {
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  if (ia < 0) ia = std::numeric_limits<std::int32_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<std::int32_t>::min() - ib;
  return std::fabs(static_cast<double>(ia) - static_cast<double>(ib));
}

// Every float in steps over the range the gates and cell states take and far
// beyond, plus the places where the methods switch and the ends of the range.
std::vector<float> arguments() {
  std::vector<float> x;
  for (float v = -120.0f; v <= 120.0f; v += 0.000731f) x.push_back(v);
  for (float v = -1.0f; v <= 1.0f; v += 1.37e-6f) x.push_back(v);
  for (float v = 1e-30f; v < 1e-2f; v *= 1.01f) {
    x.push_back(v);
    x.push_back(-v);
  }
  for (float edge : {0.625f, 88.7228f, 88.72284f, 88.8f, -87.3365f, -103.97f, -104.0f, 9.01f, 0.0f, -0.0f, 1e30f,
                     -1e30f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()}) {
    x.push_back(edge);
    x.push_back(std::nextafter(edge, 1e38f));
    x.push_back(std::nextafter(edge, -1e38f));
  }
  x.push_back(std::numeric_limits<float>::infinity());
  x.push_back(-std::numeric_limits<float>::infinity());
  return x;
}

class ExactActivations : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(ExactActivations, WithinAFewUlpsOfTheCLibrary) {
  const ActivationCase& c = GetParam();
  if (!processor_runs(c.form)) GTEST_SKIP() << "this processor lacks that instruction set";
  const ActivationBlock block = block_of(c);
  if (block == nullptr) GTEST_SKIP() << "this build has no such form";

  const auto x = arguments();
  std::vector<float> y(x.size());
  block(x.data(), y.data(), static_cast<int>(x.size()));
  double worst = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const float expected = library(c.which, x[i]);
    if (std::isinf(expected) || expected == 0.0f) {
      ASSERT_EQ(y[i], expected) << "x = " << x[i];
      continue;
    }
    if (std::fabs(expected) < std::numeric_limits<float>::min()) {
      ASSERT_NEAR(y[i], expected, std::numeric_limits<float>::min()) << "x = " << x[i];
      continue;
    }
    ASSERT_TRUE(std::isfinite(y[i])) << "x = " << x[i];
    ASSERT_EQ(std::signbit(y[i]), std::signbit(expected)) << "x = " << x[i];
    const double distance = ulp_distance(y[i], expected);
    worst = std::max(worst, distance);
    ASSERT_LE(distance, c.ulps) << "x = " << x[i] << ": " << y[i] << " against " << expected;
  }
  RecordProperty("worst_ulps", std::to_string(worst));

  // Not a number in, not a number out.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float out = 0.0f;
  block(&nan, &out, 1);
  EXPECT_TRUE(std::isnan(out));
}

std::vector<ActivationCase> all_cases() {
  std::vector<ActivationCase> cases;
  for (Form form : {Form::baseline, Form::avx2, Form::avx512}) {
    cases.push_back({form, ExactActivation::exp, 1.0f});
    // 1 + e^-x rounds e^-x's own last-place error into the sum, and the
    // quotient's units are up to twice as fine as the sum's.
    cases.push_back({form, ExactActivation::sigmoid, 4.0f});
    cases.push_back({form, ExactActivation::tanh, 2.0f});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FormsAndFunctions, ExactActivations, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
