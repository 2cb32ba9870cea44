// The render tool's output lines up with its input: impulses played through the
// built bundle, hosted the way the tool hosts it, come out where they went in,
// at every host rate, once the plug-in's reported latency is removed.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "tools/render/hosted_render.h"
#include "tools/render/hosted_settings.h"

namespace {

using Settings = std::vector<std::pair<const char*, const char*>>;

// An isolated impulse after silence never opens the noise gate, so the gate is
// off in every setting.
const Settings pedalsBypassed = {{"pedalABypass", "1"}, {"pedalBBypass", "1"}, {"gateActive", "0"}};
const Settings pedalAOn = {
    {"pedalABypass", "0"}, {"pedalAProfile", "Ironbell"}, {"pedalAMix", "1"}, {"gateActive", "0"}};

// Multiples of 1/300 s, so whole samples at 44100, 48000 and 96000 Hz, and none
// on a block boundary.
constexpr double impulseSeconds[] = {0.2, 0.71, 1.23};
constexpr double inputSeconds = 1.6;
constexpr float impulseLevel = 0.5f;
constexpr int blockSize = 512;

int sampleAt(double seconds, double rate) { return static_cast<int>(std::lround(seconds * rate)); }

juce::AudioBuffer<float> impulses(double rate) {
  juce::AudioBuffer<float> input(2, sampleAt(inputSeconds, rate));
  input.clear();
  for (double seconds : impulseSeconds)
    for (int c = 0; c < 2; ++c) input.setSample(c, sampleAt(seconds, rate), impulseLevel);
  return input;
}

juce::AudioBuffer<float> renderImpulses(double rate, const Settings& settings) {
  juce::String error;
  auto instance = hollowmere_tools::loadPluginBundle(juce::File(HOLLOWMERE_VST3_BUNDLE), rate, blockSize, error);
  if (instance == nullptr) {
    ADD_FAILURE() << error;
    return {};
  }
  for (const auto& [id, value] : settings)
    if (!hollowmere_tools::setParameterFromText(*instance, id, value, error)) ADD_FAILURE() << error;
  return hollowmere_tools::renderAligned(*instance, impulses(rate), rate, blockSize);
}

int loudestSampleNear(const juce::AudioBuffer<float>& buffer, int channel, int centre, int radius) {
  int best = centre;
  for (int i = std::max(0, centre - radius); i < std::min(buffer.getNumSamples(), centre + radius); ++i)
    if (std::abs(buffer.getSample(channel, i)) > std::abs(buffer.getSample(channel, best))) best = i;
  return best;
}

class BypassedImpulse : public testing::TestWithParam<double> {};

TEST_P(BypassedImpulse, LandsOnItsInputSample) {
  const double rate = GetParam();
  const auto output = renderImpulses(rate, pedalsBypassed);
  ASSERT_EQ(output.getNumSamples(), sampleAt(inputSeconds, rate));
  for (double seconds : impulseSeconds) {
    const int expected = sampleAt(seconds, rate);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(loudestSampleNear(output, c, expected, 400) - expected, 0) << seconds << " s, channel " << c;
      // The filters of the chain leave the impulse nearly whole.
      EXPECT_GT(std::abs(output.getSample(c, expected)), 0.9f * impulseLevel) << seconds << " s, channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, BypassedImpulse, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

// A band-limited reference resampler, independent of the plug-in's: the 48000 Hz
// signal's value at a time in seconds, interpolated with a 20 kHz windowed sinc
// (Blackman window, 64 input samples on each side).
double bandLimitedValueAt(const juce::AudioBuffer<float>& signal48k, int channel, double seconds) {
  constexpr double inputRate = 48000.0;
  constexpr double cutoff = 20000.0 / inputRate;  // cycles per input sample
  constexpr int halfWidth = 64;
  const double centre = seconds * inputRate;
  const int nearest = static_cast<int>(std::floor(centre));
  double sum = 0.0;
  for (int n = std::max(0, nearest - halfWidth + 1); n <= std::min(signal48k.getNumSamples() - 1, nearest + halfWidth);
       ++n) {
    const double u = centre - n;
    const double sinc =
        u == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * u) / (std::numbers::pi * u);
    const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * u / halfWidth) +
                          0.08 * std::cos(2.0 * std::numbers::pi * u / halfWidth);
    sum += signal48k.getSample(channel, n) * sinc * window;
  }
  return sum;
}

// The lag, in samples at `rate`, at which the output best matches the 48000 Hz
// output resampled to `rate`, around one impulse: 0 when both responses start at
// the same time.
int lagAgainst48k(const juce::AudioBuffer<float>& output, double rate, const juce::AudioBuffer<float>& output48k,
                  int channel, double impulseTime) {
  constexpr int maxLag = 100;
  const int first = sampleAt(impulseTime - 0.002, rate);
  const int last = sampleAt(impulseTime + 0.02, rate);
  std::vector<double> reference;
  for (int m = first - maxLag; m <= last + maxLag; ++m)
    reference.push_back(bandLimitedValueAt(output48k, channel, m / rate));

  int bestLag = 0;
  double bestCorrelation = -std::numeric_limits<double>::infinity();
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double correlation = 0.0;
    for (int m = first; m <= last; ++m)
      correlation += output.getSample(channel, m) * reference[static_cast<size_t>(m - lag - (first - maxLag))];
    if (correlation > bestCorrelation) {
      bestCorrelation = correlation;
      bestLag = lag;
    }
  }
  return bestLag;
}

// At 48000 Hz the models run on the host's own samples, without latency: that
// output is the reference for when the amplifier's response begins. At 44100 Hz
// the response passes two resamplers and must begin at the same time once their
// reported latency is removed. That latency is the resamplers' fixed estimate,
// within a sample of their measured delay at this rate.
TEST(PedalImpulse, ResponseAt44100BeginsWhenItDoesAt48000) {
  const auto reference = renderImpulses(48000.0, pedalAOn);
  const auto output = renderImpulses(44100.0, pedalAOn);
  ASSERT_EQ(output.getNumSamples(), sampleAt(inputSeconds, 44100.0));
  ASSERT_EQ(reference.getNumSamples(), sampleAt(inputSeconds, 48000.0));
  for (double seconds : impulseSeconds)
    for (int c = 0; c < 2; ++c) {
      const int lag = lagAgainst48k(output, 44100.0, reference, c, seconds);
      EXPECT_LE(std::abs(lag), 2) << seconds << " s, channel " << c << ": the response is " << lag << " samples late";
    }
}

}  // namespace
