#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace amp::activations {

// Rational approximation of tanh, evaluated in single precision in a fixed
// order. It tends to 0.82122666 / 0.8146427 (slightly above 1) for large
// arguments. The argument is clamped to +-1e6, where the value has long reached
// that limit, because x^2 overflows to infinity past about 1.8e19 and the
// quotient would become NaN.
inline float fast_tanh(float x) {
  x = x > 1.0e6f ? 1.0e6f : (x < -1.0e6f ? -1.0e6f : x);
  const float a = std::fabs(x);
  const float x2 = x * x;
  const float numerator = x * ((0.82122666f * a + 0.89322984f) * x2 + (2.4555075f * a + 2.4555075f));
  const float denominator = std::fabs((0.8146427f * x) * a + x) * (x2 + 2.4450665f) + 2.4450665f;
  return numerator / denominator;
}

// Set once, by the first processor, before it builds any model; read by the
// LSTM cell. Atomic because processors are constructed while audio threads of
// other instances may be reading it.
extern std::atomic<bool> fast_tanh_enabled;

// Makes every "Tanh" looked up from now on the fast approximation. Only the
// first call in a process changes anything.
void enable_fast_tanh();

class Activation {
 public:
  virtual ~Activation() = default;
  // Flat form: replaces each of the count values at data by its activation.
  virtual void apply(float* data, int count) const = 0;
  // Leading or middle columns of a column-major matrix (contiguous).
  virtual void apply(Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> block) const {
    apply(block.data(), static_cast<int>(block.rows() * block.cols()));
  }
  // A contiguous column-major view of floats.
  virtual void apply(Eigen::Map<Eigen::MatrixXf> block) const {
    apply(block.data(), static_cast<int>(block.rows() * block.cols()));
  }
  virtual void apply(Eigen::MatrixXf& matrix) const {
    apply(matrix.data(), static_cast<int>(matrix.rows() * matrix.cols()));
  }
};

// Element-wise activations share one loop; only the element function differs.
template <typename Derived>
class ElementwiseActivation : public Activation {
 public:
  using Activation::apply;
  void apply(float* data, int count) const override {
    const Derived& self = static_cast<const Derived&>(*this);
    for (int i = 0; i < count; ++i) data[i] = self.f(data[i]);
  }
};

class ActivationTanh : public ElementwiseActivation<ActivationTanh> {
 public:
  float f(float x) const { return std::tanh(x); }
};

class ActivationHardTanh : public ElementwiseActivation<ActivationHardTanh> {
 public:
  float f(float x) const { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }
};

class ActivationFastTanh : public ElementwiseActivation<ActivationFastTanh> {
 public:
  float f(float x) const { return fast_tanh(x); }
};

class ActivationReLU : public ElementwiseActivation<ActivationReLU> {
 public:
  float f(float x) const { return x > 0.0f ? x : 0.0f; }
};

class ActivationLeakyReLU : public ElementwiseActivation<ActivationLeakyReLU> {
 public:
  explicit ActivationLeakyReLU(float slope_ = 0.01f) : slope(slope_) {}
  float f(float x) const { return x > 0.0f ? x : x * slope; }
  float slope;
};

class ActivationPReLU : public Activation {
 public:
  explicit ActivationPReLU(std::vector<float> slopes_);
  using Activation::apply;
  // Index i takes slope i modulo the number of slopes.
  void apply(float* data, int count) const override;
  // Row r takes slope r modulo the number of slopes (per-channel slopes).
  void apply(Eigen::MatrixXf& matrix) const override;
  std::vector<float> slopes;
};

class ActivationSigmoid : public ElementwiseActivation<ActivationSigmoid> {
 public:
  float f(float x) const { return 1.0f / (1.0f + std::exp(-x)); }
};

class ActivationSwish : public ElementwiseActivation<ActivationSwish> {
 public:
  float f(float x) const { return (1.0f / (1.0f + std::exp(-x))) * x; }
};

class ActivationHardSwish : public ElementwiseActivation<ActivationHardSwish> {
 public:
  float f(float x) const {
    const float shifted = x + 3.0f;
    const float c = shifted < 0.0f ? 0.0f : (shifted > 6.0f ? 6.0f : shifted);
    return (c * x) * 0.16666667f;
  }
};

class ActivationLeakyHardTanh : public ElementwiseActivation<ActivationLeakyHardTanh> {
 public:
  ActivationLeakyHardTanh(float min_val_ = -1.0f, float max_val_ = 1.0f, float min_slope_ = 0.01f,
                          float max_slope_ = 0.01f)
      : min_val(min_val_), max_val(max_val_), min_slope(min_slope_), max_slope(max_slope_) {}
  float f(float x) const {
    if (x < min_val) return (x - min_val) * min_slope + min_val;
    if (x > max_val) return (x - max_val) * max_slope + max_val;
    return x;
  }
  float min_val, max_val, min_slope, max_slope;
};

class ActivationSoftsign : public ElementwiseActivation<ActivationSoftsign> {
 public:
  float f(float x) const { return x / (std::fabs(x) + 1.0f); }
};

enum class ActivationType : int {
  Tanh = 0,
  Hardtanh = 1,
  Fasttanh = 2,
  ReLU = 3,
  LeakyReLU = 4,
  PReLU = 5,
  Sigmoid = 6,
  SiLU = 7,
  Hardswish = 8,
  LeakyHardtanh = 9,
  Softsign = 10,
};

struct ActivationConfig {
  ActivationType type = ActivationType::Tanh;
  std::optional<float> negative_slope;
  std::optional<std::vector<float>> negative_slopes;
  std::optional<float> min_val;
  std::optional<float> max_val;
  std::optional<float> min_slope;
  std::optional<float> max_slope;
};

// The process-wide singletons under their registry names, shared through
// pointers that never delete them.
std::unordered_map<std::string, std::shared_ptr<Activation>>& activation_registry();
const std::unordered_map<std::string, ActivationType>& activation_type_names();

ActivationConfig parse_activation_config(const nlohmann::json& value);
ActivationConfig make_sigmoid_activation_config();
std::shared_ptr<Activation> get_activation(const ActivationConfig& config);

// The registry name of a type ("Tanh", "LeakyHardtanh", ...).
const char* activation_type_name(ActivationType type);

}  // namespace amp::activations
