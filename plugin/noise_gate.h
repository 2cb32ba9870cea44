#pragma once

// The noise gate: a trigger that follows each channel's signal power and turns
// it into a per-sample gain reduction in dB, and a gain stage that applies a
// reduction to a signal. The trigger hands its result to every gain stage that
// listens to it. Both run in double precision on the audio thread and allocate
// only when the channel count or the block length changes.

#include <cstddef>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

namespace dsp {

double PowerFromDecibels(double decibels);
double DecibelsFromPower(double power);

// A block processor that owns one output buffer per channel and an array of
// pointers to them, which is what Process returns.
class DSP {
 public:
  DSP() = default;
  virtual ~DSP() = default;
  DSP(const DSP&) = delete;
  DSP& operator=(const DSP&) = delete;

  virtual double** Process(double** inputs, size_t numChannels, size_t numFrames) = 0;
  virtual void PrepareBuffers(size_t numChannels, size_t numFrames);

  // Fills the pointer array from the output buffers; throws when they are not
  // allocated (no channels prepared yet, or zero frames).
  double** GetOutputPointers();

 protected:
  size_t GetNumChannels() const { return mOutputs.size(); }
  size_t GetNumFrames() const { return mOutputs.empty() ? 0 : mOutputs[0].size(); }

  std::vector<std::vector<double>> mOutputs;
  std::unique_ptr<double*[]> mOutputPointers;
  size_t mOutputPointersSize = 0;
};

namespace noise_gate {

// The floor of the power detector: -120 dB of power.
extern const double kGateMinimumPower;

// A distance to the target gain reduction below this many dB counts as
// reached. Halving the remaining distance on every sample never gets to the
// target in floating point, so without it an opening gate would never be held
// open and its hold time would never apply.
inline constexpr double kGateSettleEpsilonDb = 1e-9;

struct TriggerParams {
  double timeConstant = 0.05;  // s, half-life of the power detector
  double threshold = -60.0;    // dB
  double ratio = 1.5;
  double openTime = 0.002;  // s
  double holdTime = 0.05;   // s
  double closeTime = 0.05;  // s
};

// The gate as the processor's signal chain runs it: a detector with a 10 ms
// half-life, ratio 0.1, opening within 5 ms, held open for 10 ms, closing
// within 50 ms. Its threshold is the "gateThreshold" parameter's, taken on
// every block (chainGateParams).
inline constexpr TriggerParams kChainGateParams{
    .timeConstant = 0.01, .ratio = 0.1, .openTime = 0.005, .holdTime = 0.01, .closeTime = 0.05};

// kChainGateParams with the given threshold in dB.
constexpr TriggerParams chainGateParams(double thresholdDb) {
  TriggerParams params = kChainGateParams;
  params.threshold = thresholdDb;
  return params;
}

enum TriggerState : int { Tracking = 0, HeldOpen = 1 };

class Gain;

class Trigger : public DSP {
 public:
  Trigger() = default;
  ~Trigger() override = default;

  double** Process(double** inputs, size_t numChannels, size_t numFrames) override;
  void PrepareBuffers(size_t numChannels, size_t numFrames) override;
  // Every prepared channel back to where a new trigger starts: closed at the
  // maximum reduction of the current parameters, tracking, the detector at its
  // floor, no hold time counted; the per-sample reductions at that maximum.
  // Keeps the buffers' sizes, so it allocates nothing.
  void Reset();
  // Resets (as Reset does) each channel whose detector level, reduction or
  // hold time is not finite; the others keep their state. Allocates nothing.
  void ResetChannelsThatAreNotFinite();

  void SetParams(const TriggerParams& params) { mParams = params; }
  void SetSampleRate(double sampleRate) { mSampleRate = sampleRate; }
  // The gain is not owned; whoever adds it keeps it alive for this trigger's
  // lifetime. Adding the same gain twice keeps one entry.
  void AddListener(Gain* gain) { mListeners.insert(gain); }

  const TriggerParams& GetParams() const { return mParams; }
  double GetSampleRate() const { return mSampleRate; }
  // Per channel, the reduction in dB of every sample of the last block.
  const std::vector<std::vector<double>>& GetGainReductionDB() const { return mGainReductionDb; }
  // Per channel, the reduction reached at the last processed sample.
  const std::vector<double>& GetCurrentGainReductionDB() const { return mCurrentGainReductionDb; }
  const std::vector<int>& GetChannelStates() const { return mChannelState; }
  const std::vector<double>& GetPowerLevels() const { return mPowerLevel; }

  // -ratio * (-120 - threshold)^2 when threshold > -120, else 0.
  double GetMaxGainReduction() const;

 private:
  TriggerParams mParams;
  std::vector<int> mChannelState;
  std::vector<double> mPowerLevel;
  std::vector<std::vector<double>> mGainReductionDb;
  std::vector<double> mCurrentGainReductionDb;
  double mSampleRate = 0.0;
  std::vector<double> mHoldElapsed;
  std::unordered_set<Gain*> mListeners;
  // The threshold the edge power was found for, and that power: the smallest
  // power whose level is at or above the threshold.
  double mEdgeThreshold = std::numeric_limits<double>::quiet_NaN();
  double mEdgePower = 0.0;
};

class Gain : public DSP {
 public:
  Gain() = default;
  ~Gain() override = default;

  double** Process(double** inputs, size_t numChannels, size_t numFrames) override;

  // Copied in; per channel and sample the reduction in dB to apply.
  void SetGainReductionDB(const std::vector<std::vector<double>>& gainReductionDb);
  const std::vector<std::vector<double>>& GetGainReductionDB() const { return mGainReductionDb; }

 private:
  std::vector<std::vector<double>> mGainReductionDb;
};

}  // namespace noise_gate
}  // namespace dsp
