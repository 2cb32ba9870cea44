/*
 * Turns activation settings from JSON into activation objects. Parameter-free activations and the
 * default leaky ones are process-wide singletons in a name registry, handed out through shared
 * pointers that never delete them. Activations with configured parameters are allocated fresh.
 * parse_activation_config turns a string or object into an ActivationConfig, and get_activation
 * turns that into an object. enable_fast_tanh redirects the registry's Tanh entry and sets the
 * flag that get_activation reads for Tanh.
 */
#include "engine/activations.h"

#include <mutex>
#include <stdexcept>

#include "engine/json_read.h"

namespace amp::activations {

std::atomic<bool> fast_tanh_enabled{false};

namespace {

template <typename T>
std::shared_ptr<Activation> make_singleton_ptr(T& object) {
  // The no-op deleter lets callers hold the static objects through shared_ptr without ever freeing
  // memory they do not own.
  return std::shared_ptr<Activation>(&object, [](Activation*) {});
}

struct Singletons {
  ActivationTanh tanh;
  ActivationHardTanh hard_tanh;
  ActivationFastTanh fast_tanh;
  ActivationReLU relu;
  // These defaults match the fallbacks in get_activation, so a registry entry and a freshly built
  // default object behave alike.
  ActivationLeakyReLU leaky_relu{0.01f};
  ActivationPReLU prelu{std::vector<float>{0.01f}};
  ActivationSigmoid sigmoid;
  ActivationSwish swish;
  ActivationHardSwish hard_swish;
  ActivationLeakyHardTanh leaky_hard_tanh{-1.0f, 1.0f, 0.01f, 0.01f};
  ActivationSoftsign softsign;
};

Singletons& singletons() {
  // A function-local static is built on first use, so the registry can reach it during load-time
  // initialisation whatever order other statics are built in.
  static Singletons objects;
  return objects;
}

// Fill the registry while the library loads, as the other process-wide tables are.
[[maybe_unused]] const bool registry_filled_at_load = (activation_registry(), true);

}  // namespace

ActivationPReLU::ActivationPReLU(std::vector<float> slopes_) : slopes(std::move(slopes_)) {
  // An empty slope list would divide by zero in the modulo below.
  if (slopes.empty()) throw std::runtime_error("PReLU activation needs at least one negative slope");
}

void ActivationPReLU::apply(float* data, int count) const {
  const std::size_t n = slopes.size();
  for (int i = 0; i < count; ++i)
    if (data[i] <= 0.0f) data[i] *= slopes[static_cast<std::size_t>(i) % n];
}

void ActivationPReLU::apply(Eigen::MatrixXf& matrix) const {
  const std::size_t n = slopes.size();
  // Here the slope follows the row, not the flat index: in a 3x2 matrix with slopes {a, b, c},
  // both columns use a, b and c for rows 0, 1 and 2.
  for (Eigen::Index c = 0; c < matrix.cols(); ++c)
    for (Eigen::Index r = 0; r < matrix.rows(); ++r)
      if (matrix(r, c) <= 0.0f) matrix(r, c) *= slopes[static_cast<std::size_t>(r) % n];
}

std::unordered_map<std::string, std::shared_ptr<Activation>>& activation_registry() {
  // The lambda runs once, on the first call, and C++ guarantees that this initialisation happens
  // only once even across threads.
  static std::unordered_map<std::string, std::shared_ptr<Activation>> registry = [] {
    Singletons& s = singletons();
    std::unordered_map<std::string, std::shared_ptr<Activation>> r;
    r["Tanh"] = make_singleton_ptr(s.tanh);
    r["Hardtanh"] = make_singleton_ptr(s.hard_tanh);
    r["Fasttanh"] = make_singleton_ptr(s.fast_tanh);
    r["ReLU"] = make_singleton_ptr(s.relu);
    r["LeakyReLU"] = make_singleton_ptr(s.leaky_relu);
    r["PReLU"] = make_singleton_ptr(s.prelu);
    r["Sigmoid"] = make_singleton_ptr(s.sigmoid);
    r["SiLU"] = make_singleton_ptr(s.swish);
    r["Hardswish"] = make_singleton_ptr(s.hard_swish);
    r["LeakyHardtanh"] = make_singleton_ptr(s.leaky_hard_tanh);
    r["Softsign"] = make_singleton_ptr(s.softsign);
    return r;
  }();
  return registry;
}

const std::unordered_map<std::string, ActivationType>& activation_type_names() {
  // Both spellings map to one type, so either parses; activation_type_name returns only
  // "LeakyHardtanh".
  static const std::unordered_map<std::string, ActivationType> names{
      {"Tanh", ActivationType::Tanh},
      {"Hardtanh", ActivationType::Hardtanh},
      {"Fasttanh", ActivationType::Fasttanh},
      {"ReLU", ActivationType::ReLU},
      {"LeakyReLU", ActivationType::LeakyReLU},
      {"PReLU", ActivationType::PReLU},
      {"Sigmoid", ActivationType::Sigmoid},
      {"SiLU", ActivationType::SiLU},
      {"Hardswish", ActivationType::Hardswish},
      {"LeakyHardtanh", ActivationType::LeakyHardtanh},
      {"LeakyHardTanh", ActivationType::LeakyHardtanh},
      {"Softsign", ActivationType::Softsign},
  };
  return names;
}

const char* activation_type_name(ActivationType type) {
  switch (type) {
    case ActivationType::Tanh:
      return "Tanh";
    case ActivationType::Hardtanh:
      return "Hardtanh";
    case ActivationType::Fasttanh:
      return "Fasttanh";
    case ActivationType::ReLU:
      return "ReLU";
    case ActivationType::LeakyReLU:
      return "LeakyReLU";
    case ActivationType::PReLU:
      return "PReLU";
    case ActivationType::Sigmoid:
      return "Sigmoid";
    case ActivationType::SiLU:
      return "SiLU";
    case ActivationType::Hardswish:
      return "Hardswish";
    case ActivationType::LeakyHardtanh:
      return "LeakyHardtanh";
    case ActivationType::Softsign:
      return "Softsign";
  }
  return "";
}

void enable_fast_tanh() {
  static std::once_flag once;
  // call_once makes the first call do the work and every later call do nothing, even when calls
  // race.
  std::call_once(once, [] {
    auto& registry = activation_registry();
    if (registry["Tanh"] != registry["Fasttanh"]) registry["Tanh"] = registry["Fasttanh"];
    // The release store pairs with the acquire load in get_activation, so a thread that reads true
    // also sees the registry change made before it.
    fast_tanh_enabled.store(true, std::memory_order_release);
  });
}

namespace {

ActivationType lookup_type(const std::string& name) {
  const auto& names = activation_type_names();
  const auto found = names.find(name);
  if (found == names.end()) throw std::runtime_error("Unknown activation type: " + name);
  return found->second;
}

float read_optional(const nlohmann::json& object, const char* key, float fallback) {
  const auto found = object.find(key);
  // A missing key gives the fallback; a present key is converted by read_float.
  return found == object.end() ? fallback : read_float(*found);
}

}  // namespace

ActivationConfig parse_activation_config(const nlohmann::json& value) {
  ActivationConfig config;
  // A bare string such as "ReLU" names the type and leaves every parameter unset, so
  // get_activation uses its defaults.
  if (value.is_string()) {
    config.type = lookup_type(value.get<std::string>());
    return config;
  }
  if (!value.is_object()) throw std::runtime_error("Invalid activation config: expected string or object");

  const auto type = value.find("type");
  if (type == value.end()) throw std::runtime_error("Activation config has no \"type\" key");
  config.type = lookup_type(type->get<std::string>());

  switch (config.type) {
    case ActivationType::LeakyReLU:
      config.negative_slope = read_optional(value, "negative_slope", 0.01f);
      break;
    case ActivationType::PReLU:
      // A single negative_slope wins over negative_slopes when both are given; with neither, both
      // stay unset and get_activation uses 0.01.
      if (value.contains("negative_slope")) {
        config.negative_slope = read_float(value["negative_slope"]);
      } else if (value.contains("negative_slopes")) {
        const auto& slopes = value["negative_slopes"];
        if (!slopes.is_array())
          throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + slopes.type_name(),
                                                   &slopes);
        std::vector<float> list;
        for (const auto& slope : slopes) list.push_back(read_float(slope));
        // An empty list would leave every channel without a slope.
        if (list.empty()) throw std::runtime_error("PReLU \"negative_slopes\" must not be empty");
        config.negative_slopes = std::move(list);
      }
      break;
    case ActivationType::LeakyHardtanh:
      config.min_val = read_optional(value, "min_val", -1.0f);
      config.max_val = read_optional(value, "max_val", 1.0f);
      config.min_slope = read_optional(value, "min_slope", 0.01f);
      config.max_slope = read_optional(value, "max_slope", 0.01f);
      break;
    default:
      break;
  }
  return config;
}

ActivationConfig make_sigmoid_activation_config() {
  ActivationConfig config;
  config.type = ActivationType::Sigmoid;
  return config;
}

std::shared_ptr<Activation> get_activation(const ActivationConfig& config) {
  switch (config.type) {
    case ActivationType::Tanh:
      // Decided by the flag rather than by reading the registry's "Tanh" entry,
      // which the first processor rewrites while other threads may be building.
      return fast_tanh_enabled.load(std::memory_order_acquire) ? make_singleton_ptr(singletons().fast_tanh)
                                                               : make_singleton_ptr(singletons().tanh);
    case ActivationType::Hardtanh:
    case ActivationType::Fasttanh:
    case ActivationType::ReLU:
    case ActivationType::Sigmoid:
    case ActivationType::SiLU:
    case ActivationType::Hardswish:
    case ActivationType::Softsign:
      // activation_type_name gives the exact registry key for each of these types, so they share
      // the singletons.
      return activation_registry().at(activation_type_name(config.type));
    case ActivationType::LeakyReLU:
      // A configured slope gets its own object; without one, the shared 0.01 singleton is
      // returned.
      if (config.negative_slope) return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
      return activation_registry().at("LeakyReLU");
    case ActivationType::PReLU:
      // PReLU is always built fresh: a slope list first, then a single slope, else {0.01}.
      if (config.negative_slopes) return std::make_shared<ActivationPReLU>(*config.negative_slopes);
      if (config.negative_slope) return std::make_shared<ActivationPReLU>(std::vector<float>{*config.negative_slope});
      return std::make_shared<ActivationPReLU>(std::vector<float>{0.01f});
    case ActivationType::LeakyHardtanh:
      // Each unset value falls back on its own; a config with only max_val 2 gives (-1, 2, 0.01,
      // 0.01).
      return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                       config.min_slope.value_or(0.01f),
                                                       config.max_slope.value_or(0.01f));
  }
  // Reached only for a type outside the enumerators; the caller then gets a null pointer, not an
  // exception.
  return nullptr;
}

}  // namespace amp::activations
