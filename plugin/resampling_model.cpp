#include "plugin/resampling_model.h"

#include <algorithm>
#include <cmath>

namespace {

// Quality factors of the two sections of a fourth-order Butterworth low-pass:
// 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
constexpr float kButterworthQ1 = 0.5411961f;
constexpr float kButterworthQ2 = 1.3065629f;

constexpr float kHostRateCutoffHz = 21500.0f;
constexpr int kPrimingSamples = 16;
constexpr int kConstructionBlock = 2048;
// The interpolator needs this many samples ahead of its read position.
constexpr int kInterpolatorLookahead = 4;
constexpr uint64_t kCompactionThreshold = 4096;
// A model that faults again within this many model frames (one second) after
// a recovery is given up: its fault is its own, not a stray input's, and
// flushing it again and again would cost the audio thread its prewarm work on
// every chunk.
constexpr int64_t kRefaultFrames = static_cast<int64_t>(kModelSampleRate);
// The most silence a flush runs through a model, on the audio thread: the
// embedded profiles' memory (6347 frames) fits well, while a model that looks
// back much further is not flushed for seconds; its last answer is then still
// owed to what it held, so it is given up.
constexpr int kMaxFlushFrames = 16384;

int announcedModelFrames(int hostBlock, double rate) {
  return std::max(1, static_cast<int>(std::ceil(static_cast<double>(hostBlock) * kModelSampleRate / rate)));
}

}  // namespace

double effectiveHostRate(double hostRate) {
  // Written so that NaN also takes the fallback.
  if (!(hostRate > 1.0)) return kModelSampleRate;
  return hostRate;
}

int computeResamplerLatency(double hostRate) {
  const double rate = effectiveHostRate(hostRate);
  if (std::abs(rate - kModelSampleRate) <= 0.5) return 0;
  const int primed = static_cast<int>(std::lround(rate / kModelSampleRate * kPrimingSamples));
  if (rate < kModelSampleRate) return primed + 4;
  return primed + static_cast<int>(std::ceil(rate / kModelSampleRate * 4.0)) + 2;
}

void ModelRateResampler::designLowPass(EqBiquad (&sections)[2], double rate, float cutoff) {
  // JUCE's design has a0 = 1, so the normalisation divides by 1 and the
  // coefficients are exactly those JUCE's filter would hold.
  using Design = juce::dsp::IIR::ArrayCoefficients<float>;
  const float qs[2] = {kButterworthQ1, kButterworthQ2};
  for (int s = 0; s < 2; ++s) {
    const auto c = Design::makeLowPass(rate, cutoff, qs[s]);
    sections[s].setCoefficients(c[0], c[1], c[2], c[3], c[4], c[5]);
    sections[s].reset();
  }
}

void ModelRateResampler::runLowPass(EqBiquad (&sections)[2], float* samples, int n) {
  // Both sections' state in locals: the samples are floats like the state, so
  // stores through them would otherwise force every state value through
  // memory on every sample.
  EqBiquad first = sections[0];
  EqBiquad second = sections[1];
  for (int i = 0; i < n; ++i) {
    const float y = second.processSample(first.processSample(samples[i]));
    samples[i] = std::isfinite(y) ? y : 0.0f;
  }
  sections[0] = first;
  sections[1] = second;
}

void ModelRateResampler::compact(std::vector<float>& fifo, uint64_t& readIndex) {
  if (readIndex > kCompactionThreshold && 2 * readIndex > fifo.size()) {
    fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(readIndex));
    readIndex = 0;
  }
}

void ModelRateResampler::runLowPassPair(EqBiquad (&first)[2], float* firstSamples, EqBiquad (&second)[2],
                                        float* secondSamples, int n) {
  EqBiquad a0 = first[0], a1 = first[1], b0 = second[0], b1 = second[1];
  for (int i = 0; i < n; ++i) {
    const float ya = a1.processSample(a0.processSample(firstSamples[i]));
    const float yb = b1.processSample(b0.processSample(secondSamples[i]));
    firstSamples[i] = std::isfinite(ya) ? ya : 0.0f;
    secondSamples[i] = std::isfinite(yb) ? yb : 0.0f;
  }
  first[0] = a0;
  first[1] = a1;
  second[0] = b0;
  second[1] = b1;
}

void ModelRateResampler::prepare(double rate, int maxBlock) {
  hostRate = effectiveHostRate(rate);
  needsResampling = std::abs(hostRate - kModelSampleRate) > 0.5;
  maxBlockSize = std::max(1, maxBlock);
  maxModelFrames = announcedModelFrames(maxBlockSize, hostRate);
  flushBlock.assign(static_cast<size_t>(maxModelFrames), 0.0);
  modelFailed = false;
  recoveries = 0;
  framesSinceRecovery = kRefaultFrames;

  inputFifo.clear();
  outputFifo.clear();
  inputReadIndex = 0;
  outputReadIndex = 0;
  toModelInterpolator.reset();
  toHostInterpolator.reset();
  latencySamples = 0;
  filterAtHostRate = false;
  filterAtModelRate = false;

  scratch.assign(static_cast<size_t>(maxBlockSize), 0.0f);

  if (!needsResampling) {
    modelBlock.clear();
    modelBlockDouble.clear();
    return;
  }

  modelToHostRatio = kModelSampleRate / hostRate;
  hostToModelRatio = hostRate / kModelSampleRate;
  const int q = 4 * std::max(64, maxBlockSize);
  const int m = static_cast<int>(std::ceil(q / hostToModelRatio)) + 32;
  modelBlock.assign(static_cast<size_t>(m), 0.0f);
  modelBlockDouble.assign(static_cast<size_t>(m), 0.0);
  inputFifo.reserve(8 * static_cast<size_t>(q) + 8192);
  outputFifo.reserve(8 * static_cast<size_t>(m) + 8192);
  outputFifo.assign(kPrimingSamples, 0.0f);

  if (hostRate > kModelSampleRate) {
    filterAtHostRate = true;
    designLowPass(inputLowPass, hostRate, kHostRateCutoffHz);
    designLowPass(outputLowPass, hostRate, kHostRateCutoffHz);
  } else {
    filterAtModelRate = true;
    const float cutoff = static_cast<float>(std::min(0.45 * hostRate, static_cast<double>(kHostRateCutoffHz)));
    designLowPass(modelRateLowPass, kModelSampleRate, cutoff);
  }

  latencySamples = computeResamplerLatency(hostRate);
}

void ModelRateResampler::process(amp::DSP& model, const double* input, double* output, int numFrames) {
  if (input == nullptr || output == nullptr || numFrames <= 0) return;

  for (int offset = 0; offset < numFrames; offset += maxBlockSize) {
    const int k = std::min(maxBlockSize, numFrames - offset);
    if (!needsResampling) {
      if (modelFailed) {
        std::fill(output + offset, output + offset + k, 0.0);
        continue;
      }
      // The model takes non-const pointers; it only reads its input.
      double* in[1] = {const_cast<double*>(input + offset)};
      double* out[1] = {output + offset};
      model.process(in, out, k);
      framesSinceRecovery = std::min(framesSinceRecovery + k, kRefaultFrames);
      if (!allWithin(output + offset, k, kModelSampleLimit)) recover(model, output + offset, k);
      continue;
    }
    for (int i = 0; i < k; ++i) scratch[static_cast<size_t>(i)] = static_cast<float>(input[offset + i]);
    processResampled(model, scratch.data(), k);
    for (int i = 0; i < k; ++i) output[offset + i] = static_cast<double>(scratch[static_cast<size_t>(i)]);
  }
}

bool ModelRateResampler::lowPassStatesFinite() const {
  float sum = 0.0f;
  for (const auto* sections : {&inputLowPass, &outputLowPass, &modelRateLowPass})
    for (const EqBiquad& section : *sections) sum += (section.s1 - section.s1) + (section.s2 - section.s2);
  // x - x is 0 for every finite x and NaN otherwise.
  return sum == 0.0f;
}

void ModelRateResampler::restart() {
  inputFifo.clear();
  outputFifo.clear();
  inputReadIndex = 0;
  outputReadIndex = 0;
  toModelInterpolator.reset();
  toHostInterpolator.reset();
  // Within the capacity prepare reserved: nothing is allocated.
  if (needsResampling) outputFifo.assign(kPrimingSamples, 0.0f);
  for (auto* sections : {&inputLowPass, &outputLowPass, &modelRateLowPass})
    for (EqBiquad& section : *sections) section.reset();
}

bool ModelRateResampler::flushModel(amp::DSP& model) {
  const int total = std::clamp(model.prewarm_samples(), 1, kMaxFlushFrames);
  double* const block = flushBlock.data();
  int piece = 0;
  for (int done = 0; done < total; done += piece) {
    piece = std::min(maxModelFrames, total - done);
    std::fill(block, block + piece, 0.0);
    double* io[1] = {block};
    model.process(io, io, piece);
  }
  // Only the last answer is owed to silence alone: the earlier ones of the
  // last piece still look back past the flush's start.
  return std::fabs(block[piece - 1]) <= kModelSampleLimit;
}

template <typename Sample>
void ModelRateResampler::recover(amp::DSP& model, Sample* output, int numFrames) {
  std::fill(output, output + numFrames, Sample(0));
  restart();
  ++recoveries;
  if (recoveries > 1 && framesSinceRecovery < kRefaultFrames)
    modelFailed = true;
  else if (!flushModel(model))
    modelFailed = true;
  framesSinceRecovery = 0;
}

bool ModelRateResampler::standsWith(const ModelRateResampler& other) const {
  return this != &other && needsResampling && other.needsResampling && !modelFailed && !other.modelFailed &&
         hostRate == other.hostRate && maxBlockSize == other.maxBlockSize && maxModelFrames == other.maxModelFrames &&
         modelBlock.size() == other.modelBlock.size() && filterAtHostRate == other.filterAtHostRate &&
         filterAtModelRate == other.filterAtModelRate &&
         inputFifo.size() - inputReadIndex == other.inputFifo.size() - other.inputReadIndex &&
         outputFifo.size() - outputReadIndex == other.outputFifo.size() - other.outputReadIndex &&
         toModelInterpolator.getSubSamplePosition() == other.toModelInterpolator.getSubSamplePosition() &&
         toHostInterpolator.getSubSamplePosition() == other.toHostInterpolator.getSubSamplePosition();
}

// How many model frames the unread input allows now (0 or fewer: none). The
// FIFO's fill can allow one or two frames more than the maximum that was
// announced to the model; those stay in the input FIFO for the next chunk, so
// no audio is lost and the timing does not move.
int ModelRateResampler::modelFramesAvailable() const {
  const double unread = static_cast<double>(inputFifo.size() - inputReadIndex);
  const int available = static_cast<int>(std::floor((unread - kInterpolatorLookahead) / hostToModelRatio));
  if (available < 0) return -1;
  return std::min({available, static_cast<int>(modelBlock.size()), maxModelFrames});
}

void ModelRateResampler::processPair(ModelRateResampler& first, amp::DSP& firstModel, const double* firstInput,
                                     double* firstOutput, ModelRateResampler& second, amp::DSP& secondModel,
                                     const double* secondInput, double* secondOutput, int numFrames) {
  if (firstInput == nullptr || firstOutput == nullptr || secondInput == nullptr || secondOutput == nullptr ||
      numFrames <= 0 || !first.standsWith(second)) {
    first.process(firstModel, firstInput, firstOutput, numFrames);
    second.process(secondModel, secondInput, secondOutput, numFrames);
    return;
  }
  const int chunk = first.maxBlockSize;
  for (int offset = 0; offset < numFrames; offset += chunk) {
    const int k = std::min(chunk, numFrames - offset);
    float* a = first.scratch.data();
    float* b = second.scratch.data();
    for (int i = 0; i < k; ++i) {
      a[i] = static_cast<float>(firstInput[offset + i]);
      b[i] = static_cast<float>(secondInput[offset + i]);
    }
    processResampledPair(first, firstModel, a, second, secondModel, b, k);
    for (int i = 0; i < k; ++i) {
      firstOutput[offset + i] = static_cast<double>(a[i]);
      secondOutput[offset + i] = static_cast<double>(b[i]);
    }
  }
}

// processResampled for two conversions that stand together: every decision
// (how many model frames, whether the output FIFO holds enough) is the same
// for both, since it depends only on what they share.
void ModelRateResampler::processResampledPair(ModelRateResampler& first, amp::DSP& firstModel, float* firstBlock,
                                              ModelRateResampler& second, amp::DSP& secondModel, float* secondBlock,
                                              int k) {
  if (first.filterAtHostRate) runLowPassPair(first.inputLowPass, firstBlock, second.inputLowPass, secondBlock, k);

  for (auto* r : {&first, &second}) compact(r->inputFifo, r->inputReadIndex);
  first.inputFifo.insert(first.inputFifo.end(), firstBlock, firstBlock + k);
  second.inputFifo.insert(second.inputFifo.end(), secondBlock, secondBlock + k);

  bool firstFaulty = false;
  bool secondFaulty = false;
  const int n = first.modelFramesAvailable();
  if (n > 0) {
    const int consumed = LagrangeInterpolator5::processPair(
        first.hostToModelRatio, first.toModelInterpolator, first.inputFifo.data() + first.inputReadIndex,
        first.modelBlock.data(), second.toModelInterpolator, second.inputFifo.data() + second.inputReadIndex,
        second.modelBlock.data(), n);
    if (consumed > 0) {
      first.inputReadIndex += static_cast<uint64_t>(consumed);
      second.inputReadIndex += static_cast<uint64_t>(consumed);
    }

    first.runModel(firstModel, first.modelBlock.data(), n);
    second.runModel(secondModel, second.modelBlock.data(), n);
    firstFaulty = !allWithin(first.modelBlock.data(), n, static_cast<float>(kModelSampleLimit));
    secondFaulty = !allWithin(second.modelBlock.data(), n, static_cast<float>(kModelSampleLimit));

    if (first.filterAtModelRate)
      runLowPassPair(first.modelRateLowPass, first.modelBlock.data(), second.modelRateLowPass, second.modelBlock.data(),
                     n);

    for (auto* r : {&first, &second}) {
      compact(r->outputFifo, r->outputReadIndex);
      r->outputFifo.insert(r->outputFifo.end(), r->modelBlock.begin(), r->modelBlock.begin() + n);
    }
  }

  const int need = static_cast<int>(std::ceil(k * first.modelToHostRatio));
  if (static_cast<double>(first.outputFifo.size() - first.outputReadIndex) < need) {
    std::fill(firstBlock, firstBlock + k, 0.0f);
    std::fill(secondBlock, secondBlock + k, 0.0f);
  } else {
    const int consumed = LagrangeInterpolator5::processPair(
        first.modelToHostRatio, first.toHostInterpolator, first.outputFifo.data() + first.outputReadIndex, firstBlock,
        second.toHostInterpolator, second.outputFifo.data() + second.outputReadIndex, secondBlock, k);
    if (consumed > 0) {
      first.outputReadIndex += static_cast<uint64_t>(consumed);
      second.outputReadIndex += static_cast<uint64_t>(consumed);
    }
  }

  if (first.filterAtHostRate) runLowPassPair(first.outputLowPass, firstBlock, second.outputLowPass, secondBlock, k);

  for (auto* r : {&first, &second})
    r->framesSinceRecovery = std::min(r->framesSinceRecovery + std::max(n, 0), kRefaultFrames);
  if (firstFaulty || !first.lowPassStatesFinite()) first.recover(firstModel, firstBlock, k);
  if (secondFaulty || !second.lowPassStatesFinite()) second.recover(secondModel, secondBlock, k);
}

void ModelRateResampler::processResampled(amp::DSP& model, float* block, int k) {
  if (modelFailed) {
    std::fill(block, block + k, 0.0f);
    return;
  }
  if (filterAtHostRate) runLowPass(inputLowPass, block, k);

  compact(inputFifo, inputReadIndex);
  inputFifo.insert(inputFifo.end(), block, block + k);

  bool faulty = false;
  const int n = modelFramesAvailable();
  if (n > 0) {
    const int consumed =
        toModelInterpolator.process(hostToModelRatio, inputFifo.data() + inputReadIndex, modelBlock.data(), n);
    if (consumed > 0) inputReadIndex += static_cast<uint64_t>(consumed);

    runModel(model, modelBlock.data(), n);
    faulty = !allWithin(modelBlock.data(), n, static_cast<float>(kModelSampleLimit));
    framesSinceRecovery = std::min(framesSinceRecovery + n, kRefaultFrames);

    if (filterAtModelRate) runLowPass(modelRateLowPass, modelBlock.data(), n);

    compact(outputFifo, outputReadIndex);
    outputFifo.insert(outputFifo.end(), modelBlock.begin(), modelBlock.begin() + n);
  }

  const int need = static_cast<int>(std::ceil(k * modelToHostRatio));
  if (static_cast<double>(outputFifo.size() - outputReadIndex) < need) {
    std::fill(block, block + k, 0.0f);
  } else {
    const int consumed = toHostInterpolator.process(modelToHostRatio, outputFifo.data() + outputReadIndex, block, k);
    if (consumed > 0) outputReadIndex += static_cast<uint64_t>(consumed);
  }

  if (filterAtHostRate) runLowPass(outputLowPass, block, k);

  if (faulty || !lowPassStatesFinite()) recover(model, block, k);
}

void ModelRateResampler::runModel(amp::DSP& model, float* block, int n) {
  for (int i = 0; i < n; ++i) modelBlockDouble[static_cast<size_t>(i)] = static_cast<double>(block[i]);
  double* buffer[1] = {modelBlockDouble.data()};
  model.process(buffer, buffer, n);
  for (int i = 0; i < n; ++i) block[i] = static_cast<float>(modelBlockDouble[static_cast<size_t>(i)]);
}

ResamplingModel::ResamplingModel(std::unique_ptr<amp::DSP> ownedModel, double hostRate)
    : amp::DSP(1, 1, effectiveHostRate(hostRate)), model(std::move(ownedModel)) {
  if (model != nullptr) {
    if (model->has_loudness()) set_loudness(model->get_loudness());
    if (model->has_input_level()) set_input_level(model->get_input_level());
    if (model->has_output_level()) set_output_level(model->get_output_level());
  }
  resampler.prepare(expected_sample_rate, kConstructionBlock);
  announceMaximumToModel();
}

void ResamplingModel::announceMaximumToModel() {
  if (model == nullptr) return;
  model->set_prewarm_on_reset(false);
  model->reset(kModelSampleRate, resampler.getMaxModelFrames());
}

void ResamplingModel::reset(double sampleRate, int maxBufferSize) {
  expected_sample_rate = effectiveHostRate(sampleRate);
  resampler.prepare(expected_sample_rate, std::max(1, maxBufferSize));
  announceMaximumToModel();
}

void ResamplingModel::prewarm() {
  if (model != nullptr) model->prewarm();
}

void ResamplingModel::process(double** input, double** output, int numFrames) {
  if (input == nullptr || output == nullptr || model == nullptr || numFrames <= 0) return;
  resampler.process(*model, input[0], output[0], numFrames);
}

void ResamplingModel::processChannel(const double* input, double* output, int numFrames) {
  if (model == nullptr || numFrames <= 0) return;
  resampler.process(*model, input, output, numFrames);
}

void ResamplingModel::processChannelPair(ResamplingModel& other, const double* input, double* output,
                                         const double* otherInput, double* otherOutput, int numFrames) {
  if (model == nullptr || other.model == nullptr || &other == this) {
    processChannel(input, output, numFrames);
    other.processChannel(otherInput, otherOutput, numFrames);
    return;
  }
  if (numFrames <= 0) return;
  ModelRateResampler::processPair(resampler, *model, input, output, other.resampler, *other.model, otherInput,
                                  otherOutput, numFrames);
}
