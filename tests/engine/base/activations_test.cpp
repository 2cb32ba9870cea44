// Activation functions against their plain formulas, their JSON settings and
// the registry's lookups. The fast-tanh switch is tested in its own executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "engine/activations.h"

namespace {

using testing::Field;
using testing::StrEq;
using testing::Throws;
using testing::ThrowsMessage;

using amp::activations::ActivationConfig;
using amp::activations::ActivationType;
using amp::activations::get_activation;
using amp::activations::parse_activation_config;
using nlohmann::json;

// Steps of 0.0625 are exact in float, so the loop gives 257 evenly spaced points with no drift;
// the second list adds far tails, both signed zeros and a few integers.
std::vector<float> sample_points() {
  std::vector<float> xs;
  for (float x = -8.0f; x <= 8.0f; x += 0.0625f) xs.push_back(x);
  for (float x : {-1e3f, -3.0f, -1.0f, -0.0f, 0.0f, 1.0f, 3.0f, 1e3f}) xs.push_back(x);
  return xs;
}

// Reference element functions written from their definitions, in double.
struct Reference {
  // The JSON text given to parse_activation_config: either a bare type name or an object with
  // parameters.
  const char* setting;
  std::function<double(double)> f;
};

// Computed in double, so float results are judged against a more precise value; shared by the
// Sigmoid and SiLU references.
double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Each setting is parsed, looked up and applied in place to every sample point, then compared with
// its formula. The bare LeakyReLU and PReLU entries both expect a slope of 0.01.
TEST(Activations, EveryElementFunctionMatchesItsFormula) {
  const Reference references[] = {
      {R"("Tanh")", [](double x) { return std::tanh(x); }},
      {R"("Hardtanh")", [](double x) { return x < -1 ? -1.0 : (x > 1 ? 1.0 : x); }},
      {R"("ReLU")", [](double x) { return x > 0 ? x : 0.0; }},
      {R"("LeakyReLU")", [](double x) { return x > 0 ? x : 0.01 * x; }},
      {R"({"type": "LeakyReLU", "negative_slope": 0.2})", [](double x) { return x > 0 ? x : 0.2 * x; }},
      {R"("PReLU")", [](double x) { return x > 0 ? x : 0.01 * x; }},
      {R"({"type": "PReLU", "negative_slope": 0.3})", [](double x) { return x > 0 ? x : 0.3 * x; }},
      {R"("Sigmoid")", sigmoid},
      {R"("SiLU")", [](double x) { return sigmoid(x) * x; }},
      {R"("Hardswish")", [](double x) { return x * std::min(6.0, std::max(0.0, x + 3)) / 6.0; }},
      {R"("LeakyHardtanh")", [](double x) { return x < -1 ? (x + 1) * 0.01 - 1 : (x > 1 ? (x - 1) * 0.01 + 1 : x); }},
      {R"({"type": "LeakyHardTanh", "min_val": -0.5, "max_val": 2, "min_slope": 0.1, "max_slope": 0.2})",
       [](double x) { return x < -0.5 ? (x + 0.5) * 0.1 - 0.5 : (x > 2 ? (x - 2) * 0.2 + 2 : x); }},
      {R"("Softsign")", [](double x) { return x / (std::fabs(x) + 1); }},
  };
  const std::vector<float> xs = sample_points();
  for (const auto& ref : references) {
    const auto activation = get_activation(parse_activation_config(json::parse(ref.setting)));
    ASSERT_NE(activation, nullptr) << ref.setting;
    std::vector<float> values = xs;
    activation->apply(values.data(), static_cast<int>(values.size()));
    for (size_t i = 0; i < xs.size(); ++i) {
      const double expected = ref.f(xs[i]);
      // The tolerance is absolute near zero and relative beyond magnitude 1: for LeakyReLU at x =
      // 1e3, an error up to 2e-3 passes.
      EXPECT_NEAR(values[i], expected, 2e-6 * std::max(1.0, std::fabs(expected))) << ref.setting << " at " << xs[i];
    }
  }
}

TEST(Activations, HandWorkedValues) {
  // Parses the setting, applies it to one float through the pointer form and returns the changed
  // value.
  auto apply_one = [](const char* setting, float x) {
    const auto activation = get_activation(parse_activation_config(json::parse(setting)));
    activation->apply(&x, 1);
    return x;
  };
  EXPECT_EQ(apply_one(R"("Hardswish")", -4.0f), 0.0f);
  // 4 + 3 = 7 is clamped to 6. The expected value is written as a product with a float sixth and
  // compared exactly, so this pins the engine's rounding as well as the value.
  EXPECT_EQ(apply_one(R"("Hardswish")", 4.0f), 4.0f * 6.0f * 0.16666667f);
  EXPECT_FLOAT_EQ(apply_one(R"("Hardswish")", 1.0f), 0.6666667f);
  // Above max_val 1 the default slope 0.01 applies: (3 - 1) * 0.01 + 1 = 1.02; below min_val, (-3
  // + 1) * 0.01 - 1 = -1.02.
  EXPECT_FLOAT_EQ(apply_one(R"("LeakyHardtanh")", 3.0f), 1.02f);
  EXPECT_FLOAT_EQ(apply_one(R"("LeakyHardtanh")", -3.0f), -1.02f);
}

TEST(Activations, FastTanhKnownValues) {
  using amp::activations::fast_tanh;
  EXPECT_EQ(fast_tanh(0.0f), 0.0f);
  // Traced through the formula checked below: at x = 1 the numerator is about 6.6255 and the
  // denominator about 8.6966, giving 0.76184 where tanh(1) is 0.76159.
  EXPECT_NEAR(fast_tanh(1.0f), 0.76184f, 1e-5);
  EXPECT_NEAR(fast_tanh(-1.0f), -0.76184f, 1e-5);
  EXPECT_NEAR(fast_tanh(10.0f), 1.00033f, 1e-5);
  EXPECT_NEAR(fast_tanh(100.0f), 1.00674f, 1e-5);
}

TEST(Activations, FastTanhStaysCloseToTanhAndFiniteEverywhere) {
  using amp::activations::fast_tanh;
  // For large |x| the numerator grows like 0.82122666 * x^4 and the denominator like 0.8146427 *
  // x^4, so the ratio tends to this quotient.
  const double limit = 0.82122666 / 0.8146427;
  double worst = 0.0;
  // Each x is cast to float for fast_tanh but compared with tanh of the double.
  for (double x = -50.0; x <= 50.0; x += 1.0 / 1024.0) {
    worst = std::max(worst, std::fabs(fast_tanh(static_cast<float>(x)) - std::tanh(x)));
  }
  // The approximation is within about 1e-2 of tanh at worst (its limit for
  // large arguments is 1.00808 rather than 1).
  EXPECT_LT(worst, limit - 1.0 + 1e-4);
  // Huge and infinite arguments give the limit, not NaN.
  for (float x : {1e6f, 1e20f, 3e38f, std::numeric_limits<float>::infinity()}) {
    // In float these arguments would overflow the x^4 terms. Matching the finite limit shows they
    // are clamped before the formula runs.
    EXPECT_NEAR(fast_tanh(x), limit, 1e-5) << x;
    EXPECT_NEAR(fast_tanh(-x), -limit, 1e-5) << -x;
  }
  // Ordinary arguments are untouched by the clamp: the formula, term by term.
  for (float x : {-7.5f, -0.3f, 0.2f, 2.0f, 9.0f}) {
    const float a = std::fabs(x);
    const float x2 = x * x;
    // EXPECT_EQ demands bit-identical floats, so these products must be computed in the same order
    // as the engine computes them.
    const float n = x * ((0.82122666f * a + 0.89322984f) * x2 + (2.4555075f * a + 2.4555075f));
    const float d = std::fabs((0.8146427f * x) * a + x) * (x2 + 2.4450665f) + 2.4450665f;
    EXPECT_EQ(fast_tanh(x), n / d) << x;
  }
  // NaN must pass through: a clamp that turned NaN into the limit would fail here.
  EXPECT_TRUE(std::isnan(fast_tanh(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Activations, PReLUUsesOneSlopePerRowInEveryForm) {
  ActivationConfig config = parse_activation_config(json::parse(R"({"type": "PReLU", "negative_slopes": [0.1, 0.3]})"));
  const auto prelu = get_activation(config);
  Eigen::MatrixXf m(2, 3);
  // The comma initializer fills row by row, so row 0 is -1, -2, 3 and row 1 is -4, 5, -6.
  m << -1, -2, 3, -4, 5, -6;
  const Eigen::MatrixXf original = m;
  Eigen::MatrixXf whole = m;
  prelu->apply(whole);
  Eigen::MatrixXf flat = m;
  // Eigen stores this matrix column-major, so the six floats alternate between row 0 and row 1. To
  // match the row rule, the pointer form must pick the slope by element index modulo the slope
  // count.
  prelu->apply(flat.data(), 6);
  Eigen::MatrixXf block = m;
  prelu->apply(block.leftCols(3));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      const float expected = original(r, c) > 0 ? original(r, c) : original(r, c) * (r == 0 ? 0.1f : 0.3f);
      EXPECT_FLOAT_EQ(whole(r, c), expected);
      EXPECT_FLOAT_EQ(flat(r, c), expected);
      EXPECT_FLOAT_EQ(block(r, c), expected);
    }
}

TEST(Activations, BlockFormsActOnlyOnTheirColumns) {
  // A plain string converts implicitly to the JSON value the parser takes.
  const auto relu = get_activation(parse_activation_config("ReLU"));
  Eigen::MatrixXf m = Eigen::MatrixXf::Constant(3, 5, -1.0f);
  relu->apply(m.leftCols(2));
  EXPECT_TRUE((m.leftCols(2).array() == 0.0f).all());
  EXPECT_TRUE((m.rightCols(3).array() == -1.0f).all());
  // In a 3-row column-major matrix, offset 6 is the start of column 2, so this map covers exactly
  // that column.
  relu->apply(Eigen::Map<Eigen::MatrixXf>(m.data() + 6, 3, 1));
  EXPECT_TRUE((m.col(2).array() == 0.0f).all());
  EXPECT_TRUE((m.rightCols(2).array() == -1.0f).all());
  float x = -1.0f;
  // A count of zero must leave memory untouched.
  relu->apply(&x, 0);
  EXPECT_EQ(x, -1.0f);
}

TEST(ActivationSettings, Parsing) {
  EXPECT_EQ(parse_activation_config("ReLU").type, ActivationType::ReLU);

  // The object form also accepts the spelling LeakyHardTanh. Bounds and slopes that are not given
  // default to -1, 1 and 0.01.
  const ActivationConfig lht = parse_activation_config(json::parse(R"({"type": "LeakyHardTanh"})"));
  EXPECT_EQ(lht.type, ActivationType::LeakyHardtanh);
  EXPECT_EQ(lht.min_val, -1.0f);
  EXPECT_EQ(lht.max_val, 1.0f);
  EXPECT_EQ(lht.min_slope, 0.01f);
  EXPECT_EQ(lht.max_slope, 0.01f);

  const ActivationConfig leaky = parse_activation_config(json::parse(R"({"type": "LeakyReLU"})"));
  EXPECT_EQ(leaky.negative_slope, 0.01f);

  const ActivationConfig both = parse_activation_config(
      json::parse(R"({"type": "PReLU", "negative_slope": 0.2, "negative_slopes": [0.1, 0.3]})"));
  // When both keys are given, the scalar wins and the list is dropped, so the built PReLU holds a
  // single slope.
  EXPECT_EQ(both.negative_slope, 0.2f);
  EXPECT_FALSE(both.negative_slopes.has_value());
  const auto prelu = get_activation(both);
  EXPECT_EQ(dynamic_cast<amp::activations::ActivationPReLU&>(*prelu).slopes, std::vector<float>{0.2f});

  const ActivationConfig bare_prelu = parse_activation_config(json::parse(R"({"type": "PReLU"})"));
  // Neither slope is set here, yet the formula test above shows get_activation still builds a
  // PReLU with slope 0.01.
  EXPECT_FALSE(bare_prelu.negative_slope.has_value());
  EXPECT_FALSE(bare_prelu.negative_slopes.has_value());

  // Parameters of parameterless types are ignored.
  EXPECT_EQ(parse_activation_config(json::parse(R"({"type": "ReLU", "negative_slope": 4})")).negative_slope,
            std::nullopt);
  EXPECT_EQ(amp::activations::make_sigmoid_activation_config().type, ActivationType::Sigmoid);
}

TEST(ActivationSettings, Failures) {
  struct Case {
    const char* setting;
    const char* message;
  };
  // Names are matched case-sensitively. Each of these is refused with a runtime_error whose
  // message must match exactly.
  const Case cases[] = {
      {R"("relu")", "Unknown activation type: relu"},
      {R"("LEAKYRELU")", "Unknown activation type: LEAKYRELU"},
      {R"({"type": "Gelu"})", "Unknown activation type: Gelu"},
      {"3", "Invalid activation config: expected string or object"},
      {"null", "Invalid activation config: expected string or object"},
      {"true", "Invalid activation config: expected string or object"},
      {R"(["ReLU"])", "Invalid activation config: expected string or object"},
      {R"({"negative_slope": 0.1})", "Activation config has no \"type\" key"},
      {R"({"type": "PReLU", "negative_slopes": []})", "PReLU \"negative_slopes\" must not be empty"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { return parse_activation_config(json::parse(c.setting)); },
                ThrowsMessage<std::runtime_error>(StrEq(c.message)))
        << c.setting;
  }
  // Wrongly typed parameter values surface as the JSON library's type_error 302, raised by a value
  // conversion, and not as a runtime_error.
  for (const char* setting :
       {R"({"type": "LeakyReLU", "negative_slope": "x"})", R"({"type": "PReLU", "negative_slopes": 0.1})",
        R"({"type": "PReLU", "negative_slopes": [0.1, true]})"}) {
    EXPECT_THAT([&] { return parse_activation_config(json::parse(setting)); },
                Throws<json::type_error>(Field(&json::type_error::id, 302)))
        << setting;
  }
  // Constructing a PReLU with no slope at all is refused too.
  EXPECT_THROW(amp::activations::ActivationPReLU(std::vector<float>{}), std::runtime_error);
}

TEST(ActivationLookup, SingletonsAndNewObjects) {
  auto& registry = amp::activations::activation_registry();
  EXPECT_EQ(registry.size(), 11u);
  for (const char* name : {"Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign", "LeakyReLU"})
    EXPECT_EQ(get_activation(parse_activation_config(name)), registry.at(name)) << name;
  // Before the fast-tanh switch, Tanh is the exact function.
  EXPECT_EQ(get_activation(parse_activation_config("Tanh")), registry.at("Tanh"));
  EXPECT_NE(registry.at("Tanh"), registry.at("Fasttanh"));
  // PReLU and LeakyHardtanh always get their own object; LeakyReLU with a slope too.
  EXPECT_NE(get_activation(parse_activation_config("PReLU")), registry.at("PReLU"));
  EXPECT_NE(get_activation(parse_activation_config("LeakyHardtanh")), registry.at("LeakyHardtanh"));
  // Even with the default slope given explicitly, a LeakyReLU built from an object is a fresh
  // object.
  EXPECT_NE(get_activation(parse_activation_config(json::parse(R"({"type": "LeakyReLU", "negative_slope": 0.01})"))),
            registry.at("LeakyReLU"));
  // The switch is off in this executable, which is why Tanh resolved to the exact function above.
  EXPECT_FALSE(amp::activations::fast_tanh_enabled.load());
}

}  // namespace
