// Absurd but finite input samples (a stray 1e37, the largest float, a block of
// a +-1e36 square wave) through the real processor with real profiles: nothing
// that is not finite ever leaves it, its output stays within its documented
// bound while the burst plays, and from 250 ms after the burst on it sounds
// like a twin processor that never saw the burst. Its meters read like the
// twin's again once the burst has left their windows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/parameter_ids.h"
#include "plugin/signal_guard.h"
#include "tests/support/processor_fixture.h"

using processor_fixture::setParameter;

namespace {

constexpr int kBlock = 512;
constexpr double kLeadSeconds = 0.1;
constexpr double kRecoverySeconds = 0.25;
constexpr double kCompareSeconds = 0.15;
constexpr float kFloatMax = std::numeric_limits<float>::max();

struct Burst {
  std::string name;
  float level;
  int length;  // one sample, or a block of a square wave of +-level
};

void PrintTo(const Burst& b, std::ostream* os) { *os << b.name; }

struct Setting {
  std::string name;
  double rate;
  bool gateOn;
  bool pedalsOn;
  int profileA;
  int profileB;
};

void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

struct Rendering {
  std::vector<float> left, right;
  float inputRmsDb[2];
  float outputRmsDb[2];
};

size_t burstStart(double rate) { return static_cast<size_t>(kLeadSeconds * rate) + 37; }

// A -10 dB tone, a little quieter on the right; for the burst's own run the
// burst is written over both channels, the twin's run plays the tone alone.
Rendering render(const Setting& s, const Burst& burst, bool withBurst) {
  QuillforgeAudioProcessor processor;
  setParameter(processor, ParamIDs::gateActive, s.gateOn ? 1.0f : 0.0f);
  setParameter(processor, ParamIDs::pedalABypass, s.pedalsOn ? 0.0f : 1.0f);
  setParameter(processor, ParamIDs::pedalBBypass, s.pedalsOn ? 0.0f : 1.0f);
  setParameter(processor, ParamIDs::pedalAProfile, static_cast<float>(s.profileA));
  setParameter(processor, ParamIDs::pedalBProfile, static_cast<float>(s.profileB));
  processor.prepareToPlay(s.rate, kBlock);

  const size_t start = burstStart(s.rate);
  const auto burstLength = static_cast<size_t>(burst.length);
  const auto length = start + burstLength + static_cast<size_t>((kRecoverySeconds + kCompareSeconds) * s.rate);
  Rendering run;
  run.left.resize(length);
  run.right.resize(length);
  juce::AudioBuffer<float> buffer(2, kBlock);
  juce::MidiBuffer midi;
  for (size_t offset = 0; offset < length; offset += kBlock) {
    const int n = static_cast<int>(std::min(length - offset, static_cast<size_t>(kBlock)));
    buffer.setSize(2, n, false, false, true);
    for (int i = 0; i < n; ++i) {
      const size_t t = offset + static_cast<size_t>(i);
      const double phase = 2.0 * std::numbers::pi * 196.0 * static_cast<double>(t) / s.rate;
      float left = static_cast<float>(0.316 * std::sin(phase));
      float right = 0.7f * left;
      if (withBurst && t >= start && t < start + burstLength) {
        const size_t k = t - start;
        left = right = (k / 16) % 2 == 0 ? burst.level : -burst.level;
      }
      buffer.setSample(0, i, left);
      buffer.setSample(1, i, right);
    }
    processor.processBlock(buffer, midi);
    for (int i = 0; i < n; ++i) {
      run.left[offset + static_cast<size_t>(i)] = buffer.getSample(0, i);
      run.right[offset + static_cast<size_t>(i)] = buffer.getSample(1, i);
    }
  }
  for (int c = 0; c < 2; ++c) {
    run.inputRmsDb[c] = processor.inputRmsDb[static_cast<size_t>(c)].load();
    run.outputRmsDb[c] = processor.outputRmsDb[static_cast<size_t>(c)].load();
  }
  return run;
}

// The difference's energy against the twin's over [from, from + n), in dB.
double differenceDb(const std::vector<float>& actual, const std::vector<float>& twin, size_t from, size_t n) {
  double difference = 0.0, reference = 0.0;
  for (size_t i = from; i < from + n; ++i) {
    const double d = static_cast<double>(actual[i]) - static_cast<double>(twin[i]);
    difference += d * d;
    reference += static_cast<double>(twin[i]) * static_cast<double>(twin[i]);
  }
  return 10.0 * std::log10(difference / reference);
}

class AbsurdInput : public testing::TestWithParam<std::tuple<Burst, Setting>> {};

TEST_P(AbsurdInput, StaysFiniteAndBoundedAndRecoversWithin250Milliseconds) {
  const auto& [burst, setting] = GetParam();
  const Rendering twin = render(setting, burst, false);
  const Rendering run = render(setting, burst, true);

  for (const auto* channel : {&run.left, &run.right}) {
    for (size_t i = 0; i < channel->size(); ++i) {
      ASSERT_TRUE(std::isfinite((*channel)[i])) << "sample " << i;
      ASSERT_LE(std::fabs((*channel)[i]), kOutputSampleLimit) << "sample " << i;
    }
  }
  const size_t burstEnd = burstStart(setting.rate) + static_cast<size_t>(burst.length);
  const auto from = burstEnd + static_cast<size_t>(kRecoverySeconds * setting.rate);
  const auto n = static_cast<size_t>(kCompareSeconds * setting.rate);
  ASSERT_EQ(from + n, run.left.size());
  EXPECT_LT(differenceDb(run.left, twin.left, from, n), -40.0);
  EXPECT_LT(differenceDb(run.right, twin.right, from, n), -40.0);

  // The meters' 300 ms windows have seen the same since the burst left them.
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(run.inputRmsDb[c], twin.inputRmsDb[c], 0.1) << "channel " << c;
    EXPECT_NEAR(run.outputRmsDb[c], twin.outputRmsDb[c], 0.1) << "channel " << c;
  }
}

std::vector<Setting> settings() {
  std::vector<Setting> all;
  const int profiles[4][2] = {{0, 10}, {3, 17}, {12, 7}, {19, 5}};
  int k = 0;
  for (double rate : {44100.0, 48000.0})
    for (bool gate : {true, false}) {
      for (bool pedals : {true, false}) {
        const std::string name = "Rate" + std::to_string(static_cast<int>(rate)) + (gate ? "_GateOn" : "_GateOff") +
                                 (pedals ? "_PedalsOn" : "_PedalsBypassed");
        all.push_back({name, rate, gate, pedals, profiles[k][0], profiles[k][1]});
      }
      ++k;
    }
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, AbsurdInput,
    testing::Combine(testing::Values(Burst{"OneSampleOf1e37", 1e37f, 1}, Burst{"OneSampleOfFloatMax", kFloatMax, 1},
                                     Burst{"OneSampleOfMinusFloatMax", -kFloatMax, 1},
                                     Burst{"BlockOfSquareWaveOf1e36", 1e36f, kBlock},
                                     Burst{"OneSampleOf1e20", 1e20f, 1}, Burst{"OneSampleOf1e10", 1e10f, 1}),
                     testing::ValuesIn(settings())),
    [](const testing::TestParamInfo<std::tuple<Burst, Setting>>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace

namespace {

// A host that sets a parameter to a normalised value that is not a number
// gives the equaliser a design that is not one either; its sections' states
// then go NaN. Each block resets them, the host receives silence instead of
// NaN, and once the parameter is a number again the chain sounds like its twin.
TEST(AbsurdParameter, EqualiserThatWentNaNIsResetAndRecovers) {
  const double rate = 48000.0;
  auto render = [&](bool withNaN) {
    QuillforgeAudioProcessor processor;
    setParameter(processor, ParamIDs::pedalABypass, 1.0f);
    setParameter(processor, ParamIDs::mid, 4.0f);
    processor.prepareToPlay(rate, kBlock);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    auto* shape = processor.getValueTreeState().getParameter(ParamIDs::shape);
    const float normal = shape->getValue();
    for (int b = 0; b < 60; ++b) {
      if (withNaN && b == 10) shape->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
      if (withNaN && b == 12) shape->setValueNotifyingHost(normal);
      for (int i = 0; i < kBlock; ++i) {
        const auto x = static_cast<float>(0.316 * std::sin(0.0257 * static_cast<double>(b * kBlock + i)));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
      }
      processor.processBlock(buffer, midi);
      out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
    }
    return out;
  };
  const auto twin = render(false);
  const auto out = render(true);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
  // The parameter was a number again from block 12 on.
  const auto from = static_cast<size_t>(12 * kBlock + 0.25 * rate);
  std::vector<float> a(out.begin(), out.end()), t(twin.begin(), twin.end());
  EXPECT_LT(differenceDb(a, t, from, out.size() - from), -40.0);
}

}  // namespace
