#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/model_config.h"

namespace amp::container {

struct ContainerConfig : ModelConfig {
  ContainerConfig(nlohmann::json config_, double expected_sample_rate_)
      : config(std::move(config_)), expected_sample_rate(expected_sample_rate_) {}

  nlohmann::json config;
  double expected_sample_rate;

  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

std::unique_ptr<ModelConfig> create_container_config(const nlohmann::json& config, double expected_sample_rate);

// Several complete models of one sound at different sizes; set_slim_value
// picks the one that process runs. The container is always one channel in and
// one out, so every submodel must be too.
class ContainerModel : public DSP, public SlimmableModel {
 public:
  struct Submodel {
    double max_value;
    std::unique_ptr<DSP> model;
  };

  ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);
  ~ContainerModel() override = default;

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  int prewarm_samples() override;
  void reset(double sample_rate, int max_buffer_size) override;
  void set_prewarm_on_reset(bool prewarm) override;
  void set_max_buffer_size(int size) override;

  void set_slim_value(double value) override;
  std::vector<double> get_slim_breakpoints() override;

  std::size_t select_index(double value) const;
  std::size_t get_active_index() const { return active_index.load(); }
  const std::vector<Submodel>& get_submodels() const { return submodels; }

 private:
  std::vector<Submodel> submodels;
  std::atomic<std::size_t> active_index{0};
  std::mutex mutex;
};

}  // namespace amp::container
