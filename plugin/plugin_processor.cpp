#include "plugin/plugin_processor.h"

#include <algorithm>
#include <cmath>

#include "engine/activations.h"
#include "plugin/parameter_ids.h"
#include "plugin/profile_table.h"
#include "editor/plugin_editor.h"

juce::AudioProcessor::BusesProperties QuillforgeAudioProcessor::stereoInAndOut() {
  // JUCE's default constructor declares the same two stereo buses but leaves
  // them inactive; a host that does not switch buses on would then feed the
  // plug-in no audio, so both start active.
  return juce::AudioProcessor::BusesProperties()
      .withInput("Input", juce::AudioChannelSet::stereo(), true)
      .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

QuillforgeAudioProcessor::QuillforgeAudioProcessor()
    : juce::AudioProcessor(stereoInAndOut()),
      juce::Thread(kLoaderThreadName),
      valueTreeState(*this, nullptr, juce::Identifier(kStateType), createParameterLayout()),
      chainParameters(findChainParameters(valueTreeState)) {
  for (auto* meters : {&inputPeakDb, &outputPeakDb, &inputRmsDb, &outputRmsDb})
    for (auto& meter : *meters) meter.store(kMeterFloorDb);
  for (auto& model : activeModels) model.store(nullptr);
  for (auto& index : requestedProfile) index.store(-1);
  for (auto& index : loadedProfile) index.store(-1);

  ensureModelArchitecturesRegistered();
  amp::activations::enable_fast_tanh();
  gateTrigger.AddListener(&gateGain);
  valueTreeState.addParameterListener(ParamIDs::pedalAProfile, this);
  valueTreeState.addParameterListener(ParamIDs::pedalBProfile, this);
  resizeWorkBuffers(kMinWorkBufferSize);
  resetGlides();

  startThread(juce::Thread::Priority::normal);
}

QuillforgeAudioProcessor::~QuillforgeAudioProcessor() {
  valueTreeState.removeParameterListener(ParamIDs::pedalAProfile, this);
  valueTreeState.removeParameterListener(ParamIDs::pedalBProfile, this);

  prepared.store(false);
  prepareGeneration.fetch_add(1);
  pendingLoadMask.store(0);

  signalThreadShouldExit();
  wakeLoader();
  stopThread(kLoaderStopTimeoutMs);
}

const juce::String QuillforgeAudioProcessor::getName() const { return "HOLLOWMERE"; }

void QuillforgeAudioProcessor::readRequestedProfiles() {
  // Stored clamped, as parameterChanged does: an index outside the table would
  // never match the clamped index a build records, and the loader would rebuild
  // for ever.
  requestedProfile[pedalA].store(
      clampProfileIndex(profileIndexFromValue(valueTreeState.getRawParameterValue(ParamIDs::pedalAProfile)->load())));
  requestedProfile[pedalB].store(
      clampProfileIndex(profileIndexFromValue(valueTreeState.getRawParameterValue(ParamIDs::pedalBProfile)->load())));
}

void QuillforgeAudioProcessor::prepareToPlay(double rate, int samplesPerBlock) {
  // From here on a load the loader thread has in flight is refused at its
  // hand-over.
  prepared.store(false);
  prepareGeneration.fetch_add(1);
  pendingLoadMask.store(0);

  sampleRate = rate;
  blockSize = std::max(1, samplesPerBlock);
  loaderSampleRate.store(rate);
  loaderBlockSize.store(blockSize);

  resizeWorkBuffers(std::max(blockSize, kMinWorkBufferSize));

  gateTrigger.SetSampleRate(rate);

  for (auto& filter : tightFilters) filter.reset();
  lastTight = -1.0f;
  updateTightFilter();

  // The 20 Hz output high-pass: JUCE's design, normalised by JUCE (a0 = 1),
  // taken over exactly.
  outputHighPassCoefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass(rate, 20.0f);
  const float* hp = outputHighPassCoefficients->getRawCoefficients();
  for (auto& filter : outputHighPass) {
    filter.setCoefficients(hp[0], hp[1], hp[2], 1.0f, hp[3], hp[4]);
    filter.reset();
  }

  const auto rmsLength = static_cast<size_t>(std::max(1L, std::lround(0.3 * rate)));
  for (size_t c = 0; c < 2; ++c) {
    lowShelf[c].reset();
    highShelf[c].reset();
    midPeak[c].reset();
  }
  inputRms.resizeAndClear(rmsLength);
  outputRms.resizeAndClear(rmsLength);

  lastEqSampleRate = -1.0;
  updateToneEq();

  primeNoiseGate();
  resetGlides();

  readRequestedProfiles();
  loadPedalANow(clampProfileIndex(requestedProfile[pedalA].load()), rate, blockSize);
  loadPedalBNow(clampProfileIndex(requestedProfile[pedalB].load()), rate, blockSize);

  prepared.store(true);

  // A profile change made while the models above were built was ignored by
  // parameterChanged, because the processor was not prepared yet.
  readRequestedProfiles();
  int changed = 0;
  if (requestedProfile[pedalA].load() != loadedProfile[pedalA].load()) changed |= 1;
  if (requestedProfile[pedalB].load() != loadedProfile[pedalB].load()) changed |= 2;
  if (changed != 0) {
    pendingLoadMask.fetch_or(changed);
    wakeLoader();
  }
}

void QuillforgeAudioProcessor::releaseResources() {
  prepared.store(false);
  prepareGeneration.fetch_add(1);
  pendingLoadMask.store(0);
  wakeLoader();
}

bool QuillforgeAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
  if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1) return false;
  const auto& input = layouts.getMainInputChannelSet();
  const auto& output = layouts.getMainOutputChannelSet();
  return input == output && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

void QuillforgeAudioProcessor::updateLatency() {
  // Runs on the preparing thread and on the loader after each hand-over. The
  // rate comes from the atomic copy that preparation writes together with
  // sampleRate, and the lock keeps a loader update from interleaving with a
  // preparation's own.
  const juce::ScopedLock lock(latencyLock);
  const int wrapperLatency = computeResamplerLatency(loaderSampleRate.load());

  if (!prepared.load()) {
    for (auto& line : dryDelays) line.clearAndSetLength(wrapperLatency);

    const int total = std::max(0, 2 * wrapperLatency);
    for (auto& ring : bypassDelays) ring.assign(static_cast<size_t>(total), 0.0f);
    bypassWriteIndex = 0;
  }

  const int reported = 2 * wrapperLatency;
  if (reported != getLatencySamples()) setLatencySamples(reported);
}

void QuillforgeAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
  const int numSamples = buffer.getNumSamples();
  const int inputs = getTotalNumInputChannels();
  const int outputs = getTotalNumOutputChannels();
  for (int c = inputs; c < outputs; ++c) buffer.clear(c, 0, numSamples);

  const int channels = std::min({inputs, outputs, buffer.getNumChannels(), 2});
  const auto length = static_cast<int>(bypassDelays[0].size());
  if (length == 0 || numSamples <= 0) return;

  int writeIndex = bypassWriteIndex;
  for (int c = 0; c < channels; ++c) {
    float* ring = bypassDelays[static_cast<size_t>(c)].data();
    float* samples = buffer.getWritePointer(c);
    writeIndex = bypassWriteIndex;
    for (int i = 0; i < numSamples; ++i) {
      const float delayed = ring[writeIndex];
      ring[writeIndex] = samples[i];
      samples[i] = delayed;
      if (++writeIndex == length) writeIndex = 0;
    }
  }
  if (channels > 0) bypassWriteIndex = writeIndex;
}

double QuillforgeAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuillforgeAudioProcessor::acceptsMidi() const { return false; }
bool QuillforgeAudioProcessor::producesMidi() const { return false; }
bool QuillforgeAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QuillforgeAudioProcessor::createEditor() {
  return new QuillforgeAudioProcessorEditor(*this);
}

bool QuillforgeAudioProcessor::hasEditor() const { return true; }

// One fixed program. A VST3 host lists it as the plug-in's factory preset, so it
// carries a name: a blank entry in a host's preset list looks like a fault.
int QuillforgeAudioProcessor::getNumPrograms() { return 1; }
int QuillforgeAudioProcessor::getCurrentProgram() { return 0; }
void QuillforgeAudioProcessor::setCurrentProgram(int) {}
const juce::String QuillforgeAudioProcessor::getProgramName(int index) {
  return index == 0 ? juce::String(kDefaultProgramName) : juce::String();
}
void QuillforgeAudioProcessor::changeProgramName(int, const juce::String&) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QuillforgeAudioProcessor(); }
