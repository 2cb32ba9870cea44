#pragma once

// Runs models trained at 48000 Hz at whatever rate the host plays: each chunk
// of host-rate audio is converted to the model rate with a 5-point Lagrange
// interpolator, run through the model and converted back, with a fourth-order
// Butterworth low-pass on the side of the higher rate. Within half a hertz of
// 48000 Hz the model runs directly on the host's samples, without latency. A
// pedal's channels, each with its own model, share one conversion and run
// through one pass.
//
// The interpolators and the low-pass sections compute exactly what JUCE's
// LagrangeInterpolator and IIR::Filter (with JUCE's low-pass designs) compute,
// value for value, but a block at a time with their state in registers rather
// than through a call per sample.

#include <array>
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
  // The channels one converter holds side by side: a pedal's two.
  static constexpr int kMaxLanes = 2;

  ModelRateResampler() = default;

  void prepare(double hostRate, int maxBlock);

  // Converts numFrames samples of each of the first Lanes channels (lanes) to
  // the model rate, runs lane s through models[s] and converts back, all
  // lanes in one pass. The lanes share the conversion's timing (interpolator
  // position, FIFO fill levels), so every decision is taken once for all of
  // them and their filter recursions hide each other's latency; each lane's
  // samples, histories and filter states are its own, so its output is
  // exactly what it would be alone. A lane without a model, or whose model
  // was given up, gives silence.
  //
  // A chunk whose model output is not finite or lies beyond
  // kModelSampleLimit (or that leaves the lane's low-pass state not finite)
  // is a fault of that lane: its output is silence, the lane starts over from
  // silence in step with the others (its unread samples, interpolator
  // histories and filter states cleared), and its model is flushed with
  // silence for as many frames as it prewarms with, which clears every
  // history a model without feedback has. A model whose answer to that
  // silence is still absurd, or that faults again within a second of model
  // frames after a recovery, is given up (hasFailed). The other lanes play on
  // untouched. The check is one pass of comparisons per chunk; nothing is
  // allocated.
  //
  // A lane left out of calls with fewer lanes joins the next call that
  // includes it from silence, in step with the others.
  template <int Lanes>
  void process(amp::DSP* const (&models)[Lanes], const double* const (&inputs)[Lanes], double* const (&outputs)[Lanes],
               int numFrames);

  // Lane `to` takes lane `from`'s running state (its unread samples,
  // interpolator histories, filter states and fault record) and joins the
  // lanes in step, so that from here on, given the same samples and a model
  // in the same state, it gives what lane `from` gives. `from` is a lane
  // in step (lane 0 always is). Copies within the storage that preparation
  // reserved for every lane alike: nothing is allocated.
  void copyLaneState(int from, int to);

  // True once the lane's model was given up (see process): from then on this
  // converter leaves that lane's output silent and runs its model no more.
  bool hasFailed(int lane = 0) const { return lanes[static_cast<size_t>(lane)].modelFailed; }
  // How often the lane's model's answer was absurd and both were brought back.
  int getRecoveryCount(int lane = 0) const { return lanes[static_cast<size_t>(lane)].recoveries; }

  bool getNeedsResampling() const { return needsResampling; }
  bool getFiltersAtHostRate() const { return filterAtHostRate; }
  bool getFiltersAtModelRate() const { return filterAtModelRate; }
  double getHostRate() const { return hostRate; }
  int getMaxBlockSize() const { return maxBlockSize; }
  int getLatencySamples() const { return latencySamples; }
  // The most frames one chunk may hand to a model: what the wrapper announces
  // to each model as its maximum buffer size.
  int getMaxModelFrames() const { return maxModelFrames; }

  // Two sections designed with JUCE's single-precision low-pass design (the
  // coefficients JUCE's filter would run) and their state cleared.
  static void designLowPass(EqBiquad (&sections)[2], double rate, float cutoff);

 private:
  // One channel's conversion state: plain values and buffers, so a lane can
  // be copied to another.
  struct Lane {
    EqBiquad inputLowPass[2];
    EqBiquad outputLowPass[2];
    EqBiquad modelRateLowPass[2];
    std::vector<float> scratch;
    std::vector<float> inputFifo;
    std::vector<float> outputFifo;
    std::vector<float> modelBlock;
    bool modelFailed = false;
    int recoveries = 0;
    // Model frames since the last recovery, counted up to a second's worth.
    int64_t framesSinceRecovery = 0;
  };
  using LowPass = EqBiquad[2];

  template <int Lanes>
  void processResampled(amp::DSP* const (&models)[Lanes], float* const (&blocks)[Lanes], int k);
  // Each lane's samples through that lane's two sections (the first, then
  // the second), in place; a result that is not finite becomes 0 (the
  // sections keep their state).
  template <int Lanes>
  void runLowPass(LowPass Lane::*sections, float* const (&samples)[Lanes], int n);
  // Drops what every lane has read from a FIFO once that is worth the move.
  template <int Lanes>
  void compact(std::vector<float> Lane::*fifo, uint64_t& readIndex);
  void runModel(amp::DSP& model, float* block, int numFrames);
  bool lowPassStatesFinite(const Lane& lane) const;
  // The lane's unread samples, interpolator histories and filter states back
  // to silence, the shared timing kept; keeps the buffers' storage.
  void startOver(int lane);
  // Runs the model's prewarm length of silence through it (at least one
  // frame, at most kMaxFlushFrames); true when its answer to the last frame,
  // which then looks back on silence alone, is a signal.
  bool flushModel(amp::DSP& model);
  // The fault of a lane's chunk: its output silenced, then start over and
  // flush.
  template <typename Sample>
  void recover(int lane, amp::DSP& model, Sample* output, int numFrames);
  int modelFramesAvailable() const;

  bool needsResampling = false;
  bool filterAtHostRate = false;
  bool filterAtModelRate = false;
  double hostRate = kModelSampleRate;
  double hostToModelRatio = 1.0;
  double modelToHostRatio = 1.0;
  int maxBlockSize = 1;
  int latencySamples = 0;
  int maxModelFrames = 1;
  // The shared timing: both interpolators' position (each lane with its own
  // history), and how far every lane's FIFOs have been read.
  LagrangeInterpolator5<kMaxLanes> toModelInterpolator;
  LagrangeInterpolator5<kMaxLanes> toHostInterpolator;
  uint64_t inputReadIndex = 0;
  uint64_t outputReadIndex = 0;
  // The lanes [0, lanesInStep) went through every call since the last
  // preparation or since they joined again.
  int lanesInStep = kMaxLanes;
  std::array<Lane, kMaxLanes> lanes;
  // Scratch of the models' runs, which run one lane after the other: a lane's
  // model block in double precision, and silence for a flush (maxModelFrames
  // long; the model runs in place, so it is cleared again before each piece).
  std::vector<double> modelBlockDouble;
  std::vector<double> flushBlock;
};

// A pedal's models at the host rate: one 48000 Hz model per channel (one or
// two channels), run together through one ModelRateResampler that holds every
// channel's conversion.
//
// A guitar is one signal, and hosts often feed the same samples to both
// channels. Two channels whose models come from one document and whose whole
// running state (model and conversion) is the same give the same output for
// the same input, so one run can serve both: while the channels are in step,
// processIdenticalChannels runs the first channel alone and hands its output
// to the second, which is left behind. Any other run first brings the second
// channel to the state the first has reached (a copy, allocation-free), then
// runs the channels apart. Either way every output is, bit for bit, what two
// independent runs give.
class ResamplingModel : public amp::DSP {
 public:
  static constexpr int kMaxChannels = ModelRateResampler::kMaxLanes;
  using Models = std::array<std::unique_ptr<amp::DSP>, kMaxChannels>;

  // Where the channels' models come from. Only models built from one document
  // with the same settings may stand in for each other: a model's state copy
  // checks their shapes, not their weights.
  enum class ChannelModels { separate, oneDocument };

  // The first `channels` models, channel by channel (a null model leaves its
  // channel silent; without any model the wrapper leaves its outputs alone).
  ResamplingModel(Models models, int channels, double hostRate, ChannelModels origin = ChannelModels::separate);
  // One channel.
  ResamplingModel(std::unique_ptr<amp::DSP> model, double hostRate);
  ~ResamplingModel() override = default;

  // Both reset and prewarm leave the channels in step when their models come
  // from one document and can copy their states (see channelsInStep).
  void prewarm() override;
  // Every channel of this wrapper.
  void process(double** input, double** output, int numFrames) override;
  void reset(double sampleRate, int maxBufferSize) override;

  // The first Channels channels, each through its own model, in one pass.
  // A second channel left behind by processIdenticalChannels is first brought
  // to the first channel's state; from here on the channels run apart.
  template <int Channels>
  void processChannels(const double* const (&inputs)[Channels], double* const (&outputs)[Channels], int numFrames) {
    static_assert(Channels >= 1 && Channels <= kMaxChannels);
    if (!hasAnyModel() || numFrames <= 0) return;
    runChannelsApart();
    amp::DSP* channelModels[Channels];
    for (int c = 0; c < Channels; ++c) channelModels[c] = models[static_cast<size_t>(c)].get();
    resampler.process<Channels>(channelModels, inputs, outputs, numFrames);
  }
  // The first channel alone.
  void processChannel(const double* input, double* output, int numFrames) {
    const double* const inputs[1] = {input};
    double* const outputs[1] = {output};
    processChannels<1>(inputs, outputs, numFrames);
  }

  // True while one run may serve both channels: the wrapper has two
  // channels whose models come from one document and copy their states, and
  // since the last reset or prewarm the second channel has run only through
  // processIdenticalChannels, so its state is the first channel's (or owed a
  // copy of it).
  bool channelsInStep() const { return secondChannel != SecondChannel::apart; }

  // Both channels on the same samples: while the channels are in step, the
  // first channel's model runs alone and both outputs get its output; the
  // second channel is left behind until a run that needs it. Otherwise both
  // channels run, as processChannels<2> on that input twice.
  void processIdenticalChannels(const double* input, double* const (&outputs)[2], int numFrames);

  int getNumChannels() const { return get_in_channels(); }
  amp::DSP* getModel(int channel = 0) const { return models[static_cast<size_t>(channel)].get(); }
  bool hasModel(int channel = 0) const { return getModel(channel) != nullptr; }
  // The channel's model was given up after absurd answers
  // (ModelRateResampler::process); the pedal then passes that channel's dry
  // signal, as without a model.
  bool hasFailed(int channel = 0) const { return resampler.hasFailed(stateOwner(channel)); }
  const ModelRateResampler& getResampler() const { return resampler; }
  int getLatencySamples() const { return resampler.getLatencySamples(); }

 private:
  // Where the second channel's state stands against the first's.
  enum class SecondChannel {
    same,       // the same state: the channels are in step
    following,  // left behind while the first ran for both: owed a copy of the first's state
    apart,      // its own state
  };

  bool hasAnyModel() const;
  void announceMaximumToModels();
  // The channels in step when their models allow it, else apart.
  void startChannelsInStep();
  // A second channel left behind takes the first's state; then, whatever
  // runs next, the channels are apart.
  void runChannelsApart();
  // The channel whose state answers for `channel`: the first, for a second
  // channel left behind.
  int stateOwner(int channel) const { return channel == 1 && secondChannel == SecondChannel::following ? 0 : channel; }

  Models models;
  ChannelModels modelOrigin;
  SecondChannel secondChannel = SecondChannel::apart;
  ModelRateResampler resampler;
};
