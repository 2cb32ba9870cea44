#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/dsp.h"
#include "engine/model_config.h"
#include "engine/wavenet/wavenet_config.h"

namespace amp::slimmable_wavenet {

// The one slimming method a document may name.
inline constexpr const char* slice_channels_uniform = "slice_channels_uniform";

// True when some element of the config's "layers" holds a "slimmable" object
// whose "method" is the uniform channel slice. A non-empty unknown method
// throws; an element without a method is skipped.
bool is_slimmable_config(const nlohmann::json& config);

// The parser registered for "SlimmableWavenet" and used by the WaveNet factory
// for slimmable documents. Copies the config; every check runs in create().
std::unique_ptr<ModelConfig> create_slimmable_wavenet_config(const nlohmann::json& config, double expected_sample_rate);

struct SlimmableWavenetConfig : public ModelConfig {
  SlimmableWavenetConfig(nlohmann::json config, double expected_sample_rate)
      : config(std::move(config)), expected_sample_rate(expected_sample_rate) {}

  // Parses the WaveNet config (or its "model" member), reads the allowed
  // channel counts of every layer array and builds the full-size model.
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

  nlohmann::json config;
  double expected_sample_rate;
};

// A general WaveNet whose layer arrays can run with fewer channels than it was
// trained with. Each size is an ordinary WaveNet built from a cut-down copy of
// the full weights on the thread that asks for the size; the audio thread
// takes the new model over at the start of its next block.
//
// Threads: construction, set_slim_value, reset, prewarm, set_prewarm_on_reset
// and set_max_buffer_size run on one control thread; process runs on the audio
// thread. reset, prewarm, set_prewarm_on_reset and set_max_buffer_size reach
// into the running model and must not overlap process. set_slim_value may
// overlap process: the two meet only in the pending slot.
class SlimmableWavenet : public DSP, public SlimmableModel {
 public:
  struct StagedSlimModel {
    std::shared_ptr<DSP> model;
    std::vector<int> channels;
  };

  SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_arrays,
                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                   bool with_head, nlohmann::json condition_dsp_config, std::vector<float> weights,
                   double expected_sample_rate);
  ~SlimmableWavenet() override;

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  void reset(double sample_rate, int max_buffer_size) override;
  void set_prewarm_on_reset(bool prewarm) override;
  void set_max_buffer_size(int size) override;

  // value in [0, 1]; below 0 or NaN counts as 0, above 1 as 1.
  void set_slim_value(double value) override;
  std::vector<double> get_slim_breakpoints() override;

  // The channel count of every layer array for a slim value.
  std::vector<int> channels_for_value(double value) const;

  // The channel counts of the model process runs. Read it only on the thread
  // that calls process, or while process is not running.
  const std::vector<int>& get_active_channels() const { return active_channels_; }
  // The model process runs; same rule as get_active_channels.
  const DSP* get_active_model() const { return active_model_.get(); }
  // The staged model waiting for the audio thread, or empty.
  std::shared_ptr<const StagedSlimModel> get_pending_model() const { return pending_model_.load(); }

 private:
  void publish_staged_model(const std::vector<int>& channels);
  void install_model(const std::vector<int>& channels);
  std::unique_ptr<DSP> stage_model(const std::vector<int>& channels);
  // Sizes a freshly staged model like the running one.
  void prepare_staged_model(DSP& model) const;

  std::vector<wavenet::LayerArrayParams> layer_arrays_;
  std::vector<std::vector<int>> per_array_allowed_channels_;
  float head_scale_;
  bool with_head_;
  nlohmann::json condition_dsp_config_;
  std::vector<float> full_weights_;
  std::shared_ptr<DSP> active_model_;
  // The hand-over slot. std::atomic<std::shared_ptr> is not lock-free with
  // libstdc++ (it guards the pointer with a lock bit), so an exchange here can
  // in principle wait for a store on the control thread. That is acceptable
  // because the plug-in never changes a model's size once the model belongs to
  // the audio thread: it sets the smallest size before the hand-over, so every
  // later exchange finds no store in progress and the lock bit free.
  std::atomic<std::shared_ptr<StagedSlimModel>> pending_model_;
  std::vector<int> active_channels_;
  int reset_max_buffer_size_ = 0;
  double reset_sample_rate_ = 0.0;

  // Control-thread bookkeeping, never touched by process: the sizes the audio
  // thread runs if it has not taken the waiting model (settled) and once it
  // has (latest). set_slim_value works out from them, after taking the slot
  // empty, which size is running, instead of reading active_channels_ while
  // the audio thread may be writing it.
  std::vector<int> settled_channels_;
  std::vector<int> latest_channels_;
};

}  // namespace amp::slimmable_wavenet
