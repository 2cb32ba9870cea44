#pragma once

// The plug-in's audio processor, the root object the host's wrapper creates:
// fourteen parameters and their state, two model stages ("Pedal A", "Pedal B")
// whose models a background loader thread builds, the signal chain, the noise
// gate and the level meters the editor shows.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <nlohmann/json.hpp>

#include "engine/model_config.h"
#include "plugin/noise_gate.h"
#include "plugin/parameter_glide.h"
#include "plugin/resampling_model.h"
#include "plugin/signal_guard.h"
#include "plugin/signal_chain_filters.h"

class QuillforgeAudioProcessor : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener,
                                 public juce::Thread {
 public:
  enum Pedal { pedalA = 0, pedalB = 1 };

  static constexpr int kMinWorkBufferSize = 4096;
  static constexpr int kLoaderStopTimeoutMs = 10000;
  static constexpr int kLoaderIdleWaitMs = 50;
  static constexpr const char* kLoaderThreadName = "Hollowmere A2 model loader";
  static constexpr const char* kStateType = "PARAMS";
  static constexpr const char* kDefaultProgramName = "Default";
  // Longest ramp of a gain or mix change; a shorter block ramps over itself.
  static constexpr double kGlideSeconds = 0.02;

  QuillforgeAudioProcessor();
  ~QuillforgeAudioProcessor() override;

  //==== juce::AudioProcessor
  const juce::String getName() const override;
  void prepareToPlay(double sampleRate, int samplesPerBlock) override;
  void releaseResources() override;
  // Mono to mono and stereo to stereo only: the chain processes at most two
  // channels, so a wider layout would pass its other channels unprocessed and,
  // under the host's bypass, out of time with the rest.
  bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
  using juce::AudioProcessor::processBlock;
  using juce::AudioProcessor::processBlockBypassed;
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  // The host's bypass delays the input by the reported latency, so a track's
  // timing does not jump when the plug-in is bypassed.
  void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  double getTailLengthSeconds() const override;
  bool acceptsMidi() const override;
  bool producesMidi() const override;
  bool isMidiEffect() const override;
  juce::AudioProcessorEditor* createEditor() override;
  bool hasEditor() const override;
  int getNumPrograms() override;
  int getCurrentProgram() override;
  void setCurrentProgram(int index) override;
  const juce::String getProgramName(int index) override;
  void changeProgramName(int index, const juce::String& newName) override;
  void getStateInformation(juce::MemoryBlock& destData) override;
  void setStateInformation(const void* data, int sizeInBytes) override;

  //==== juce::AudioProcessorValueTreeState::Listener
  void parameterChanged(const juce::String& parameterID, float newValue) override;

  //==== juce::Thread: the model loader
  void run() override;

  //==== Parameters and profiles
  static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
  static juce::StringArray getProfileNames();

  //==== Architecture registration, once per process
  static void ensureModelArchitecturesRegistered();
  static bool registerModelArchitectures();
  static void registerConfigParserIfAbsent(const std::string& name, amp::ConfigParser parser);

  //==== Latency: depends on the sample rate alone, so only preparation sets it
  void updateLatency();

  //==== Model loading and hand-over
  void requestModelLoad(int pedalBits);
  // A pedal's wrapper with a model of the profile on each of its two
  // channels; null on any failure, never throws.
  std::unique_ptr<ResamplingModel> createProfileModel(int profileIndex, double sampleRate, int blockSize);
  // Everything of a profile build after its document is loaded: a model for
  // each of `channels` channels (1 or 2), each at its smallest slimmable
  // size, together in one resampling wrapper, reset and prewarmed. Null on
  // any failure, including a model that is not one channel in and one out;
  // never throws.
  static std::unique_ptr<ResamplingModel> createModelFromDocument(const nlohmann::json& document, double sampleRate,
                                                                  int blockSize, int channels = 1);
  nlohmann::json loadProfileJson(int profileIndex);
  static nlohmann::json selectContainerSubmodel(nlohmann::json document);
  static void setSlimmableToSmallest(const std::unique_ptr<amp::DSP>& model);
  bool installModelIfCurrent(int pedal, std::unique_ptr<ResamplingModel>& newModel, int generation, int profileIndex);
  void installModel(int pedal, std::unique_ptr<ResamplingModel>& newModel);
  void loadPedalANow(int profileIndex, double sampleRate, int blockSize);
  void loadPedalBNow(int profileIndex, double sampleRate, int blockSize);

  //==== Signal chain
  void resizeWorkBuffers(int n);
  void updateTightFilter();
  void updateToneEq();
  void applyNoiseGate(double thresholdDb, int numChannels, int numSamples);

  //==== Read access for the editor and the tests
  juce::AudioProcessorValueTreeState& getValueTreeState() { return valueTreeState; }
  bool isPrepared() const { return prepared.load(); }
  double getPreparedSampleRate() const { return sampleRate; }
  int getPreparedBlockSize() const { return blockSize; }
  int getPrepareGeneration() const { return prepareGeneration.load(); }
  int getPendingLoadMask() const { return pendingLoadMask.load(); }
  int getRequestedProfile(int pedal) const { return requestedProfile[static_cast<size_t>(pedal)].load(); }
  int getLoadedProfile(int pedal) const { return loadedProfile[static_cast<size_t>(pedal)].load(); }
  int getDryDelayLength(int index) const { return dryDelays[static_cast<size_t>(index)].length; }
  int getWorkBufferSize() const { return static_cast<int>(workBuffers[0].size()); }
  uint64_t getBlocksProcessed() const { return blocksProcessed.load(); }
  int getBlocksInProgress() const { return blocksInProgress.load(); }
  const dsp::noise_gate::Trigger& getGateTrigger() const { return gateTrigger; }
  const EqBiquad& getOutputHighPass(int channel) const { return outputHighPass[static_cast<size_t>(channel)]; }
  // The design both output high-passes run: JUCE's 20 Hz high-pass (null
  // before the first preparation, when the sections pass audio through).
  const juce::dsp::IIR::Coefficients<float>::Ptr& getOutputHighPassCoefficients() const {
    return outputHighPassCoefficients;
  }
  const RmsWindow<2>& getInputRmsWindows() const { return inputRms; }
  const TightHighPass& getTightFilter(int channel) const { return tightFilters[static_cast<size_t>(channel)]; }
  const EqBiquad& getLowShelf(int channel) const { return lowShelf[static_cast<size_t>(channel)]; }
  const EqBiquad& getHighShelf(int channel) const { return highShelf[static_cast<size_t>(channel)]; }
  const EqBiquad& getMidPeak(int channel) const { return midPeak[static_cast<size_t>(channel)]; }
  // While both channels of a pedal carry the same samples and its wrapper's
  // channels are in step, one model run serves both (on by default). Off,
  // every pedal runs both channels' models always: the plain form that tests
  // compare the shared runs against, bit for bit. Not a parameter and not
  // saved; any thread, taking effect from the next block.
  void setIdenticalChannelsRunOnce(bool enabled) { identicalChannelsRunOnce.store(enabled); }
  bool getIdenticalChannelsRunOnce() const { return identicalChannelsRunOnce.load(); }
  // The pedal's wrapper, with a model on each channel, or null.
  const ResamplingModel* getActiveModel(int pedal) const { return activeModels[static_cast<size_t>(pedal)].load(); }
  bool hasActiveModel(int pedal) const { return getActiveModel(pedal) != nullptr; }

  // Level meters in dB, floor -60: peaks are running maxima since the editor
  // last took them; RMS values are the latest block's.
  std::array<std::atomic<float>, 2> inputPeakDb;
  std::array<std::atomic<float>, 2> outputPeakDb;
  std::array<std::atomic<float>, 2> inputRmsDb;
  std::array<std::atomic<float>, 2> outputRmsDb;

 private:
  juce::AudioProcessorValueTreeState valueTreeState;

  // Per pedal (A, B), one wrapper with the models of both channels.
  // ownedModels are the sole owners; activeModels are the copies the audio
  // thread reads without a lock.
  std::array<std::unique_ptr<ResamplingModel>, 2> ownedModels;
  std::array<std::atomic<ResamplingModel*>, 2> activeModels;

  std::array<std::vector<double>, 2> workBuffers;
  std::array<std::vector<double>, 2> wetBuffersA;
  std::array<std::vector<double>, 2> wetBuffersB;
  std::array<std::vector<double>, 2> dryBuffers;
  // Pedal A channel 0, pedal A channel 1, pedal B channel 0, pedal B channel 1.
  std::array<DryDelayLine, 4> dryDelays;
  std::array<double*, 2> workPointers{};
  // Both meters of a side (the two channels, or twice the one of a mono chain).
  RmsWindow<2> inputRms;
  RmsWindow<2> outputRms;
  dsp::noise_gate::Trigger gateTrigger;
  dsp::noise_gate::Gain gateGain;
  std::array<TightHighPass, 2> tightFilters;
  std::array<EqBiquad, 2> lowShelf;
  std::array<EqBiquad, 2> highShelf;
  std::array<EqBiquad, 2> midPeak;
  // JUCE's filter arithmetic (transposed direct form II, single precision) on
  // JUCE's design, run inside the equaliser's loop.
  std::array<EqBiquad, 2> outputHighPass;
  juce::dsp::IIR::Coefficients<float>::Ptr outputHighPassCoefficients;

  double sampleRate = 44100.0;
  int blockSize = 512;
  float lastTight = -1.0f;
  float lastTone = -1000.0f;
  float lastMid = -1000.0f;
  float lastShape = -1.0f;
  double lastEqSampleRate = -1.0;

  std::atomic<bool> prepared{false};
  std::atomic<double> loaderSampleRate{44100.0};
  std::atomic<int> loaderBlockSize{512};
  std::atomic<int> prepareGeneration{0};
  std::atomic<int> pendingLoadMask{0};
  std::array<std::atomic<int>, 2> requestedProfile;
  std::array<std::atomic<int>, 2> loadedProfile;
  std::atomic<bool> identicalChannelsRunOnce{true};
  std::atomic<int> blocksInProgress{0};
  std::atomic<uint64_t> blocksProcessed{0};
  juce::CriticalSection modelLock;

  // The atomics behind the parameters the chain reads on every block, looked up
  // once: a lookup by ID would build temporary strings on the audio thread.
  struct ChainParameters {
    std::atomic<float>* input;
    std::atomic<float>* pedalAMix;
    std::atomic<float>* pedalABypass;
    std::atomic<float>* pedalBMix;
    std::atomic<float>* pedalBBypass;
    std::atomic<float>* gateThreshold;
    std::atomic<float>* gateActive;
    std::atomic<float>* tight;
    std::atomic<float>* tone;
    std::atomic<float>* mid;
    std::atomic<float>* shape;
    std::atomic<float>* output;
  };
  ChainParameters chainParameters{};

  // What one block reads once for each pedal: its wrapper, bypass and the mix
  // over the block.
  struct PedalBlockSettings {
    ResamplingModel* wrapper = nullptr;
    bool bypassed = true;
    ParameterGlide::Ramp mix;
  };
  std::array<PedalBlockSettings, 2> pedalSettings;

  // Input gain, output gain and the pedals' mixes ramp to a new value instead
  // of stepping at a block boundary, which would click.
  ParameterGlide inputGainGlide;
  ParameterGlide outputGainGlide;
  std::array<ParameterGlide, 2> mixGlides;

  // Wakes the loader without blocking the caller, which may be the audio thread
  // (host automation); releases only when no wake-up is pending.
  std::counting_semaphore<> loaderWakeup{0};
  std::atomic<int> loaderWakeups{0};
  // Serialises the latency update of a preparation and of a loader hand-over.
  juce::CriticalSection latencyLock;

  // The host bypass's delay line per channel, sized by preparation to the
  // reported latency.
  std::array<std::vector<float>, 2> bypassDelays;
  int bypassWriteIndex = 0;

  static BusesProperties stereoInAndOut();
  static ChainParameters findChainParameters(juce::AudioProcessorValueTreeState& state);
  void processSlice(juce::AudioBuffer<float>& buffer, int inputs, int outputs);
  // The chain on its first Channels channels (1 or 2).
  template <size_t Channels>
  void processChannels(juce::AudioBuffer<float>& buffer, int outputs);
  template <size_t Channels>
  void runOutputStage(juce::AudioBuffer<float>& buffer, int outputs, const ParameterGlide::Ramp& gain);
  template <size_t Channels>
  void runPedal(int pedal, int numSamples);
  void resetStatesThatAreNotFinite(int channels);
  void primeNoiseGate();
  void resetGlides();
  void wakeLoader();
  bool waitForLoaderWakeup(int milliseconds);
  void swapModel(int pedal, std::unique_ptr<ResamplingModel>& newModel);
  void waitForBlocksAfterSwap(uint64_t seen);
  void loadPedalNow(int pedal, int profileIndex, double sampleRate, int blockSize);
  void readRequestedProfiles();
  void sanitiseRestoredState(juce::ValueTree& tree);

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillforgeAudioProcessor)
};
