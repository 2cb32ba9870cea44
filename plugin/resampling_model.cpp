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

template <int Lanes>
void ModelRateResampler::runLowPass(LowPass Lane::*sections, float* const (&samples)[Lanes], int n) {
  // The sections' state in locals: the samples are floats like the state, so
  // stores through them would otherwise force every state value through
  // memory on every sample. With two lanes each recursion hides the other's
  // latency.
  EqBiquad first[Lanes], second[Lanes];
  float* io[Lanes];
  for (int s = 0; s < Lanes; ++s) {
    first[s] = (lanes[static_cast<size_t>(s)].*sections)[0];
    second[s] = (lanes[static_cast<size_t>(s)].*sections)[1];
    io[s] = samples[s];
  }
  for (int i = 0; i < n; ++i) {
    float y[Lanes];
    for (int s = 0; s < Lanes; ++s) y[s] = second[s].processSample(first[s].processSample(io[s][i]));
    for (int s = 0; s < Lanes; ++s) io[s][i] = std::isfinite(y[s]) ? y[s] : 0.0f;
  }
  for (int s = 0; s < Lanes; ++s) {
    (lanes[static_cast<size_t>(s)].*sections)[0] = first[s];
    (lanes[static_cast<size_t>(s)].*sections)[1] = second[s];
  }
}

template <int Lanes>
void ModelRateResampler::compact(std::vector<float> Lane::*fifo, uint64_t& readIndex) {
  if (readIndex > kCompactionThreshold && 2 * readIndex > (lanes[0].*fifo).size()) {
    for (int s = 0; s < Lanes; ++s) {
      auto& lane = lanes[static_cast<size_t>(s)].*fifo;
      lane.erase(lane.begin(), lane.begin() + static_cast<std::ptrdiff_t>(readIndex));
    }
    readIndex = 0;
  }
}

void ModelRateResampler::prepare(double rate, int maxBlock) {
  hostRate = effectiveHostRate(rate);
  needsResampling = std::abs(hostRate - kModelSampleRate) > 0.5;
  maxBlockSize = std::max(1, maxBlock);
  maxModelFrames = announcedModelFrames(maxBlockSize, hostRate);
  flushBlock.assign(static_cast<size_t>(maxModelFrames), 0.0);

  inputReadIndex = 0;
  outputReadIndex = 0;
  toModelInterpolator.reset();
  toHostInterpolator.reset();
  lanesInStep = kMaxLanes;
  latencySamples = 0;
  filterAtHostRate = false;
  filterAtModelRate = false;
  for (Lane& lane : lanes) {
    lane.modelFailed = false;
    lane.recoveries = 0;
    lane.framesSinceRecovery = kRefaultFrames;
    lane.inputFifo.clear();
    lane.outputFifo.clear();
    lane.scratch.assign(static_cast<size_t>(maxBlockSize), 0.0f);
  }

  if (!needsResampling) {
    modelBlockDouble.clear();
    for (Lane& lane : lanes) lane.modelBlock.clear();
    return;
  }

  modelToHostRatio = kModelSampleRate / hostRate;
  hostToModelRatio = hostRate / kModelSampleRate;
  const int q = 4 * std::max(64, maxBlockSize);
  const int m = static_cast<int>(std::ceil(q / hostToModelRatio)) + 32;
  modelBlockDouble.assign(static_cast<size_t>(m), 0.0);
  filterAtHostRate = hostRate > kModelSampleRate;
  filterAtModelRate = !filterAtHostRate;
  const float modelRateCutoff = static_cast<float>(std::min(0.45 * hostRate, static_cast<double>(kHostRateCutoffHz)));
  for (Lane& lane : lanes) {
    lane.modelBlock.assign(static_cast<size_t>(m), 0.0f);
    lane.inputFifo.reserve(8 * static_cast<size_t>(q) + 8192);
    lane.outputFifo.reserve(8 * static_cast<size_t>(m) + 8192);
    lane.outputFifo.assign(kPrimingSamples, 0.0f);
    if (filterAtHostRate) {
      designLowPass(lane.inputLowPass, hostRate, kHostRateCutoffHz);
      designLowPass(lane.outputLowPass, hostRate, kHostRateCutoffHz);
    } else {
      designLowPass(lane.modelRateLowPass, kModelSampleRate, modelRateCutoff);
    }
  }

  latencySamples = computeResamplerLatency(hostRate);
}

template <int Lanes>
void ModelRateResampler::process(amp::DSP* const (&models)[Lanes], const double* const (&inputs)[Lanes],
                                 double* const (&outputs)[Lanes], int numFrames) {
  static_assert(Lanes >= 1 && Lanes <= kMaxLanes);
  if (numFrames <= 0) return;
  for (int s = 0; s < Lanes; ++s)
    if (inputs[s] == nullptr || outputs[s] == nullptr) return;
  // Lanes that sat out earlier calls join from silence.
  for (int s = lanesInStep; s < Lanes; ++s) {
    Lane& lane = lanes[static_cast<size_t>(s)];
    lane.inputFifo.assign(lanes[0].inputFifo.size(), 0.0f);
    lane.outputFifo.assign(lanes[0].outputFifo.size(), 0.0f);
    startOver(s);
  }
  lanesInStep = Lanes;

  for (int offset = 0; offset < numFrames; offset += maxBlockSize) {
    const int k = std::min(maxBlockSize, numFrames - offset);
    if (!needsResampling) {
      for (int s = 0; s < Lanes; ++s) {
        Lane& lane = lanes[static_cast<size_t>(s)];
        double* const output = outputs[s] + offset;
        if (models[s] == nullptr || lane.modelFailed) {
          std::fill(output, output + k, 0.0);
          continue;
        }
        // The model takes non-const pointers; it only reads its input.
        double* in[1] = {const_cast<double*>(inputs[s] + offset)};
        double* out[1] = {output};
        models[s]->process(in, out, k);
        lane.framesSinceRecovery = std::min(lane.framesSinceRecovery + k, kRefaultFrames);
        if (!allWithin(output, k, kModelSampleLimit)) recover(s, *models[s], output, k);
      }
      continue;
    }
    float* blocks[Lanes];
    for (int s = 0; s < Lanes; ++s) {
      blocks[s] = lanes[static_cast<size_t>(s)].scratch.data();
      for (int i = 0; i < k; ++i) blocks[s][i] = static_cast<float>(inputs[s][offset + i]);
    }
    processResampled<Lanes>(models, blocks, k);
    for (int s = 0; s < Lanes; ++s)
      for (int i = 0; i < k; ++i) outputs[s][offset + i] = static_cast<double>(blocks[s][i]);
  }
}

void ModelRateResampler::copyLaneState(int from, int to) {
  if (from == to) return;
  const Lane& source = lanes[static_cast<size_t>(from)];
  Lane& target = lanes[static_cast<size_t>(to)];
  for (int s = 0; s < 2; ++s) {
    target.inputLowPass[s] = source.inputLowPass[s];
    target.outputLowPass[s] = source.outputLowPass[s];
    target.modelRateLowPass[s] = source.modelRateLowPass[s];
  }
  // Every lane's FIFOs reserved the same capacity, and a FIFO never outgrows
  // it: the assignments copy in place.
  target.inputFifo.assign(source.inputFifo.begin(), source.inputFifo.end());
  target.outputFifo.assign(source.outputFifo.begin(), source.outputFifo.end());
  target.modelFailed = source.modelFailed;
  target.recoveries = source.recoveries;
  target.framesSinceRecovery = source.framesSinceRecovery;
  toModelInterpolator.copyHistory(from, to);
  toHostInterpolator.copyHistory(from, to);
  lanesInStep = std::max(lanesInStep, to + 1);
}

bool ModelRateResampler::lowPassStatesFinite(const Lane& lane) const {
  float sum = 0.0f;
  for (const auto* sections : {&lane.inputLowPass, &lane.outputLowPass, &lane.modelRateLowPass})
    for (const EqBiquad& section : *sections) sum += (section.s1 - section.s1) + (section.s2 - section.s2);
  // x - x is 0 for every finite x and NaN otherwise.
  return sum == 0.0f;
}

void ModelRateResampler::startOver(int s) {
  Lane& lane = lanes[static_cast<size_t>(s)];
  std::fill(lane.inputFifo.begin(), lane.inputFifo.end(), 0.0f);
  std::fill(lane.outputFifo.begin(), lane.outputFifo.end(), 0.0f);
  toModelInterpolator.clearHistory(s);
  toHostInterpolator.clearHistory(s);
  for (auto* sections : {&lane.inputLowPass, &lane.outputLowPass, &lane.modelRateLowPass})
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
void ModelRateResampler::recover(int s, amp::DSP& model, Sample* output, int numFrames) {
  std::fill(output, output + numFrames, Sample(0));
  startOver(s);
  Lane& lane = lanes[static_cast<size_t>(s)];
  ++lane.recoveries;
  if (lane.recoveries > 1 && lane.framesSinceRecovery < kRefaultFrames)
    lane.modelFailed = true;
  else if (!flushModel(model))
    lane.modelFailed = true;
  lane.framesSinceRecovery = 0;
}

// How many model frames the unread input allows now (0 or fewer: none). The
// FIFO's fill can allow one or two frames more than the maximum that was
// announced to the models; those stay in the input FIFO for the next chunk, so
// no audio is lost and the timing does not move.
int ModelRateResampler::modelFramesAvailable() const {
  const double unread = static_cast<double>(lanes[0].inputFifo.size() - inputReadIndex);
  const int available = static_cast<int>(std::floor((unread - kInterpolatorLookahead) / hostToModelRatio));
  if (available < 0) return -1;
  return std::min({available, static_cast<int>(lanes[0].modelBlock.size()), maxModelFrames});
}

template <int Lanes>
void ModelRateResampler::processResampled(amp::DSP* const (&models)[Lanes], float* const (&blocks)[Lanes], int k) {
  // A lane that runs no model takes silence, so its conversion stays silent
  // and finite.
  bool runs[Lanes];
  for (int s = 0; s < Lanes; ++s) {
    runs[s] = models[s] != nullptr && !lanes[static_cast<size_t>(s)].modelFailed;
    if (!runs[s]) std::fill(blocks[s], blocks[s] + k, 0.0f);
  }

  if (filterAtHostRate) runLowPass<Lanes>(&Lane::inputLowPass, blocks, k);

  compact<Lanes>(&Lane::inputFifo, inputReadIndex);
  for (int s = 0; s < Lanes; ++s) {
    auto& fifo = lanes[static_cast<size_t>(s)].inputFifo;
    fifo.insert(fifo.end(), blocks[s], blocks[s] + k);
  }

  bool faulty[Lanes] = {};
  const int n = modelFramesAvailable();
  if (n > 0) {
    const float* unread[Lanes];
    float* modelBlocks[Lanes];
    for (int s = 0; s < Lanes; ++s) {
      unread[s] = lanes[static_cast<size_t>(s)].inputFifo.data() + inputReadIndex;
      modelBlocks[s] = lanes[static_cast<size_t>(s)].modelBlock.data();
    }
    const int consumed = toModelInterpolator.process<Lanes>(hostToModelRatio, unread, modelBlocks, n);
    if (consumed > 0) inputReadIndex += static_cast<uint64_t>(consumed);

    for (int s = 0; s < Lanes; ++s) {
      Lane& lane = lanes[static_cast<size_t>(s)];
      if (runs[s]) {
        runModel(*models[s], modelBlocks[s], n);
        faulty[s] = !allWithin(modelBlocks[s], n, static_cast<float>(kModelSampleLimit));
      }
      lane.framesSinceRecovery = std::min(lane.framesSinceRecovery + n, kRefaultFrames);
    }

    if (filterAtModelRate) runLowPass<Lanes>(&Lane::modelRateLowPass, modelBlocks, n);

    compact<Lanes>(&Lane::outputFifo, outputReadIndex);
    for (int s = 0; s < Lanes; ++s) {
      auto& fifo = lanes[static_cast<size_t>(s)].outputFifo;
      fifo.insert(fifo.end(), modelBlocks[s], modelBlocks[s] + n);
    }
  }

  const int need = static_cast<int>(std::ceil(k * modelToHostRatio));
  if (static_cast<double>(lanes[0].outputFifo.size() - outputReadIndex) < need) {
    for (int s = 0; s < Lanes; ++s) std::fill(blocks[s], blocks[s] + k, 0.0f);
  } else {
    const float* unread[Lanes];
    for (int s = 0; s < Lanes; ++s) unread[s] = lanes[static_cast<size_t>(s)].outputFifo.data() + outputReadIndex;
    const int consumed = toHostInterpolator.process<Lanes>(modelToHostRatio, unread, blocks, k);
    if (consumed > 0) outputReadIndex += static_cast<uint64_t>(consumed);
  }

  if (filterAtHostRate) runLowPass<Lanes>(&Lane::outputLowPass, blocks, k);

  for (int s = 0; s < Lanes; ++s) {
    if (!runs[s])
      std::fill(blocks[s], blocks[s] + k, 0.0f);
    else if (faulty[s] || !lowPassStatesFinite(lanes[static_cast<size_t>(s)]))
      recover(s, *models[s], blocks[s], k);
  }
}

void ModelRateResampler::runModel(amp::DSP& model, float* block, int n) {
  for (int i = 0; i < n; ++i) modelBlockDouble[static_cast<size_t>(i)] = static_cast<double>(block[i]);
  double* buffer[1] = {modelBlockDouble.data()};
  model.process(buffer, buffer, n);
  for (int i = 0; i < n; ++i) block[i] = static_cast<float>(modelBlockDouble[static_cast<size_t>(i)]);
}

// The lane counts the wrapper runs: one channel, or a pedal's two.
template void ModelRateResampler::process<1>(amp::DSP* const (&)[1], const double* const (&)[1], double* const (&)[1],
                                             int);
template void ModelRateResampler::process<2>(amp::DSP* const (&)[2], const double* const (&)[2], double* const (&)[2],
                                             int);

ResamplingModel::ResamplingModel(Models ownedModels, int channels, double hostRate, ChannelModels origin)
    : amp::DSP(std::clamp(channels, 1, kMaxChannels), std::clamp(channels, 1, kMaxChannels),
               effectiveHostRate(hostRate)),
      models(std::move(ownedModels)),
      modelOrigin(origin) {
  // Only the channels this wrapper has keep a model.
  for (size_t c = static_cast<size_t>(in_channels); c < models.size(); ++c) models[c].reset();
  // The channels' models come from one document: the first that exists
  // speaks for all.
  for (const auto& model : models) {
    if (model == nullptr) continue;
    if (model->has_loudness()) set_loudness(model->get_loudness());
    if (model->has_input_level()) set_input_level(model->get_input_level());
    if (model->has_output_level()) set_output_level(model->get_output_level());
    break;
  }
  resampler.prepare(expected_sample_rate, kConstructionBlock);
  announceMaximumToModels();
  startChannelsInStep();
}

ResamplingModel::ResamplingModel(std::unique_ptr<amp::DSP> model, double hostRate)
    : ResamplingModel(Models{std::move(model)}, 1, hostRate) {}

bool ResamplingModel::hasAnyModel() const {
  return std::any_of(models.begin(), models.end(), [](const auto& model) { return model != nullptr; });
}

void ResamplingModel::announceMaximumToModels() {
  for (const auto& model : models) {
    if (model == nullptr) continue;
    model->set_prewarm_on_reset(false);
    model->reset(kModelSampleRate, resampler.getMaxModelFrames());
  }
}

void ResamplingModel::reset(double sampleRate, int maxBufferSize) {
  expected_sample_rate = effectiveHostRate(sampleRate);
  resampler.prepare(expected_sample_rate, std::max(1, maxBufferSize));
  announceMaximumToModels();
  startChannelsInStep();
}

void ResamplingModel::prewarm() {
  for (const auto& model : models)
    if (model != nullptr) model->prewarm();
  startChannelsInStep();
}

void ResamplingModel::startChannelsInStep() {
  secondChannel = SecondChannel::apart;
  if (modelOrigin != ChannelModels::oneDocument || in_channels < 2 || models[0] == nullptr || models[1] == nullptr)
    return;
  // Two models of one document, reset with the same settings and prewarmed
  // alike, already hold the same state; the copy makes that true by
  // construction and tells whether the model can copy its state at all. A
  // model that cannot keeps both channels running for good.
  if (!models[1]->copy_state_from(*models[0])) return;
  resampler.copyLaneState(0, 1);
  secondChannel = SecondChannel::same;
}

void ResamplingModel::runChannelsApart() {
  // The copy succeeded once for this pair (startChannelsInStep) and the
  // models' shapes and sizes have not changed since: it succeeds again.
  if (secondChannel == SecondChannel::following) {
    models[1]->copy_state_from(*models[0]);
    resampler.copyLaneState(0, 1);
  }
  secondChannel = SecondChannel::apart;
}

void ResamplingModel::processIdenticalChannels(const double* input, double* const (&outputs)[2], int numFrames) {
  if (!channelsInStep()) {
    const double* const inputs[2] = {input, input};
    processChannels<2>(inputs, outputs, numFrames);
    return;
  }
  if (numFrames <= 0 || input == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) return;
  amp::DSP* const first[1] = {models[0].get()};
  const double* const inputs[1] = {input};
  double* const output[1] = {outputs[0]};
  resampler.process<1>(first, inputs, output, numFrames);
  std::copy(outputs[0], outputs[0] + numFrames, outputs[1]);
  secondChannel = SecondChannel::following;
}

void ResamplingModel::process(double** input, double** output, int numFrames) {
  if (input == nullptr || output == nullptr) return;
  if (get_in_channels() == 2) {
    const double* const inputs[2] = {input[0], input[1]};
    double* const outputs[2] = {output[0], output[1]};
    processChannels<2>(inputs, outputs, numFrames);
  } else {
    processChannel(input[0], output[0], numFrames);
  }
}
