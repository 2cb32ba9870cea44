// Input gain, output gain and the pedals' mixes glide to a new value instead of
// stepping at a block boundary. Held still, they leave the output exactly as an
// unsmoothed chain gives it; a change ramps linearly over the block (at most
// 20 ms), so a step of a control makes no step in the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/parameter_ids.h"
#include "tests/support/processor_fixture.h"

using processor_fixture::setParameter;

namespace {

constexpr double kRate = 48000.0;
constexpr int kGlideSamples = 960;  // 20 ms at 48000 Hz

float rawValue(QuillforgeAudioProcessor& processor, const char* id) {
  return processor.getValueTreeState().getRawParameterValue(id)->load();
}

// Plays a signal on both channels in blocks of the given sizes (cycled), calling
// beforeBlock with each block's first sample index; returns channel 0 after
// checking that channel 1 is the same.
std::vector<float> play(QuillforgeAudioProcessor& processor, const std::vector<float>& signal,
                        const std::vector<int>& blockSizes, const std::function<void(size_t)>& beforeBlock = {}) {
  std::vector<float> out(signal.size());
  const int largest = *std::max_element(blockSizes.begin(), blockSizes.end());
  juce::AudioBuffer<float> buffer(2, largest);
  juce::MidiBuffer midi;
  size_t offset = 0;
  for (size_t b = 0; offset < signal.size(); ++b) {
    const int n =
        static_cast<int>(std::min(signal.size() - offset, static_cast<size_t>(blockSizes[b % blockSizes.size()])));
    if (beforeBlock) beforeBlock(offset);
    buffer.setSize(2, n, false, false, true);
    for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, signal.data() + offset, n);
    processor.processBlock(buffer, midi);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(buffer.getSample(1, i), buffer.getSample(0, i));
      out[offset + static_cast<size_t>(i)] = buffer.getSample(0, i);
    }
    offset += static_cast<size_t>(n);
  }
  return out;
}

std::vector<float> sine(size_t n, double frequency, double amplitude, double phase) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate + phase));
  return s;
}

double largestJump(const std::vector<float>& x, size_t from) {
  double largest = 0.0;
  for (size_t i = std::max<size_t>(from, 1); i < x.size(); ++i)
    largest = std::max(largest, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
  return largest;
}

double peak(const std::vector<float>& x, size_t from) {
  double p = 0.0;
  for (size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(x[i])));
  return p;
}

// Gate off, both pedals bypassed: a linear chain of filters and gains.
void makeLinear(QuillforgeAudioProcessor& processor) {
  setParameter(processor, ParamIDs::pedalABypass, 1.0f);
  setParameter(processor, ParamIDs::pedalBBypass, 1.0f);
  setParameter(processor, ParamIDs::gateActive, 0.0f);
}

// The linear chain at 48000 Hz (no dry delay) as a plain loop over samples with
// a gain per sample before and after the filters, on the filter designs of a
// prepared processor.
class ReferenceChain {
 public:
  explicit ReferenceChain(const QuillforgeAudioProcessor& processor)
      : tight(processor.getTightFilter(0)),
        low(processor.getLowShelf(0)),
        high(processor.getHighShelf(0)),
        mid(processor.getMidPeak(0)),
        output(processor.getOutputHighPassCoefficients()) {
    tight.reset();
    low.reset();
    high.reset();
    mid.reset();
    output.reset();
  }

  std::vector<float> run(const std::vector<float>& input, const std::function<float(size_t)>& inputGain,
                         const std::function<float(size_t)>& outputGain) {
    std::vector<float> out(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      double work = static_cast<double>(inputGain(i) * input[i]);
      tight.processBlock(&work, 1);
      const float y = mid.processSample(high.processSample(low.processSample(static_cast<float>(work))));
      out[i] = output.processSample(outputGain(i) * y);
    }
    return out;
  }

 private:
  TightHighPass tight;
  EqBiquad low, high, mid;
  juce::dsp::IIR::Filter<float> output;
};

std::vector<float> noise(size_t n, double level) {
  std::vector<float> s(n);
  uint32_t state = 777;
  for (auto& x : s) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(level * (static_cast<double>(state >> 8) / (1u << 24) * 2.0 - 1.0));
  }
  return s;
}

TEST(LevelGlide, HeldGainsLeaveTheOutputExactlyUnsmoothed) {
  QuillforgeAudioProcessor processor;
  makeLinear(processor);
  setParameter(processor, ParamIDs::input, 7.3f);
  setParameter(processor, ParamIDs::output, -4.1f);
  setParameter(processor, ParamIDs::tight, 0.1f);
  setParameter(processor, ParamIDs::tone, 30.0f);
  setParameter(processor, ParamIDs::mid, 3.0f);
  processor.prepareToPlay(kRate, 512);

  const float inputGain = juce::Decibels::decibelsToGain(rawValue(processor, ParamIDs::input));
  const float outputGain = juce::Decibels::decibelsToGain(rawValue(processor, ParamIDs::output));
  ReferenceChain reference(processor);
  const auto input = noise(20000, 0.3);
  const auto expected = reference.run(
      input, [&](size_t) { return inputGain; }, [&](size_t) { return outputGain; });
  // Odd sizes, single samples and a block beyond the work capacity.
  const auto out = play(processor, input, {512, 1, 37, 4096, 5000, 256});
  for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
}

// The two channels share their loops but not their sections: different
// signals left and right, and a gain that glides, each give exactly what the
// plain per-channel chain gives.
TEST(LinearChain, EachChannelRunsItsOwnSectionsExactly) {
  QuillforgeAudioProcessor processor;
  makeLinear(processor);
  setParameter(processor, ParamIDs::tone, -45.0f);
  setParameter(processor, ParamIDs::mid, -4.0f);
  setParameter(processor, ParamIDs::shape, 2.5f);
  // The gains as the processor reads them, after the parameter's own rounding.
  setParameter(processor, ParamIDs::output, -9.0f);
  const float gainAfter = juce::Decibels::decibelsToGain(rawValue(processor, ParamIDs::output));
  setParameter(processor, ParamIDs::output, 0.0f);
  const float gainBefore = juce::Decibels::decibelsToGain(rawValue(processor, ParamIDs::output));
  processor.prepareToPlay(kRate, 256);

  const auto left = noise(24 * 256, 0.4);
  auto right = sine(24 * 256, 91.0, 0.6, 0.3);
  right[100] = 0.0f;
  ReferenceChain leftReference(processor), rightReference(processor);
  const size_t step = 2048;  // the output gain changes at this block boundary
  const auto outputGain = [&](size_t i) {
    if (i < step) return gainBefore;
    const size_t k = i - step;
    if (k + 1 >= 256) return gainAfter;  // the ramp spans the block after the change
    const double slope = (static_cast<double>(gainAfter) - gainBefore) / 256.0;
    return static_cast<float>(static_cast<double>(gainBefore) + slope * static_cast<double>(k + 1));
  };
  const auto unity = [](size_t) { return 1.0f; };
  const auto expectedLeft = leftReference.run(left, unity, outputGain);
  const auto expectedRight = rightReference.run(right, unity, outputGain);

  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  for (size_t offset = 0; offset < left.size(); offset += 256) {
    if (offset == step) setParameter(processor, ParamIDs::output, -9.0f);
    buffer.copyFrom(0, 0, left.data() + offset, 256);
    buffer.copyFrom(1, 0, right.data() + offset, 256);
    processor.processBlock(buffer, midi);
    for (size_t i = 0; i < 256; ++i) {
      ASSERT_EQ(buffer.getSample(0, static_cast<int>(i)), expectedLeft[offset + i]) << offset + i;
      ASSERT_EQ(buffer.getSample(1, static_cast<int>(i)), expectedRight[offset + i]) << offset + i;
    }
  }
}

struct GainStepCase {
  std::string name;
  const char* parameter;
  int block;
  float fromDb, toDb;
};

void PrintTo(const GainStepCase& c, std::ostream* os) { *os << c.name; }

class GainStep : public testing::TestWithParam<GainStepCase> {};

TEST_P(GainStep, RampsLinearlyOverTheBlockOrTwentyMilliseconds) {
  const auto& c = GetParam();
  QuillforgeAudioProcessor processor;
  makeLinear(processor);
  setParameter(processor, c.parameter, c.fromDb);
  processor.prepareToPlay(kRate, c.block);
  ReferenceChain reference(processor);

  const size_t boundary = 3 * static_cast<size_t>(c.block);
  const auto input = noise(boundary + 3 * static_cast<size_t>(c.block), 0.2);
  const double from = juce::Decibels::decibelsToGain(rawValue(processor, c.parameter));
  double to = 0.0;
  const auto out = play(processor, input, {c.block}, [&](size_t offset) {
    if (offset != boundary) return;
    setParameter(processor, c.parameter, c.toDb);
    to = juce::Decibels::decibelsToGain(rawValue(processor, c.parameter));
  });
  ASSERT_NEAR(to, std::pow(10.0, c.toDb / 20.0), 1e-4 * to);

  // The gain in linear terms runs from the old to the new factor along a
  // straight line over min(block, 20 ms) samples, then holds.
  const size_t length = static_cast<size_t>(std::min(c.block, kGlideSamples));
  auto ramp = [&](size_t i) {
    if (i < boundary) return static_cast<float>(from);
    if (i >= boundary + length) return static_cast<float>(to);
    return static_cast<float>(from + (to - from) * static_cast<double>(i - boundary + 1) / static_cast<double>(length));
  };
  auto unity = [](size_t) { return 1.0f; };
  const bool onInput = std::string(c.parameter) == ParamIDs::input;
  const auto expected = onInput ? reference.run(input, ramp, unity) : reference.run(input, unity, ramp);
  for (size_t i = 0; i < boundary; ++i) ASSERT_EQ(out[i], expected[i]) << i;
  // A ramp of the wrong length or shape errs by a sizeable share of the signal
  // (about 0.2 here); the float filters' rounding of a few 1e-6 does not.
  for (size_t i = boundary; i < input.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-4) << i;
}

INSTANTIATE_TEST_SUITE_P(Steps, GainStep,
                         testing::Values(GainStepCase{"OutputUpInShortBlocks", ParamIDs::output, 256, -6.0f, 9.0f},
                                         GainStepCase{"OutputDownInLongBlocks", ParamIDs::output, 4096, 9.0f, -6.0f},
                                         GainStepCase{"InputUpInShortBlocks", ParamIDs::input, 480, -12.0f, 12.0f},
                                         GainStepCase{"InputDownInLongBlocks", ParamIDs::input, 2048, 12.0f, -12.0f}),
                         [](const testing::TestParamInfo<GainStepCase>& info) { return info.param.name; });

struct SineStepCase {
  std::string name;
  const char* parameter;
  int block;
};

void PrintTo(const SineStepCase& c, std::ostream* os) { *os << c.name; }

class GainStepOnASine : public testing::TestWithParam<SineStepCase> {};

TEST_P(GainStepOnASine, LargestSampleJumpStaysWithinTheSinesOwn) {
  // A 24 dB step from -12 to +12 dB at a block boundary where the sine peaks:
  // unsmoothed, the output would jump by most of the loud level at once.
  const auto& c = GetParam();
  const double frequency = 440.0;
  const size_t settled = 4800;  // past the high-passes' start-up
  const auto block = static_cast<size_t>(c.block);
  const size_t boundary = (2 * settled + block - 1) / block * block;
  const double phase =
      std::numbers::pi / 2 - 2.0 * std::numbers::pi * frequency * static_cast<double>(boundary) / kRate;
  const auto input = sine(boundary + 4 * block, frequency, 0.25, phase);

  auto render = [&](float startDb, bool step) {
    QuillforgeAudioProcessor processor;
    makeLinear(processor);
    setParameter(processor, c.parameter, startDb);
    processor.prepareToPlay(kRate, c.block);
    return play(processor, input, {c.block}, [&](size_t offset) {
      if (step && offset == boundary) setParameter(processor, c.parameter, 12.0f);
    });
  };
  const auto loud = render(12.0f, false);
  const auto stepped = render(-12.0f, true);

  const double sineJump = largestJump(loud, settled);
  const double unsmoothedJump = (1.0 - std::pow(10.0, -24.0 / 20.0)) * std::fabs(loud[boundary]);
  ASSERT_GT(unsmoothedJump, 5.0 * sineJump);  // the test can tell a step from a glide
  EXPECT_LE(largestJump(stepped, settled), 1.01 * sineJump);
  EXPECT_NEAR(peak(stepped, stepped.size() - 1000), peak(loud, loud.size() - 1000), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Steps, GainStepOnASine,
                         testing::Values(SineStepCase{"OutputIn512SampleBlocks", ParamIDs::output, 512},
                                         SineStepCase{"OutputIn4096SampleBlocks", ParamIDs::output, 4096},
                                         SineStepCase{"InputIn512SampleBlocks", ParamIDs::input, 512}),
                         [](const testing::TestParamInfo<SineStepCase>& info) { return info.param.name; });

struct MixCase {
  std::string name;
  const char* bypass;
  const char* mix;
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

class MixStepOnASine : public testing::TestWithParam<MixCase> {};

TEST_P(MixStepOnASine, CrossfadesFromDryToWetWithoutAJump) {
  // The pedal's model changes the sine's shape and level, so wet and dry differ
  // sample by sample; switching at once would jump by that difference.
  const auto& c = GetParam();
  const int block = 512;
  const auto input = sine(static_cast<size_t>(24 * block), 220.0, 0.2, 0.0);
  const size_t settled = 4800;

  auto render = [&](float startMix, size_t switchAt) {
    QuillforgeAudioProcessor processor;
    makeLinear(processor);
    setParameter(processor, c.bypass, 0.0f);
    setParameter(processor, c.mix, startMix);
    processor.prepareToPlay(kRate, block);
    return play(processor, input, {block}, [&](size_t offset) {
      if (offset == switchAt) setParameter(processor, c.mix, 1.0f);
    });
  };
  const size_t never = input.size();
  const auto dry = render(0.0f, never);
  const auto wet = render(1.0f, never);

  // Switch where wet and dry lie furthest apart.
  size_t boundary = 0;
  for (size_t b = 16 * static_cast<size_t>(block); b < 20 * static_cast<size_t>(block); b += static_cast<size_t>(block))
    if (boundary == 0 || std::fabs(wet[b] - dry[b]) > std::fabs(wet[boundary] - dry[boundary])) boundary = b;
  const auto stepped = render(0.0f, boundary);

  const double ownJump = std::max(largestJump(dry, settled), largestJump(wet, settled));
  ASSERT_GT(std::fabs(static_cast<double>(wet[boundary]) - dry[boundary]), 3.0 * ownJump);
  EXPECT_LE(largestJump(stepped, settled), 1.02 * ownJump);
  // Before the switch the output is the dry render's, sample for sample.
  for (size_t i = 0; i < boundary; ++i) ASSERT_EQ(stepped[i], dry[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Pedals, MixStepOnASine,
                         testing::Values(MixCase{"PedalA", ParamIDs::pedalABypass, ParamIDs::pedalAMix},
                                         MixCase{"PedalB", ParamIDs::pedalBBypass, ParamIDs::pedalBMix}),
                         [](const testing::TestParamInfo<MixCase>& info) { return info.param.name; });

}  // namespace
