#include "plugin/noise_gate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace dsp {

double PowerFromDecibels(double decibels) { return std::pow(10.0, decibels / 10.0); }

double DecibelsFromPower(double power) { return 10.0 * std::log10(power); }

void DSP::PrepareBuffers(size_t numChannels, size_t numFrames) {
  if (GetNumChannels() == numChannels && GetNumFrames() == numFrames) return;

  if (GetNumChannels() != numChannels) {
    mOutputs.resize(numChannels);
    if (numChannels != mOutputPointersSize) {
      mOutputPointers.reset();
      mOutputPointers = std::make_unique<double*[]>(numChannels);
      mOutputPointersSize = numChannels;
    }
  }
  for (auto& buffer : mOutputs) buffer.resize(numFrames, 0.0);
}

double** DSP::GetOutputPointers() {
  if (mOutputPointers == nullptr) throw std::runtime_error("Output pointers not allocated!");
  for (size_t c = 0; c < mOutputs.size(); ++c) {
    if (mOutputs[c].empty()) throw std::runtime_error("Output buffer not allocated!");
    mOutputPointers[c] = mOutputs[c].data();
  }
  return mOutputPointers.get();
}

namespace noise_gate {

const double kGateMinimumPower = std::pow(10.0, -12.0);

namespace {
constexpr double kGateMaximumPower = 1000.0;
constexpr double kGateFloorDb = -120.0;
}  // namespace

double Trigger::GetMaxGainReduction() const {
  if (mParams.threshold > kGateFloorDb) {
    const double distance = kGateFloorDb - mParams.threshold;
    return -mParams.ratio * distance * distance;
  }
  return 0.0;
}

void Trigger::PrepareBuffers(size_t numChannels, size_t numFrames) {
  const size_t previousChannels = GetNumChannels();
  const size_t previousFrames = GetNumFrames();
  DSP::PrepareBuffers(numChannels, numFrames);
  if (previousChannels == numChannels && previousFrames == numFrames) return;

  const double maxReduction = GetMaxGainReduction();
  if (previousChannels != numChannels) {
    mGainReductionDb.resize(numChannels);
    mCurrentGainReductionDb.assign(numChannels, maxReduction);
    mChannelState.assign(numChannels, Tracking);
    mPowerLevel.assign(numChannels, kGateMinimumPower);
    mHoldElapsed.assign(numChannels, 0.0);
  }
  for (auto& reduction : mGainReductionDb) reduction.assign(numFrames, maxReduction);
}

void Trigger::Reset() {
  const double maxReduction = GetMaxGainReduction();
  std::fill(mCurrentGainReductionDb.begin(), mCurrentGainReductionDb.end(), maxReduction);
  std::fill(mChannelState.begin(), mChannelState.end(), Tracking);
  std::fill(mPowerLevel.begin(), mPowerLevel.end(), kGateMinimumPower);
  std::fill(mHoldElapsed.begin(), mHoldElapsed.end(), 0.0);
  for (auto& reduction : mGainReductionDb) std::fill(reduction.begin(), reduction.end(), maxReduction);
}

void Trigger::ResetChannelsThatAreNotFinite() {
  const double maxReduction = GetMaxGainReduction();
  for (size_t c = 0; c < mPowerLevel.size(); ++c) {
    if (std::isfinite(mPowerLevel[c]) && std::isfinite(mCurrentGainReductionDb[c]) && std::isfinite(mHoldElapsed[c]))
      continue;
    mCurrentGainReductionDb[c] = maxReduction;
    mChannelState[c] = Tracking;
    mPowerLevel[c] = kGateMinimumPower;
    mHoldElapsed[c] = 0.0;
    std::fill(mGainReductionDb[c].begin(), mGainReductionDb[c].end(), maxReduction);
  }
}

namespace {

// The smallest stored power whose level 10 * log10(power) is at or above the
// threshold: "threshold > level" is then exactly "power < edge", with no
// logarithm. The level is a non-decreasing function of the power, so the edge
// is found by stepping from 10^(threshold / 10) to the neighbouring doubles
// until the comparison turns. A threshold that is not finite, or so low that
// no positive power is below it, ends within the step limit.
double levelEdgePower(double threshold) {
  auto below = [threshold](double power) { return threshold > 10.0 * std::log10(power); };
  double edge = std::pow(10.0, threshold / 10.0);
  if (std::isnan(edge)) return edge;  // "threshold > level" is never true
  for (int step = 0; step < 64 && edge > 0.0 && !below(edge); ++step) edge = std::nextafter(edge, 0.0);
  for (int step = 0; step < 64 && below(edge); ++step)
    edge = std::nextafter(edge, std::numeric_limits<double>::infinity());
  return edge;
}

}  // namespace

double** Trigger::Process(double** inputs, size_t numChannels, size_t numFrames) {
  PrepareBuffers(numChannels, numFrames);

  const double fs = mSampleRate;
  const double alpha = std::pow(0.5, 1.0 / (fs * mParams.timeConstant));
  const double maxReduction = GetMaxGainReduction();
  const double openStep = -maxReduction / mParams.openTime / fs;
  const double closeStep = maxReduction / mParams.closeTime / fs;
  const double dt = 1.0 / fs;
  const double threshold = mParams.threshold;
  // The comparison with the threshold needs no logarithm (see levelEdgePower);
  // the level itself is only needed for the target of a channel that tracks a
  // signal below the threshold, and there the last level is reused while the
  // power stays the same (the detector resting at its floor in silence). Every
  // result is the same as with a logarithm on every sample.
  if (!(threshold == mEdgeThreshold)) {
    mEdgePower = levelEdgePower(threshold);
    mEdgeThreshold = threshold;
  }
  const double edge = mEdgePower;

  // One channel's detector and state machine, stepped one sample at a time.
  struct Channel {
    const double* input;
    double* reduction;
    double power;
    double current;
    int state;
    double holdElapsed;
    double levelPower = -1.0;  // the power whose level is in `level`
    double level = 0.0;
  };
  const TriggerParams& params = mParams;
  const auto step = [&](Channel& ch, size_t k) {
    const double x = ch.input[k];
    double power = (1.0 - alpha) * x * x + alpha * ch.power;
    power = std::clamp(power, kGateMinimumPower, kGateMaximumPower);
    ch.power = power;
    const bool belowThreshold = power < edge;
    double current = ch.current;

    if (ch.state == HeldOpen) {
      current = 0.0;
      if (belowThreshold) {
        ch.holdElapsed += dt;
        if (ch.holdElapsed >= params.holdTime) ch.state = Tracking;
      } else {
        ch.holdElapsed = 0.0;
      }
    } else {
      double target = 0.0;
      if (belowThreshold) {
        if (power != ch.levelPower) {
          ch.level = 10.0 * std::log10(power);
          ch.levelPower = power;
        }
        const double below = ch.level - threshold;
        target = -params.ratio * below * below;
      }
      const double halfway = (target - current) / 2.0;
      if (target > current) {
        current += std::clamp(halfway, 0.0, openStep);
        if (target - current < kGateSettleEpsilonDb) current = target;
        if (current >= 0.0) {
          current = 0.0;
          ch.state = HeldOpen;
          ch.holdElapsed = 0.0;
        }
      } else if (target < current) {
        current += std::clamp(halfway, closeStep, 0.0);
        if (current - target < kGateSettleEpsilonDb) current = target;
        current = std::max(current, maxReduction);
      }
    }
    ch.current = current;
    ch.reduction[k] = current;
  };
  const auto load = [&](size_t c) {
    return Channel{inputs[c],        mGainReductionDb[c].data(),
                   mPowerLevel[c],   mCurrentGainReductionDb[c],
                   mChannelState[c], mHoldElapsed[c]};
  };
  const auto store = [&](size_t c, const Channel& ch) {
    mPowerLevel[c] = ch.power;
    mCurrentGainReductionDb[c] = ch.current;
    mChannelState[c] = ch.state;
    mHoldElapsed[c] = ch.holdElapsed;
  };

  // Channels in pairs: each channel's detector is a chain of dependent
  // operations from sample to sample, and two independent chains in one loop
  // hide each other's latency. Every channel's values are its own, exactly as
  // one channel after the other would give them.
  size_t c = 0;
  for (; c + 1 < numChannels; c += 2) {
    Channel first = load(c);
    Channel second = load(c + 1);
    for (size_t k = 0; k < numFrames; ++k) {
      step(first, k);
      step(second, k);
    }
    store(c, first);
    store(c + 1, second);
  }
  if (c < numChannels) {
    Channel last = load(c);
    for (size_t k = 0; k < numFrames; ++k) step(last, k);
    store(c, last);
  }

  for (Gain* listener : mListeners) listener->SetGainReductionDB(mGainReductionDb);

  for (size_t c = 0; c < numChannels; ++c) std::copy(inputs[c], inputs[c] + numFrames, mOutputs[c].begin());
  return GetOutputPointers();
}

void Gain::SetGainReductionDB(const std::vector<std::vector<double>>& gainReductionDb) {
  // Plain assignment reuses this gain's storage when the shape is unchanged.
  mGainReductionDb = gainReductionDb;
}

double** Gain::Process(double** inputs, size_t numChannels, size_t numFrames) {
  DSP::PrepareBuffers(numChannels, numFrames);

  if (mGainReductionDb.size() != numChannels) {
    throw std::runtime_error("Gain module expected to operate on " + std::to_string(mGainReductionDb.size()) +
                             "channels, but " + std::to_string(numChannels) + " were provided.");
  }
  if (mGainReductionDb.empty() && numFrames != 0) {
    throw std::runtime_error("No channels expected by gain module, yet " + std::to_string(numFrames) +
                             " were provided?");
  }
  // Every channel is checked, not only the first: a shorter vector further on
  // would otherwise be read past its end.
  for (const auto& reduction : mGainReductionDb) {
    if (reduction.size() != numFrames) {
      throw std::runtime_error("Gain module expected to operate on " + std::to_string(reduction.size()) +
                               "frames, but " + std::to_string(numFrames) + " were provided.");
    }
  }

  // The reduction mostly holds still for long runs (0 while the gate is open,
  // its maximum while it is closed), so the factor of the previous sample is
  // reused while the reduction is unchanged: the same values as one power
  // function per sample.
  for (size_t c = 0; c < numChannels; ++c) {
    const double* reduction = mGainReductionDb[c].data();
    const double* input = inputs[c];
    double* output = mOutputs[c].data();
    double factorReduction = 0.0;
    double factor = 1.0;  // 10^(0 / 10)
    for (size_t k = 0; k < numFrames; ++k) {
      const double r = reduction[k];
      if (!(r == factorReduction)) {
        factor = std::pow(10.0, r / 10.0);
        factorReduction = r;
      }
      output[k] = input[k] * factor;
    }
  }
  return GetOutputPointers();
}

}  // namespace noise_gate
}  // namespace dsp
