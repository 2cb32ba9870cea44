#pragma once

// Runs a model trained at 48000 Hz at whatever rate the host plays: each chunk
// of host-rate audio is converted to the model rate with a 5-point Lagrange
// interpolator, run through the model and converted back, with a fourth-order
// Butterworth low-pass on the side of the higher rate. Within half a hertz of
// 48000 Hz the model runs directly on the host's samples, without latency.
//
// The interpolators and the low-pass sections compute exactly what JUCE's
// LagrangeInterpolator and IIR::Filter (with JUCE's low-pass designs) compute,
// value for value, but a block at a time with their state in registers rather
// than through a call per sample.

#include <cstdint>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/dsp.h"
#include "plugin/lagrange_interpolator.h"
#include "plugin/signal_guard.h"
#include "plugin/signal_chain_filters.h"

inline constexpr double kModelSampleRate = 48000.0;

// A host rate that is not above 1 Hz (zero, negative, NaN) counts as 48000 Hz.
double effectiveHostRate(double hostRate);

// One wrapper's latency in host samples: 0 within 0.5 Hz of 48000 Hz, else the
// 16 primed model-rate samples in host samples plus the interpolators' and
// filters' delay. A fixed estimate, the same for every model.
int computeResamplerLatency(double hostRate);

class ModelRateResampler {
 public:
  ModelRateResampler() = default;

  void prepare(double hostRate, int maxBlock);
  // A chunk whose model output is not finite or lies beyond kModelSampleLimit
  // (or that leaves a low-pass state that is not finite) is a fault: its
  // output is silence, this converter returns to the state prepare left it in,
  // and the model is flushed with silence for as many frames as it prewarms
  // with, which clears every history a model without feedback has. A model
  // whose answer to that silence is still absurd, or that faults again within
  // a second of model frames after a recovery, is given up (hasFailed). The
  // check is one pass of comparisons per chunk; nothing is allocated.
  void process(amp::DSP& model, const double* input, double* output, int numFrames);
  // Two channels' conversions that stand at the same point (the same rate,
  // block size, buffered amounts and interpolator positions: the two channels
  // of one pedal), each with its own model, in one pass: the interpolator
  // positions are found once, and the two channels' filter recursions hide
  // each other's latency. Each channel's output is exactly what its own
  // process call gives; conversions that do not stand together run one after
  // the other.
  static void processPair(ModelRateResampler& first, amp::DSP& firstModel, const double* firstInput,
                          double* firstOutput, ModelRateResampler& second, amp::DSP& secondModel,
                          const double* secondInput, double* secondOutput, int numFrames);
  bool standsWith(const ModelRateResampler& other) const;
  void processResampled(amp::DSP& model, float* block, int numFrames);
  void runModel(amp::DSP& model, float* block, int numFrames);

  // True once the model was given up (see process): from then on this
  // converter leaves its output silent and runs the model no more.
  bool hasFailed() const { return modelFailed; }
  // How often the model's answer was absurd and both were brought back.
  int getRecoveryCount() const { return recoveries; }

  bool getNeedsResampling() const { return needsResampling; }
  bool getFiltersAtHostRate() const { return filterAtHostRate; }
  bool getFiltersAtModelRate() const { return filterAtModelRate; }
  double getHostRate() const { return hostRate; }
  int getMaxBlockSize() const { return maxBlockSize; }
  int getLatencySamples() const { return latencySamples; }
  // The most frames one chunk may hand to the model: what the wrapper announces
  // to the model as its maximum buffer size.
  int getMaxModelFrames() const { return maxModelFrames; }
  const EqBiquad& getModelRateLowPass(int section) const { return modelRateLowPass[section]; }
  const EqBiquad& getInputLowPass(int section) const { return inputLowPass[section]; }
  const EqBiquad& getOutputLowPass(int section) const { return outputLowPass[section]; }

  // Two sections designed with JUCE's single-precision low-pass design (the
  // coefficients JUCE's filter would run) and their state cleared.
  static void designLowPass(EqBiquad (&sections)[2], double rate, float cutoff);
  // The samples through the first section, then the second, in place; a
  // result that is not finite becomes 0 (the sections keep their state).
  static void runLowPass(EqBiquad (&sections)[2], float* samples, int n);
  // Two channels' sections over their own samples in one loop, each exactly
  // as runLowPass would run it.
  static void runLowPassPair(EqBiquad (&first)[2], float* firstSamples, EqBiquad (&second)[2], float* secondSamples,
                             int n);

 private:
  static void compact(std::vector<float>& fifo, uint64_t& readIndex);
  bool lowPassStatesFinite() const;
  // Everything back to where prepare left it, keeping the buffers' storage.
  void restart();
  // Runs the model's prewarm length of silence through it (at least one
  // frame, at most kMaxFlushFrames); true when its answer to the last frame,
  // which then looks back on silence alone, is a signal.
  bool flushModel(amp::DSP& model);
  // The fault of a chunk: its output silenced, then restart and flush.
  template <typename Sample>
  void recover(amp::DSP& model, Sample* output, int numFrames);
  static void processResampledPair(ModelRateResampler& first, amp::DSP& firstModel, float* firstBlock,
                                   ModelRateResampler& second, amp::DSP& secondModel, float* secondBlock, int k);
  int modelFramesAvailable() const;

  bool needsResampling = false;
  bool filterAtHostRate = false;
  bool filterAtModelRate = false;
  double hostRate = kModelSampleRate;
  double hostToModelRatio = 1.0;
  double modelToHostRatio = 1.0;
  int maxBlockSize = 1;
  int latencySamples = 0;
  LagrangeInterpolator5 toModelInterpolator;
  LagrangeInterpolator5 toHostInterpolator;
  EqBiquad inputLowPass[2];
  EqBiquad outputLowPass[2];
  EqBiquad modelRateLowPass[2];
  std::vector<float> scratch;
  std::vector<float> inputFifo;
  std::vector<float> outputFifo;
  std::vector<float> modelBlock;
  std::vector<double> modelBlockDouble;
  uint64_t inputReadIndex = 0;
  uint64_t outputReadIndex = 0;
  int maxModelFrames = 1;
  // Silence for the model's flush, maxModelFrames long (the model runs in
  // place, so it is cleared again before each piece).
  std::vector<double> flushBlock;
  bool modelFailed = false;
  int recoveries = 0;
  // Model frames since the last recovery, counted up to a second's worth.
  int64_t framesSinceRecovery = 0;
};

// A single-channel model at the host rate that owns one 48000 Hz model.
class ResamplingModel : public amp::DSP {
 public:
  ResamplingModel(std::unique_ptr<amp::DSP> model, double hostRate);
  ~ResamplingModel() override = default;

  void prewarm() override;
  void process(double** input, double** output, int numFrames) override;
  void reset(double sampleRate, int maxBufferSize) override;

  void processChannel(const double* input, double* output, int numFrames);
  // This wrapper's channel and another's (the pedal's other channel) in one
  // pass where their conversions stand together; each output is exactly what
  // processChannel gives it.
  void processChannelPair(ResamplingModel& other, const double* input, double* output, const double* otherInput,
                          double* otherOutput, int numFrames);

  amp::DSP* getModel() const { return model.get(); }
  bool hasModel() const { return model != nullptr; }
  // The model was given up after absurd answers (ModelRateResampler::process);
  // the pedal then passes its dry signal, as without a model.
  bool hasFailed() const { return resampler.hasFailed(); }
  const ModelRateResampler& getResampler() const { return resampler; }
  int getLatencySamples() const { return resampler.getLatencySamples(); }

 private:
  void announceMaximumToModel();

  std::unique_ptr<amp::DSP> model;
  ModelRateResampler resampler;
};
