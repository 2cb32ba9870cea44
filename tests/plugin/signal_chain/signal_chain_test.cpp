// The processor's signal chain, driven directly: the filter path against
// independent double-precision references, the dry delays and latency, the
// pedal mix, channel handling, slicing, meters, the gate switch and the
// equaliser designs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "plugin/parameter_ids.h"
#include "tests/support/processor_fixture.h"
#include "tools/render/guitar_test_signal.h"

using processor_fixture::setParameter;

namespace {

constexpr double kPi = std::numbers::pi;

// Second-order high-pass by the bilinear transform with prewarping, in double:
// the reference for both the tight filter and the 20 Hz output stage.
struct Biquad {
  // Coefficients with a0 already divided out, so run and magnitude take a0 as 1 and subtract the a
  // terms.
  double b0, b1, b2, a1, a2;
  // Direct-form-I state: the last two inputs and outputs, starting at zero, so the first output is
  // b0 times the first input.
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // Computes the output from the old state first, then shifts x and y by one sample; shifting
  // before computing would use the current sample twice.
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  // Evaluates the transfer function on the unit circle with z1 standing for z^-1 at the given
  // frequency; for a high-pass at 0 Hz z1 is 1 and the numerator norm·(1 − 2 + 1) is zero.
  double magnitude(double frequency, double rate) const {
    const auto z1 = std::polar(1.0, -2.0 * kPi * frequency / rate);
    const auto z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
  }
};

Biquad highPass(double rate, double cutoff, double q) {
  // Prewarps the cutoff so the digital response is −3 dB exactly at it (with q 0.7071); at 48 kHz
  // a 1 Hz cutoff gives k of about 6.5e-5.
  const double k = std::tan(kPi * cutoff / rate);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  return {norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}

// Cookbook shelves and peak with the gain as a linear factor, in double.
Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  // Divides every term by a0 so the result fits the a0-less Biquad layout.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}
Biquad lowShelf(double rate, double f, double q, double gain) {
  // a is the square root of the linear gain, as the cookbook's A; with gain 1, a is 1 and
  // numerator and denominator both become 2 + s, −4c, 2 − s, so the shelf is flat.
  const double a = std::sqrt(gain), w = 2 * kPi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
  const double s = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) - (a - 1) * c + s), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - s),
                    (a + 1) + (a - 1) * c + s, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - s);
}
Biquad highShelf(double rate, double f, double q, double gain) {
  const double a = std::sqrt(gain), w = 2 * kPi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
  const double s = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - s),
                    (a + 1) - (a - 1) * c + s, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - s);
}
// With gain 1 the alpha·a and alpha/a terms match and the section passes every frequency
// unchanged.
Biquad peak(double rate, double f, double q, double gain) {
  const double a = std::sqrt(gain), w = 2 * kPi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
  return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

double eqMagnitude(const EqBiquad& s, double frequency, double rate) {
  // Wraps the processor's section in a Biquad only to reuse magnitude; its state fields stay at
  // zero and are not used.
  return Biquad{s.b0, s.b1, s.b2, s.a1, s.a2}.magnitude(frequency, rate);
}

void expectCoefficients(const EqBiquad& actual, const Biquad& expected, const char* what) {
  // An absolute 2e-5 on each normalised coefficient; a0 is not compared since both sides carry it
  // as 1.
  EXPECT_NEAR(actual.b0, expected.b0, 2e-5) << what;
  EXPECT_NEAR(actual.b1, expected.b1, 2e-5) << what;
  EXPECT_NEAR(actual.b2, expected.b2, 2e-5) << what;
  EXPECT_NEAR(actual.a1, expected.a1, 2e-5) << what;
  EXPECT_NEAR(actual.a2, expected.a2, 2e-5) << what;
}

// Leaves only the tight filter, the tone section and the output stage in the path; tests call this
// before prepareToPlay so the settings are in place when the chain is built.
void bypassEverything(QuillforgeAudioProcessor& processor) {
  setParameter(processor, ParamIDs::pedalABypass, 1.0f);
  setParameter(processor, ParamIDs::pedalBBypass, 1.0f);
  setParameter(processor, ParamIDs::gateActive, 0.0f);
}

// Plays a mono signal on both channels in blocks; returns channel 0, then 1.
std::vector<std::vector<float>> play(QuillforgeAudioProcessor& processor, const std::vector<float>& signal, int block,
                                     int channels = 2) {
  // One output vector per channel, each as long as the whole signal, filled block by block.
  std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(signal.size()));
  juce::AudioBuffer<float> buffer(channels, block);
  juce::MidiBuffer midi;
  for (size_t offset = 0; offset < signal.size(); offset += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min(signal.size() - offset, static_cast<size_t>(block)));
    // The last block can be short: 10000 samples in blocks of 512 end with 272; avoiding
    // reallocation keeps the buffer's storage while it shrinks.
    buffer.setSize(channels, n, false, false, true);
    // Every channel gets the same mono samples, so a stereo chain that treats channels alike
    // yields identical channels.
    for (int c = 0; c < channels; ++c) buffer.copyFrom(c, 0, signal.data() + offset, n);
    processor.processBlock(buffer, midi);
    for (int c = 0; c < channels; ++c)
      std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                out[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return out;
}

std::vector<float> noise(size_t n, double level) {
  std::vector<float> s(n);
  // Fixed seed: every call with the same n and level returns the same samples.
  uint32_t state = 12345;
  for (auto& x : s) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the state over 2^24 give a value in [0, 1), mapped to [−level, level).
    x = static_cast<float>(level * (static_cast<double>(state >> 8) / (1u << 24) * 2.0 - 1.0));
  }
  return s;
}

struct BypassCase {
  double rate;
  // The latency in samples the processor must report at that rate.
  int delay;
};

class BypassedChain : public testing::TestWithParam<BypassCase> {};

TEST_P(BypassedChain, IsTheDelayedInputThroughTheTightAndOutputHighPasses) {
  const auto c = GetParam();
  QuillforgeAudioProcessor processor;
  bypassEverything(processor);
  processor.prepareToPlay(c.rate, 256);
  EXPECT_EQ(processor.getLatencySamples(), c.delay);

  const auto input = noise(3000, 0.5);
  const auto out = play(processor, input, 256);

  // The reference takes the tight filter at its 1 Hz floor.
  auto tight = highPass(c.rate, 1.0, 0.7071);
  // The output stage's coefficients are single precision (K = tan(pi 20 / fs)
  // in float); its recursion is the reference's own, in double.
  const float k = std::tan(static_cast<float>(kPi) * 20.0f / static_cast<float>(c.rate));
  // The same design as highPass with q = 1/√2, since k/q is then √2·k, but built from float terms
  // to match the stage's coefficients.
  const float d = 1.0f / (1.0f + std::sqrt(2.0f) * k + k * k);
  Biquad output{d, -2.0f * d, d, 2.0f * d * (k * k - 1.0f), d * (1.0f - std::sqrt(2.0f) * k + k * k)};
  for (size_t i = 0; i < input.size(); ++i) {
    // Until the delay has passed the reference is fed zeros: at 44.1 kHz the first 38 expected
    // samples come from silence.
    const double delayed = i >= static_cast<size_t>(c.delay) ? input[i - static_cast<size_t>(c.delay)] : 0.0;
    const double expected = output.run(tight.run(delayed));
    // The float 20 Hz stage's state rounding (poles near z = 1) adds noise of a few 1e-4.
    ASSERT_NEAR(out[0][i], expected, 1e-3) << i;  // a misplaced sample of this noise errs by ~0.3
    // Both channels carry the same input, so they must agree bit for bit.
    ASSERT_EQ(out[1][i], out[0][i]) << i;
  }
}

// 48 kHz expects no latency; 44.1 kHz and 96 kHz expect 38 and 84 samples.
INSTANTIATE_TEST_SUITE_P(Rates, BypassedChain,
                         testing::Values(BypassCase{48000.0, 0}, BypassCase{44100.0, 38}, BypassCase{96000.0, 84}),
                         [](const testing::TestParamInfo<BypassCase>& info) {
                           return "Rate" + std::to_string(static_cast<int>(info.param.rate));
                         });

TEST(SignalChain, PedalMixBlendsWetAndDelayedDryLinearly) {
  // Everything after the pedals is linear, so the output at mix m is
  // (1 - m) times the output at mix 0 plus m times the output at mix 1; mix 0
  // is the bypassed chain, and the model makes mix 1 differ from it.
  const auto input = hollowmere_tools::makeGuitarTestSignal(44100.0, 0.3);
  // A fresh processor for each render, so no filter or model state carries from one mix to the
  // next.
  auto render = [&](float mix, bool bypass) {
    QuillforgeAudioProcessor processor;
    bypassEverything(processor);
    setParameter(processor, ParamIDs::pedalABypass, bypass ? 1.0f : 0.0f);
    setParameter(processor, ParamIDs::pedalAMix, mix);
    processor.prepareToPlay(44100.0, 512);
    return play(processor, input, 512)[0];
  };
  const auto dry = render(0.0f, false);
  // Bypassed at mix 0.5 must equal mix 0: the bypass ignores the mix control.
  const auto bypassed = render(0.5f, true);
  const auto wet = render(1.0f, false);
  // At mix 0.25 the expected output is 0.75 of the dry render plus 0.25 of the wet one.
  const auto half = render(0.25f, false);
  double wetDifference = 0.0;
  for (size_t i = 0; i < input.size(); ++i) {
    ASSERT_NEAR(dry[i], bypassed[i], 1e-6) << i;
    // The 20 Hz output stage in single precision adds rounding noise of about 1e-4.
    ASSERT_NEAR(half[i], 0.75 * dry[i] + 0.25 * wet[i], 3e-4) << i;
    wetDifference = std::max(wetDifference, std::fabs(static_cast<double>(wet[i]) - dry[i]));
  }
  // Without a real wet/dry difference the blend check would pass whatever the mix did.
  EXPECT_GT(wetDifference, 1e-3);
}

TEST(SignalChain, MonoLayoutRunsTheChainOnItsOneChannel) {
  // The same pedal run on a mono and on a stereo processor: the mono channel is
  // the stereo processor's channel 0, and both meters of a side read it.
  const auto input = hollowmere_tools::makeGuitarTestSignal(48000.0, 0.2);
  auto render = [&](int channels, QuillforgeAudioProcessor& processor) {
    if (channels == 1) {
      juce::AudioProcessor::BusesLayout layout;
      layout.inputBuses.add(juce::AudioChannelSet::mono());
      layout.outputBuses.add(juce::AudioChannelSet::mono());
      // The mono layout is set before prepareToPlay, and the processor has to accept it.
      EXPECT_TRUE(processor.setBusesLayout(layout));
    }
    setParameter(processor, ParamIDs::pedalABypass, 0.0f);
    processor.prepareToPlay(48000.0, 512);
    return play(processor, input, 512, channels)[0];
  };
  QuillforgeAudioProcessor mono;
  QuillforgeAudioProcessor stereo;
  const auto monoOut = render(1, mono);
  const auto stereoOut = render(2, stereo);
  double energy = 0.0;
  for (size_t i = 0; i < monoOut.size(); ++i) {
    energy += static_cast<double>(monoOut[i]) * monoOut[i];
    ASSERT_EQ(monoOut[i], stereoOut[i]) << i;
  }
  // Guards against both renders being silent, which would make the equality check empty.
  EXPECT_GT(energy, 1e-3);
  // On a mono layout the second meter of each pair must mirror the first.
  EXPECT_EQ(mono.inputPeakDb[1].load(), mono.inputPeakDb[0].load());
  EXPECT_EQ(mono.inputRmsDb[1].load(), mono.inputRmsDb[0].load());
  EXPECT_EQ(mono.outputPeakDb[1].load(), mono.outputPeakDb[0].load());
  EXPECT_EQ(mono.outputRmsDb[1].load(), mono.outputRmsDb[0].load());
  EXPECT_GT(mono.outputPeakDb[0].load(), -60.0f);
}

TEST(SignalChain, LongHostBlocksAreProcessedInSlicesOfTheWorkCapacity) {
  QuillforgeAudioProcessor processor;
  bypassEverything(processor);
  processor.prepareToPlay(48000.0, 512);
  // At 48 kHz with 512-sample blocks the work capacity is 4096, so a 10000-sample host block needs
  // three slices.
  ASSERT_EQ(processor.getWorkBufferSize(), 4096);
  const auto input = noise(10000, 0.3);
  const auto before = processor.getBlocksProcessed();
  const auto whole = play(processor, input, 10000);
  EXPECT_EQ(processor.getBlocksProcessed() - before, 3u);  // 4096, 4096, 1808

  QuillforgeAudioProcessor reference;
  bypassEverything(reference);
  reference.prepareToPlay(48000.0, 512);
  const auto pieces = play(reference, input, 512);
  // Slicing must carry filter state across slice edges so the output equals that of 512-sample
  // blocks exactly.
  for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(whole[0][i], pieces[0][i]) << i;
}

TEST(SignalChain, MetersReadTheFloorOnSilenceAndAboutZeroForAFullScaleSine) {
  QuillforgeAudioProcessor processor;
  bypassEverything(processor);
  processor.prepareToPlay(48000.0, 480);
  // One second of silence in 480-sample blocks; every meter then sits on its −60 dB floor.
  play(processor, std::vector<float>(48000, 0.0f), 480);
  for (auto* meters : {&processor.inputPeakDb, &processor.outputPeakDb, &processor.inputRmsDb, &processor.outputRmsDb})
    for (auto& meter : *meters) EXPECT_EQ(meter.load(), -60.0f);

  std::vector<float> sine(48000);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2.0 * kPi * 1000.0 * i / 48000.0));
  play(processor, sine, 480);
  // A full-scale sine reads about 0 dB on RMS and peak; the output RMS gets a looser 0.05 dB as it
  // has passed the high-passes.
  EXPECT_NEAR(processor.inputRmsDb[0].load(), 0.0f, 0.01f);
  EXPECT_NEAR(processor.inputRmsDb[1].load(), 0.0f, 0.01f);
  EXPECT_NEAR(processor.inputPeakDb[0].load(), 0.0f, 0.01f);
  EXPECT_NEAR(processor.outputRmsDb[0].load(), 0.0f, 0.05f);
}

TEST(SignalChain, TightFilterFollowsTheControlFromOneHertzToSixHundred) {
  QuillforgeAudioProcessor processor;
  bypassEverything(processor);
  processor.prepareToPlay(44100.0, 256);
  for (float tight : {0.0f, 0.25f, 0.6f}) {
    setParameter(processor, ParamIDs::tight, tight);
    // One silent block lets the processor take up the new control value before its coefficients
    // are read.
    play(processor, std::vector<float>(256, 0.0f), 256);
    const double raw = processor.getValueTreeState().getRawParameterValue(ParamIDs::tight)->load();
    // Cutoff is the raw value times 1000 Hz with a 1 Hz floor: 0 gives 1 Hz, 0.6 gives 600 Hz; b1
    // and b2 are not compared since a high-pass's are −2·b0 and b0.
    const auto expected = highPass(44100.0, std::max(1.0, raw * 1000.0), 0.7071);
    for (int c = 0; c < 2; ++c) {
      const auto& filter = processor.getTightFilter(c);
      EXPECT_NEAR(filter.b0, expected.b0, 1e-9) << tight;
      EXPECT_NEAR(filter.a1, expected.a1, 1e-9) << tight;
      EXPECT_NEAR(filter.a2, expected.a2, 1e-9) << tight;
    }
  }
}

struct EqCase {
  const char* name;
  // tone is the tilt control, mid the peak gain in dB, shape the peak's q.
  float tone, mid, shape;
};

class ToneEq : public testing::TestWithParam<EqCase> {};

TEST_P(ToneEq, SectionsAreTheCookbookDesigns) {
  const auto c = GetParam();
  const double rate = 44100.0;
  QuillforgeAudioProcessor processor;
  bypassEverything(processor);
  setParameter(processor, ParamIDs::tone, c.tone);
  setParameter(processor, ParamIDs::mid, c.mid);
  setParameter(processor, ParamIDs::shape, c.shape);
  processor.prepareToPlay(rate, 256);
  play(processor, std::vector<float>(256, 0.0f), 256);
  // The tilt in dB is tone times 0.06, held within ±6: 100 gives 6 dB, −45.5 gives −2.73 dB; the
  // low shelf gets −tilt and the high shelf +tilt.
  const double tilt = std::clamp(c.tone * 0.06, -6.0, 6.0);
  const double shape = processor.getValueTreeState().getRawParameterValue(ParamIDs::shape)->load();
  for (int ch = 0; ch < 2; ++ch) {
    expectCoefficients(processor.getLowShelf(ch), lowShelf(rate, 500, 0.7071, std::pow(10.0, -tilt / 20)), "low shelf");
    expectCoefficients(processor.getHighShelf(ch), highShelf(rate, 2000, 0.7071, std::pow(10.0, tilt / 20)),
                       "high shelf");
    expectCoefficients(processor.getMidPeak(ch),
                       peak(rate, 850, std::clamp(shape, 0.35, 4.0), std::pow(10.0, c.mid / 20)), "mid peak");
  }
  // The shelves' own gains at the ends of the spectrum and the peak at 850 Hz.
  EXPECT_NEAR(20 * std::log10(eqMagnitude(processor.getLowShelf(0), 1.0, rate)), -tilt, 0.01);
  EXPECT_NEAR(20 * std::log10(eqMagnitude(processor.getHighShelf(0), 22049.0, rate)), tilt, 0.01);
  EXPECT_NEAR(20 * std::log10(eqMagnitude(processor.getMidPeak(0), 850.0, rate)), c.mid, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Settings, ToneEq,
                         testing::Values(EqCase{"tone_full_up", 100.0f, 0.0f, 1.0f},
                                         EqCase{"tone_full_down", -100.0f, 0.0f, 1.0f},
                                         EqCase{"tone_up_mid_boost_q2_5", 30.0f, 6.0f, 2.5f},
                                         EqCase{"mid_cut_q0_35", 0.0f, -8.0f, 0.35f},
                                         EqCase{"tone_down_mid_boost_q4", -45.5f, 3.0f, 4.0f}),
                         [](const testing::TestParamInfo<EqCase>& info) { return std::string(info.param.name); });

TEST(SignalChain, GateOffLeavesTheGateModulesUntouched) {
  QuillforgeAudioProcessor processor;
  bypassEverything(processor);
  setParameter(processor, ParamIDs::gateActive, 1.0f);
  processor.prepareToPlay(48000.0, 256);
  play(processor, hollowmere_tools::makeGuitarTestSignal(48000.0, 0.1), 256);
  // A snapshot of the gate's power levels after it has run on a real signal.
  const auto before = processor.getGateTrigger().GetPowerLevels();
  setParameter(processor, ParamIDs::gateActive, 0.0f);
  play(processor, std::vector<float>(4800, 0.0f), 256);
  // While the gate is off, even a run of silence must leave its levels exactly as they were.
  EXPECT_EQ(processor.getGateTrigger().GetPowerLevels(), before);
  setParameter(processor, ParamIDs::gateActive, 1.0f);
  play(processor, std::vector<float>(4800, 0.0f), 256);
  // Switched back on, the same silence moves them, showing the earlier check was not vacuous.
  EXPECT_NE(processor.getGateTrigger().GetPowerLevels(), before);
}

TEST(SignalChain, UnpreparedProcessorPassesItsInputAndNotFiniteSamplesEnterAsSilence) {
  // No prepareToPlay: the processor runs unprepared.
  QuillforgeAudioProcessor processor;
  setParameter(processor, ParamIDs::gateActive, 0.0f);
  std::vector<float> input = noise(512, 0.5);
  // A NaN and an infinity at samples 10 and 20 must not make any output sample non-finite.
  input[10] = std::nanf("");
  input[20] = std::numeric_limits<float>::infinity();
  const auto out = play(processor, input, 512);
  for (size_t i = 0; i < input.size(); ++i) ASSERT_TRUE(std::isfinite(out[0][i])) << i;
  // No model, no delay, pass-through output high-pass: the tight 1 Hz high-pass
  // barely touches the noise.
  EXPECT_NEAR(out[0][100], input[100], 0.01f);
}

}  // namespace
