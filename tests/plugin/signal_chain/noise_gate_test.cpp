#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/noise_gate.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

using dsp::noise_gate::Gain;
using dsp::noise_gate::Trigger;
using dsp::noise_gate::TriggerParams;

constexpr double kRate = 48000.0;

// The processor's gate settings.
TriggerParams processorParams(double threshold = -70.0) { return dsp::noise_gate::chainGateParams(threshold); }

// Runs one channel through the trigger in blocks and returns every sample's
// gain reduction.
std::vector<double> runTrigger(Trigger& trigger, const std::vector<double>& input, size_t block = 512) {
  std::vector<double> reductions;
  std::vector<double> chunk;
  for (size_t offset = 0; offset < input.size(); offset += block) {
    const size_t n = std::min(block, input.size() - offset);
    chunk.assign(input.begin() + static_cast<long>(offset), input.begin() + static_cast<long>(offset + n));
    double* pointers[1] = {chunk.data()};
    trigger.Process(pointers, 1, n);
    const auto& r = trigger.GetGainReductionDB()[0];
    reductions.insert(reductions.end(), r.begin(), r.end());
  }
  return reductions;
}

std::unique_ptr<Trigger> makeTrigger(double threshold = -70.0) {
  auto trigger = std::make_unique<Trigger>();
  trigger->SetParams(processorParams(threshold));
  trigger->SetSampleRate(kRate);
  return trigger;
}

TEST(NoiseGateTrigger, MaxReductionFollowsRatioAndThreshold) {
  Trigger trigger;
  EXPECT_DOUBLE_EQ(trigger.GetMaxGainReduction(), -5400.0);  // defaults: -1.5 * 60^2
  trigger.SetParams(processorParams(-70.0));
  EXPECT_DOUBLE_EQ(trigger.GetMaxGainReduction(), -250.0);
  trigger.SetParams(processorParams(-120.0));
  EXPECT_DOUBLE_EQ(trigger.GetMaxGainReduction(), 0.0);
}

TEST(NoiseGateTrigger, SilenceStaysFullyClosedAtTheFloor) {
  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  const auto r = runTrigger(trigger, std::vector<double>(4800, 0.0));
  for (double value : r) ASSERT_EQ(value, -250.0);
  EXPECT_EQ(trigger.GetPowerLevels()[0], dsp::noise_gate::kGateMinimumPower);
}

TEST(NoiseGateTrigger, QuietSignalRisesOnlyToItsQuadraticTarget) {
  // A constant amplitude whose settled power is -90 dB: 20 dB under the
  // threshold asks for -0.1 * 20^2 = -40 dB, and the gate must not open.
  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  const double amplitude = std::sqrt(1e-9);
  const auto r = runTrigger(trigger, std::vector<double>(48000, amplitude));
  EXPECT_NEAR(r.back(), -40.0, 1e-3);
  EXPECT_EQ(trigger.GetChannelStates()[0], dsp::noise_gate::Tracking);
}

TEST(NoiseGateTrigger, OpensAtTheOpeningRateThenReachesZeroAndHolds) {
  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  const double openStep = 250.0 / 0.005 / kRate;
  const auto r = runTrigger(trigger, std::vector<double>(2000, 0.5));

  // Hand-worked: the level is far above the threshold from the first sample,
  // so each sample rises by exactly openStep while half the remaining way is
  // larger than that (down to -2 * openStep)...
  for (int k = 0; k < 200; ++k) ASSERT_NEAR(r[static_cast<size_t>(k)], -250.0 + (k + 1) * openStep, 1e-9) << k;
  // ...then halves the remaining distance until it is negligible: fully open.
  size_t openedAt = r.size();
  for (size_t k = 0; k < r.size(); ++k) {
    if (k > 0) {
      ASSERT_GE(r[k], r[k - 1]);
    }
    if (r[k] == 0.0 && openedAt == r.size()) openedAt = k;
  }
  ASSERT_LT(openedAt, 300u) << "the gate never reached 0 dB";
  EXPECT_GE(openedAt, 239u);
  for (size_t k = openedAt; k < r.size(); ++k) ASSERT_EQ(r[k], 0.0);
  EXPECT_EQ(trigger.GetChannelStates()[0], dsp::noise_gate::HeldOpen);
}

TEST(NoiseGateTrigger, HoldsForTheHoldTimeThenClosesAtTheClosingRate) {
  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  const size_t loud = 2000, quiet = 40000;
  std::vector<double> input(loud, 0.5);
  input.resize(loud + quiet, 0.0);
  const auto r = runTrigger(trigger, input, 333);

  // Independent reference from the closed form of the power detector:
  // constant x^2 from the floor, then pure decay.
  const double alpha = std::pow(0.5, 1.0 / (kRate * 0.01));
  const double floorPower = 1e-12;
  const double powerAtSwitch = 0.25 + std::pow(alpha, static_cast<double>(loud)) * (floorPower - 0.25);
  auto levelAfter = [&](size_t j) {  // level at quiet sample j (0-based)
    const double p = std::max(floorPower, powerAtSwitch * std::pow(alpha, static_cast<double>(j + 1)));
    return 10.0 * std::log10(p);
  };
  size_t firstBelow = 0;
  while (levelAfter(firstBelow) >= -70.0) ++firstBelow;

  // Held open for 10 ms of samples below the threshold (480, or 481 if the
  // summed sample periods fall short of 0.01 s in floating point).
  size_t firstClosing = loud;
  while (firstClosing < r.size() && r[firstClosing] == 0.0) ++firstClosing;
  const size_t held = firstClosing - (loud + firstBelow);
  EXPECT_TRUE(held == 480 || held == 481) << held;

  // Tracking again: half the way to the quadratic target, never faster than
  // the closing rate, never below the maximum reduction.
  const double closeStep = -250.0 / 0.05 / kRate;
  double g = 0.0;
  for (size_t k = firstClosing; k < r.size(); ++k) {
    const double level = levelAfter(k - loud);
    const double target = level < -70.0 ? -0.1 * (level + 70.0) * (level + 70.0) : 0.0;
    if (target < g) g = std::max(g + std::max((target - g) / 2.0, closeStep), -250.0);
    ASSERT_NEAR(r[k], g, 1e-6) << k;
    ASSERT_GE(r[k] - r[k - 1], closeStep - 1e-12) << k;
  }
  EXPECT_EQ(r.back(), -250.0);
}

// The detector's level per sample, iterated in double precision.
std::vector<double> detectorLevels(const std::vector<double>& input) {
  const double alpha = std::pow(0.5, 1.0 / (kRate * 0.01));
  double p = 1e-12;
  std::vector<double> levels;
  for (double x : input) {
    p = std::clamp((1.0 - alpha) * x * x + alpha * p, 1e-12, 1000.0);
    levels.push_back(10.0 * std::log10(p));
  }
  return levels;
}

TEST(NoiseGateTrigger, HoldCountRestartsWhenTheLevelReturns) {
  // Loud, then quiet until the level has been under the threshold for 300
  // samples (less than the hold), loud again briefly, then quiet for good.
  std::vector<double> input(2000, 0.5);
  input.resize(30000, 0.0);
  {
    const auto levels = detectorLevels(input);
    size_t firstBelow = 2000;
    while (levels[firstBelow] >= -70.0) ++firstBelow;
    input.resize(firstBelow + 300);
  }
  input.resize(input.size() + 100, 0.5);
  input.resize(input.size() + 30000, 0.0);
  const auto levels = detectorLevels(input);
  size_t lastRunStart = levels.size();
  while (lastRunStart > 0 && levels[lastRunStart - 1] < -70.0) --lastRunStart;

  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  const auto r = runTrigger(trigger, input);
  size_t firstClosing = 300;
  while (firstClosing < r.size() && r[firstClosing] == 0.0) ++firstClosing;
  // The full hold counts again from the start of the last quiet run; a count
  // that carried the first 300 samples over would close 300 samples earlier.
  const size_t held = firstClosing - lastRunStart;
  EXPECT_TRUE(held == 480 || held == 481) << held;
}

TEST(NoiseGateTrigger, ThresholdAtTheFloorNeverReduces) {
  auto triggerOwner = makeTrigger(-120.0);
  Trigger& trigger = *triggerOwner;
  std::vector<double> input(1000, 0.0);
  input.resize(2000, 0.5);
  for (double value : runTrigger(trigger, input)) ASSERT_EQ(value, 0.0);
  EXPECT_EQ(trigger.GetChannelStates()[0], dsp::noise_gate::Tracking);
}

TEST(NoiseGateTrigger, BlockLengthChangeKeepsStateChannelCountChangeResets) {
  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  runTrigger(trigger, std::vector<double>(2000, 0.5), 500);
  ASSERT_EQ(trigger.GetCurrentGainReductionDB()[0], 0.0);

  std::vector<double> one(128, 0.5);
  double* pointers[2] = {one.data(), one.data()};
  trigger.Process(pointers, 1, 128);
  EXPECT_EQ(trigger.GetGainReductionDB()[0][0], 0.0);
  EXPECT_EQ(trigger.GetChannelStates()[0], dsp::noise_gate::HeldOpen);

  trigger.Process(pointers, 2, 128);
  // Both channels start closed again and open from -250 dB.
  EXPECT_NEAR(trigger.GetGainReductionDB()[0][0], -250.0 + 250.0 / 0.005 / kRate, 1e-9);
  EXPECT_NEAR(trigger.GetGainReductionDB()[1][0], -250.0 + 250.0 / 0.005 / kRate, 1e-9);
}

TEST(NoiseGateTrigger, ResetStartsOverLikeANewTrigger) {
  // A burst, then a decaying tone that crosses the threshold: a fresh trigger
  // opens over the opening time, one left open by the burst would not.
  std::vector<double> tone(3000);
  for (size_t k = 0; k < tone.size(); ++k)
    tone[k] = 0.05 * std::exp(-0.002 * static_cast<double>(k)) * std::sin(0.05 * static_cast<double>(k));
  auto fresh = makeTrigger();
  const auto expected = runTrigger(*fresh, tone, 256);

  auto used = makeTrigger();
  runTrigger(*used, std::vector<double>(2000, 0.5), 256);
  ASSERT_EQ(used->GetChannelStates()[0], dsp::noise_gate::HeldOpen);
  used->Reset();
  EXPECT_EQ(used->GetCurrentGainReductionDB()[0], -250.0);
  EXPECT_EQ(used->GetPowerLevels()[0], dsp::noise_gate::kGateMinimumPower);
  EXPECT_EQ(used->GetChannelStates()[0], dsp::noise_gate::Tracking);
  for (double value : used->GetGainReductionDB()[0]) ASSERT_EQ(value, -250.0);
  EXPECT_EQ(runTrigger(*used, tone, 256), expected);
}

TEST(NoiseGateTrigger, PassesTheSignalThroughAndFeedsItsListenersOnce) {
  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  Gain gain;
  trigger.AddListener(&gain);
  trigger.AddListener(&gain);
  std::vector<double> input = {0.1, -0.2, 0.3};
  double* pointers[1] = {input.data()};
  double** out = trigger.Process(pointers, 1, 3);
  EXPECT_EQ(out[0][0], 0.1);
  EXPECT_EQ(out[0][1], -0.2);
  EXPECT_EQ(out[0][2], 0.3);
  EXPECT_EQ(gain.GetGainReductionDB(), trigger.GetGainReductionDB());
}

TEST(NoiseGateGain, AppliesTenToTheReductionOverTen) {
  Gain gain;
  gain.SetGainReductionDB({{0.0, -10.0, -3.0}, {-20.0, -250.0, 0.0}});
  std::vector<double> a = {1.0, 1.0, 2.0}, b = {1.0, -1.0, 0.5};
  double* pointers[2] = {a.data(), b.data()};
  double** out = gain.Process(pointers, 2, 3);
  EXPECT_DOUBLE_EQ(out[0][0], 1.0);
  EXPECT_DOUBLE_EQ(out[0][1], 0.1);
  EXPECT_DOUBLE_EQ(out[0][2], 2.0 * std::pow(10.0, -0.3));
  EXPECT_DOUBLE_EQ(out[1][0], 0.01);
  EXPECT_DOUBLE_EQ(out[1][1], -1e-25);
  EXPECT_DOUBLE_EQ(out[1][2], 0.5);
}

std::string errorOf(Gain& gain, size_t channels, size_t frames) {
  std::vector<std::vector<double>> data(std::max<size_t>(channels, 1),
                                        std::vector<double>(std::max<size_t>(frames, 1)));
  std::vector<double*> pointers;
  for (auto& d : data) pointers.push_back(d.data());
  try {
    gain.Process(pointers.data(), channels, frames);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(NoiseGateGain, ShapeErrors) {
  Gain gain;
  gain.SetGainReductionDB({std::vector<double>(4), std::vector<double>(4)});
  EXPECT_EQ(errorOf(gain, 3, 4), "Gain module expected to operate on 2channels, but 3 were provided.");

  gain.SetGainReductionDB({std::vector<double>(256)});
  EXPECT_EQ(errorOf(gain, 1, 512), "Gain module expected to operate on 256frames, but 512 were provided.");

  gain.SetGainReductionDB({});
  EXPECT_EQ(errorOf(gain, 0, 16), "No channels expected by gain module, yet 16 were provided?");

  // A later channel shorter than the block is refused rather than read past.
  gain.SetGainReductionDB({std::vector<double>(8), std::vector<double>(4)});
  EXPECT_EQ(errorOf(gain, 2, 8), "Gain module expected to operate on 4frames, but 8 were provided.");
}

TEST(NoiseGateTrigger, ZeroFramesReportsUnallocatedOutput) {
  auto triggerOwner = makeTrigger();
  Trigger& trigger = *triggerOwner;
  std::vector<double> input(1);
  double* pointers[1] = {input.data()};
  EXPECT_THAT([&] { return trigger.Process(pointers, 1, 0); },
              ThrowsMessage<std::runtime_error>(StrEq("Output buffer not allocated!")));
}

TEST(NoiseGateConversions, PowerAndDecibels) {
  EXPECT_DOUBLE_EQ(dsp::PowerFromDecibels(-120.0), 1e-12);
  EXPECT_DOUBLE_EQ(dsp::DecibelsFromPower(1e-12), -120.0);
  EXPECT_DOUBLE_EQ(dsp::noise_gate::kGateMinimumPower, 1e-12);
}

// The gate's curve written straight from its definition, one logarithm and
// one power function per sample, sharing no code with the modules: the
// modules skip work where its result is already known, and must give exactly
// these values.
struct ReferenceGate {
  TriggerParams params;
  double rate;
  double power = 1e-12;
  double current;
  bool heldOpen = false;
  double holdElapsed = 0.0;

  ReferenceGate(const TriggerParams& p, double fs) : params(p), rate(fs), current(maxReduction()) {}

  double maxReduction() const {
    return params.threshold > -120.0 ? -params.ratio * (-120.0 - params.threshold) * (-120.0 - params.threshold) : 0.0;
  }

  // Returns the gated sample.
  double step(double x) {
    const double alpha = std::pow(0.5, 1.0 / (rate * params.timeConstant));
    power = (1.0 - alpha) * x * x + alpha * power;
    power = std::min(1000.0, std::max(1e-12, power));
    const double level = 10.0 * std::log10(power);
    if (heldOpen) {
      current = 0.0;
      if (params.threshold > level) {
        holdElapsed += 1.0 / rate;
        if (holdElapsed >= params.holdTime) heldOpen = false;
      } else {
        holdElapsed = 0.0;
      }
    } else {
      const double target =
          params.threshold > level ? -params.ratio * (level - params.threshold) * (level - params.threshold) : 0.0;
      const double openStep = -maxReduction() / params.openTime / rate;
      const double closeStep = maxReduction() / params.closeTime / rate;
      const double halfway = (target - current) / 2.0;
      if (target > current) {
        current += std::min(openStep, std::max(0.0, halfway));
        if (target - current < dsp::noise_gate::kGateSettleEpsilonDb) current = target;
        if (current >= 0.0) {
          current = 0.0;
          heldOpen = true;
          holdElapsed = 0.0;
        }
      } else if (target < current) {
        current += std::min(0.0, std::max(closeStep, halfway));
        if (current - target < dsp::noise_gate::kGateSettleEpsilonDb) current = target;
        current = std::max(current, maxReduction());
      }
    }
    return x * std::pow(10.0, current / 10.0);
  }
};

// Plucked notes decaying into silence, with a faint hum under them and rests
// long enough for the gate to close, so every state and transition occurs.
std::vector<double> decayingNotes(double humAmplitude, size_t frames) {
  std::vector<double> x(frames);
  for (size_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / kRate;
    const double sinceNote = std::fmod(t, 0.6);
    const double note = sinceNote < 0.35 ? 0.6 * std::exp(-12.0 * sinceNote) : 0.0;
    x[k] = note * std::sin(2.0 * M_PI * 196.0 * t) + humAmplitude * std::sin(2.0 * M_PI * 60.0 * t);
  }
  return x;
}

struct GateCurveCase {
  const char* name;
  double threshold;
  double humAmplitude;
  size_t block;
};

class NoiseGateMatchesItsCurve : public ::testing::TestWithParam<GateCurveCase> {};

TEST_P(NoiseGateMatchesItsCurve, SampleForSample) {
  const GateCurveCase& c = GetParam();
  const TriggerParams params = processorParams(c.threshold);
  auto triggerOwner = makeTrigger(c.threshold);
  Trigger& trigger = *triggerOwner;
  Gain gain;
  trigger.AddListener(&gain);
  ReferenceGate reference(params, kRate);

  const std::vector<double> input = decayingNotes(c.humAmplitude, 96000);
  std::vector<double> chunk;
  size_t compared = 0;
  for (size_t offset = 0; offset < input.size(); offset += c.block) {
    const size_t n = std::min(c.block, input.size() - offset);
    chunk.assign(input.begin() + static_cast<long>(offset), input.begin() + static_cast<long>(offset + n));
    double* pointers[1] = {chunk.data()};
    trigger.Process(pointers, 1, n);
    double** out = gain.Process(pointers, 1, n);
    for (size_t k = 0; k < n; ++k) {
      const double expected = reference.step(chunk[k]);
      ASSERT_EQ(out[0][k], expected) << "sample " << offset + k;
      ++compared;
    }
  }
  EXPECT_EQ(compared, input.size());
  EXPECT_EQ(trigger.GetCurrentGainReductionDB()[0], reference.current);
}

INSTANTIATE_TEST_SUITE_P(ThresholdsHumsAndBlocks, NoiseGateMatchesItsCurve,
                         ::testing::Values(GateCurveCase{"threshold_minus70_clean_block64", -70.0, 0.0, 64},
                                           GateCurveCase{"threshold_minus70_hum_below_block256", -70.0, 1e-4, 256},
                                           GateCurveCase{"threshold_minus40_hum_near_block37", -40.0, 0.012, 37},
                                           GateCurveCase{"threshold_minus20_block512", -20.0, 1e-3, 512},
                                           GateCurveCase{"threshold_at_floor_block128", -120.0, 0.0, 128}),
                         [](const ::testing::TestParamInfo<GateCurveCase>& info) {
                           return std::string(info.param.name);
                         });

// Channels share their loops in pairs; each must still follow its own curve,
// whatever the others do. Three channels: one pair and one alone.
TEST(NoiseGateChannels, EveryChannelFollowsItsOwnCurve) {
  const double threshold = -40.0;
  auto triggerOwner = makeTrigger(threshold);
  Trigger& trigger = *triggerOwner;
  Gain gain;
  trigger.AddListener(&gain);
  std::vector<std::vector<double>> inputs = {decayingNotes(0.012, 48000), decayingNotes(0.0, 48000),
                                             decayingNotes(1e-4, 48000)};
  for (double& x : inputs[1]) x *= 0.05;                                      // a quieter player on the second channel
  std::rotate(inputs[2].begin(), inputs[2].begin() + 5000, inputs[2].end());  // notes at other times
  std::vector<ReferenceGate> references(3, ReferenceGate(processorParams(threshold), kRate));
  const size_t block = 200;
  std::vector<std::vector<double>> chunks(3);
  for (size_t offset = 0; offset < 48000; offset += block) {
    double* pointers[3];
    for (size_t c = 0; c < 3; ++c) {
      chunks[c].assign(inputs[c].begin() + static_cast<long>(offset),
                       inputs[c].begin() + static_cast<long>(offset + block));
      pointers[c] = chunks[c].data();
    }
    trigger.Process(pointers, 3, block);
    double** out = gain.Process(pointers, 3, block);
    for (size_t c = 0; c < 3; ++c)
      for (size_t k = 0; k < block; ++k)
        ASSERT_EQ(out[c][k], references[c].step(chunks[c][k])) << "channel " << c << " sample " << offset + k;
  }
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(trigger.GetCurrentGainReductionDB()[c], references[c].current);
  // The channels did differ: different states at the end.
  EXPECT_NE(references[0].current, references[1].current);
}

// A NaN sample leaves the power detector NaN for good (no comparison with it
// holds, so the clamp keeps it): the gate would stay open on silence. The
// per-block check puts such a channel back where a new trigger starts, and
// leaves a channel that is fine alone.
TEST(NoiseGateTrigger, ChannelsThatAreNotFiniteAreResetOthersKeepTheirState) {
  auto trigger = makeTrigger();
  std::vector<double> loud(4800), spoiled(4800);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = spoiled[i] = 0.5 * std::sin(0.05 * static_cast<double>(i));
  spoiled[1000] = std::nan("");
  double* pointers[2] = {spoiled.data(), loud.data()};
  trigger->Process(pointers, 2, loud.size());
  ASSERT_TRUE(std::isnan(trigger->GetPowerLevels()[0]));
  const double kept = trigger->GetPowerLevels()[1];
  ASSERT_GT(kept, 1e-3);

  trigger->ResetChannelsThatAreNotFinite();
  EXPECT_EQ(trigger->GetPowerLevels()[0], dsp::noise_gate::kGateMinimumPower);
  EXPECT_EQ(trigger->GetCurrentGainReductionDB()[0], trigger->GetMaxGainReduction());
  EXPECT_EQ(trigger->GetChannelStates()[0], dsp::noise_gate::Tracking);
  EXPECT_EQ(trigger->GetPowerLevels()[1], kept);
  EXPECT_EQ(trigger->GetChannelStates()[1], dsp::noise_gate::HeldOpen);

  // On silence the reset channel now stays closed, as a new trigger does.
  std::vector<double> silence(4800, 0.0), alsoSilence(4800, 0.0);
  double* quiet[2] = {silence.data(), alsoSilence.data()};
  trigger->Process(quiet, 2, silence.size());
  for (double r : trigger->GetGainReductionDB()[0]) ASSERT_EQ(r, trigger->GetMaxGainReduction());
}

}  // namespace
