#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "plugin/resampling_model.h"

namespace {

// A 48000 Hz model that passes its input through and records what it was
// given: the largest block, and whether that ever exceeded the announced
// maximum or held a non-finite sample.
class RecordingModel : public amp::DSP {
 public:
  RecordingModel() : amp::DSP(1, 1, 48000.0) {}

  void process(double** input, double** output, int numFrames) override {
    largestBlock = std::max(largestBlock, numFrames);
    if (numFrames > get_max_buffer_size()) ++overFeeds;
    for (int i = 0; i < numFrames; ++i)
      if (!std::isfinite(input[0][i])) ++nonFinite;
    amp::DSP::process(input, output, numFrames);
    framesSeen += numFrames;
  }
  void reset(double sampleRate, int maxBufferSize) override {
    ++resets;
    amp::DSP::reset(sampleRate, maxBufferSize);
  }

  int largestBlock = 0;
  int overFeeds = 0;
  int nonFinite = 0;
  int resets = 0;
  long long framesSeen = 0;
};

struct Wrapped {
  RecordingModel* model;
  std::unique_ptr<ResamplingModel> wrapper;
};

Wrapped makeWrapper(double rate, int block) {
  auto model = std::make_unique<RecordingModel>();
  RecordingModel* raw = model.get();
  auto wrapper = std::make_unique<ResamplingModel>(std::move(model), rate);
  wrapper->reset(rate, block);
  wrapper->prewarm();
  return {raw, std::move(wrapper)};
}

// One wrapper with a recording model on each of two channels.
struct WrappedPair {
  RecordingModel* left;
  RecordingModel* right;
  std::unique_ptr<ResamplingModel> wrapper;
};

WrappedPair makePair(double rate, int block) {
  ResamplingModel::Models models{std::make_unique<RecordingModel>(), std::make_unique<RecordingModel>()};
  auto* left = static_cast<RecordingModel*>(models[0].get());
  auto* right = static_cast<RecordingModel*>(models[1].get());
  auto wrapper = std::make_unique<ResamplingModel>(std::move(models), 2, rate);
  wrapper->reset(rate, block);
  wrapper->prewarm();
  return {left, right, std::move(wrapper)};
}

std::vector<double> runInBlocks(ResamplingModel& wrapper, const std::vector<double>& input, int block) {
  std::vector<double> output(input.size(), 0.0);
  for (size_t offset = 0; offset < input.size(); offset += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.size() - offset));
    wrapper.processChannel(input.data() + offset, output.data() + offset, n);
  }
  return output;
}

std::vector<double> sine(size_t length, double rate, double frequency = 997.0, double amplitude = 0.5) {
  std::vector<double> x(length);
  for (size_t i = 0; i < length; ++i)
    x[i] = amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate);
  return x;
}

TEST(ResamplerLatency, Table) {
  struct Case {
    double rate;
    int latency;
  };
  const Case cases[] = {{44100.0, 19},  {48000.0, 0},
                        {88200.0, 39},  {96000.0, 42},
                        {192000.0, 82}, {22050.0, 11},
                        {48000.4, 0},   {47999.6, 0},
                        {48000.6, 23},  {384000.0, 162},
                        {0.0, 0},       {-44100.0, 0},
                        {1.0, 0},       {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(computeResamplerLatency(c.rate), c.latency) << c.rate;
}

TEST(ResamplerPrepare, BranchesAndAnnouncedMaximum) {
  struct Case {
    double rate;
    int block;
    bool resampling, atHost, atModel;
    int announced;
  };
  const Case cases[] = {{44100.0, 512, true, false, true, 558},   {96000.0, 512, true, true, false, 256},
                        {48000.0, 512, false, false, false, 512}, {48000.6, 100, true, true, false, 100},
                        {22050.0, 512, true, false, true, 1115},  {-1.0, 0, false, false, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    auto w = makeWrapper(c.rate, c.block);
    const auto& r = w.wrapper->getResampler();
    EXPECT_EQ(r.getNeedsResampling(), c.resampling);
    EXPECT_EQ(r.getFiltersAtHostRate(), c.atHost);
    EXPECT_EQ(r.getFiltersAtModelRate(), c.atModel);
    EXPECT_EQ(r.getMaxModelFrames(), c.announced);
    EXPECT_EQ(w.model->get_max_buffer_size(), c.announced);
    EXPECT_EQ(w.model->get_host_sample_rate(), 48000.0);
    EXPECT_FALSE(w.model->get_prewarm_on_reset());
    EXPECT_EQ(w.wrapper->get_expected_sample_rate(), effectiveHostRate(c.rate));
    EXPECT_EQ(w.wrapper->getLatencySamples(), computeResamplerLatency(c.rate));
  }
}

TEST(ResamplingModel, CopiesLoudnessAndLevelsFromItsModel) {
  auto model = std::make_unique<RecordingModel>();
  model->set_loudness(-18.5);
  model->set_output_level(4.0);
  ResamplingModel wrapper(std::move(model), 44100.0);
  ASSERT_TRUE(wrapper.has_loudness());
  EXPECT_DOUBLE_EQ(wrapper.get_loudness(), -18.5);
  EXPECT_FALSE(wrapper.has_input_level());
  ASSERT_TRUE(wrapper.has_output_level());
  EXPECT_FLOAT_EQ(static_cast<float>(wrapper.get_output_level()), 4.0f);
  EXPECT_EQ(wrapper.get_in_channels(), 1);
  EXPECT_EQ(wrapper.get_out_channels(), 1);
  // Constructed for 2048-frame blocks before any reset.
  EXPECT_EQ(dynamic_cast<RecordingModel*>(wrapper.getModel())->get_max_buffer_size(), 2230);
}

TEST(ResamplingModel, AtTheModelRateRunsTheModelDirectly) {
  auto w = makeWrapper(48000.0, 256);
  const auto input = sine(4000, 48000.0);
  const auto output = runInBlocks(*w.wrapper, input, 100);
  EXPECT_EQ(output, input);
}

TEST(ResamplingModel, WithoutAModelLeavesTheOutputAlone) {
  ResamplingModel wrapper(nullptr, 44100.0);
  wrapper.reset(44100.0, 256);
  std::vector<double> input(256, 0.5), output(256, 7.0);
  wrapper.processChannel(input.data(), output.data(), 256);
  double* in[1] = {input.data()};
  double* out[1] = {output.data()};
  wrapper.process(in, out, 256);
  for (double v : output) ASSERT_EQ(v, 7.0);
}

// The delay of a wrapper around a pass-through model, measured with an
// impulse: the centre of energy of the response.
double measuredDelay(double rate) {
  auto w = makeWrapper(rate, 256);
  const size_t at = 3000;
  std::vector<double> input(8000, 0.0);
  input[at] = 1.0;
  const auto output = runInBlocks(*w.wrapper, input, 256);
  double energy = 0.0, moment = 0.0;
  for (size_t i = at; i < output.size(); ++i) {
    energy += output[i] * output[i];
    moment += output[i] * output[i] * static_cast<double>(i - at);
  }
  return moment / energy;
}

TEST(ResamplingModel, ImpulseDelayMatchesTheReportedLatency) {
  for (double rate : {22050.0, 44100.0, 88200.0, 96000.0, 192000.0}) {
    const double delay = measuredDelay(rate);
    EXPECT_NEAR(delay, computeResamplerLatency(rate), 1.5) << rate;
  }
  EXPECT_NEAR(measuredDelay(48000.0), 0.0, 1e-12);
}

TEST(ResamplingModel, FirstChunkAfterPrepareAlreadyYieldsAudio) {
  auto w = makeWrapper(44100.0, 512);
  const std::vector<double> input(512, 0.5);
  std::vector<double> output(512, 0.0);
  w.wrapper->processChannel(input.data(), output.data(), 512);
  EXPECT_GT(std::abs(output[511]), 0.1);
}

TEST(ResamplingModel, LongCallEqualsTheSameFramesChunkByChunk) {
  auto a = makeWrapper(44100.0, 300);
  auto b = makeWrapper(44100.0, 300);
  const auto input = sine(3000, 44100.0);
  std::vector<double> whole(input.size());
  a.wrapper->processChannel(input.data(), whole.data(), static_cast<int>(input.size()));
  EXPECT_EQ(whole, runInBlocks(*b.wrapper, input, 300));
}

TEST(ResamplingModel, NonFiniteInputAboveTheModelRateNeverReachesTheModel) {
  auto w = makeWrapper(96000.0, 128);
  auto input = sine(2048, 96000.0);
  input[700] = std::numeric_limits<double>::quiet_NaN();
  input[701] = std::numeric_limits<double>::infinity();
  const auto output = runInBlocks(*w.wrapper, input, 128);
  EXPECT_EQ(w.model->nonFinite, 0);
  for (double v : output) ASSERT_TRUE(std::isfinite(v));
}

// Over a grid of host rates and block sizes, the model never gets more frames
// than the wrapper announced to it, and holding the extra frames back changes
// nothing: the output equals that of a wrapper whose announcement is so large
// that it never holds anything back.
TEST(ResamplingModel, NeverFeedsTheModelMoreThanAnnouncedAndDropsNothing) {
  const double rates[] = {22050.0, 32000.0, 44100.0, 47999.4, 48000.0, 48000.6, 88200.0, 96000.0, 176400.0, 192000.0};
  const int blocks[] = {1, 2, 3, 5, 7, 31, 64, 127, 441, 480, 512, 1000, 1023, 1115, 2048, 4095, 4096};
  for (double rate : rates) {
    for (int block : blocks) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << block << " frames");
      const size_t length = std::max<size_t>(static_cast<size_t>(block) * 12, 6000);
      const auto input = sine(length, rate, 440.0);

      auto capped = makeWrapper(rate, block);
      const auto output = runInBlocks(*capped.wrapper, input, block);
      EXPECT_EQ(capped.model->overFeeds, 0)
          << "largest block " << capped.model->largestBlock << " of " << capped.model->get_max_buffer_size();
      auto reference = makeWrapper(rate, 16384);
      const auto expected = runInBlocks(*reference.wrapper, input, block);
      ASSERT_EQ(output.size(), expected.size());
      size_t mismatches = 0;
      for (size_t i = 0; i < output.size(); ++i)
        if (output[i] != expected[i]) ++mismatches;
      EXPECT_EQ(mismatches, 0u);

      // No chunk fell silent once the wrapper had filled.
      const size_t settled = static_cast<size_t>(4 * computeResamplerLatency(rate) + 2 * block + 64);
      for (size_t i = settled; i + 200 < output.size(); i += 200) {
        double peak = 0.0;
        for (size_t j = i; j < i + 200; ++j) peak = std::max(peak, std::abs(output[j]));
        ASSERT_GT(peak, 0.3) << "silent near sample " << i;
      }
    }
  }
}

// The wrapper's conversion written out plainly on JUCE's own interpolator and
// filter classes, one call per sample, for a model that passes its input
// through: the reference the wrapper's block-wise interpolators and filters
// must match value for value.
class JuceReferenceWrapper {
 public:
  JuceReferenceWrapper(double rate, int block)
      : hostToModel(rate / 48000.0),
        modelToHost(48000.0 / rate),
        maxModelFrames(std::max(1, static_cast<int>(std::ceil(block * 48000.0 / rate)))),
        atHostRate(rate > 48000.0) {
    const float cutoff = atHostRate ? 21500.0f : static_cast<float>(std::min(0.45 * rate, 21500.0));
    const double filterRate = atHostRate ? rate : 48000.0;
    for (auto* pair : {&inputLowPass, &outputLowPass, &modelRateLowPass}) {
      (*pair)[0].coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass(filterRate, cutoff, 0.5411961f);
      (*pair)[1].coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass(filterRate, cutoff, 1.3065629f);
      (*pair)[0].reset();
      (*pair)[1].reset();
    }
    toModel.reset();
    toHost.reset();
    outputFifo.assign(16, 0.0f);
  }

  void process(const double* input, double* output, int k) {
    std::vector<float> block(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) block[static_cast<size_t>(i)] = static_cast<float>(input[i]);
    if (atHostRate)
      for (float& x : block) x = lowPass(inputLowPass, x);
    inputFifo.insert(inputFifo.end(), block.begin(), block.end());
    const double unread = static_cast<double>(inputFifo.size() - inputRead);
    const int available = static_cast<int>(std::floor((unread - 4) / hostToModel));
    const int n = std::min(available, maxModelFrames);
    if (n > 0) {
      std::vector<float> model(static_cast<size_t>(n));
      inputRead += static_cast<size_t>(toModel.process(hostToModel, inputFifo.data() + inputRead, model.data(), n));
      if (!atHostRate)
        for (float& x : model) x = lowPass(modelRateLowPass, x);
      outputFifo.insert(outputFifo.end(), model.begin(), model.end());
    }
    const int need = static_cast<int>(std::ceil(k * modelToHost));
    if (static_cast<double>(outputFifo.size() - outputRead) < need) {
      std::fill(block.begin(), block.end(), 0.0f);
    } else {
      outputRead += static_cast<size_t>(toHost.process(modelToHost, outputFifo.data() + outputRead, block.data(), k));
    }
    if (atHostRate)
      for (float& x : block) x = lowPass(outputLowPass, x);
    for (int i = 0; i < k; ++i) output[i] = static_cast<double>(block[static_cast<size_t>(i)]);
  }

 private:
  using Sections = std::array<juce::dsp::IIR::Filter<float>, 2>;
  static float lowPass(Sections& sections, float x) {
    const float y = sections[1].processSample(sections[0].processSample(x));
    return std::isfinite(y) ? y : 0.0f;
  }

  double hostToModel, modelToHost;
  int maxModelFrames;
  bool atHostRate;
  juce::LagrangeInterpolator toModel, toHost;
  Sections inputLowPass, outputLowPass, modelRateLowPass;
  std::vector<float> inputFifo, outputFifo;
  size_t inputRead = 0, outputRead = 0;
};

struct ReferenceCase {
  const char* name;
  double rate;
  int block;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class ResamplingAgainstJuce : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ResamplingAgainstJuce, SameOutputAsJucesInterpolatorsAndFilters) {
  const ReferenceCase& c = GetParam();
  auto wrapped = makeWrapper(c.rate, c.block);
  JuceReferenceWrapper reference(c.rate, c.block);
  // A tone with a burst of noise on top, then a non-finite sample. Up to the
  // chunk that holds it the output is the reference's; that chunk is a fault,
  // after which the wrapper starts over (its recovery has its own tests) and
  // stays finite, where the reference's filters above the model rate stay
  // silent for good.
  auto input = sine(static_cast<size_t>(c.rate * 0.25), c.rate, 3100.0, 0.4);
  uint32_t state = 99;
  for (size_t i = 1000; i < 3000 && i < input.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    input[i] += 0.5 * (static_cast<double>(state >> 8) / (1u << 24) - 0.5);
  }
  const size_t fault = input.size() - 2000;
  input[fault] = std::numeric_limits<double>::quiet_NaN();
  const size_t faultChunk = fault / static_cast<size_t>(c.block) * static_cast<size_t>(c.block);
  std::vector<double> expected(input.size()), actual(input.size());
  for (size_t offset = 0; offset < input.size(); offset += static_cast<size_t>(c.block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(c.block), input.size() - offset));
    reference.process(input.data() + offset, expected.data() + offset, n);
    wrapped.wrapper->processChannel(input.data() + offset, actual.data() + offset, n);
  }
  size_t mismatches = 0;
  for (size_t i = 0; i < faultChunk; ++i)
    if (!(actual[i] == expected[i])) ++mismatches;
  EXPECT_EQ(mismatches, 0u);
  for (size_t i = faultChunk; i < input.size(); ++i) ASSERT_TRUE(std::isfinite(actual[i])) << i;
  double peak = 0.0;
  for (size_t i = 0; i < input.size() / 2; ++i) peak = std::max(peak, std::abs(actual[i]));
  EXPECT_GT(peak, 0.3);  // the comparison is not between two silences
}

// The two channels of a pedal in one pass: each matches its own reference,
// with different signals on the two channels. Where the second channel sits
// out, the blocks of the middle third run the first channel alone; the next
// block with both takes the second back from silence, in step with the first,
// and from then on it plays what its reference plays when that was given
// silence meanwhile. The first channel never notices.
void expectChannelsMatchTheirReferences(const ReferenceCase& c, bool secondSitsOut) {
  auto pair = makePair(c.rate, c.block);
  JuceReferenceWrapper leftReference(c.rate, c.block), rightReference(c.rate, c.block);
  const auto leftInput = sine(static_cast<size_t>(c.rate * 0.3), c.rate, 3100.0, 0.4);
  const auto rightInput = sine(leftInput.size(), c.rate, 440.0, 0.7);
  const size_t block = static_cast<size_t>(c.block);
  const size_t leaves = secondSitsOut ? leftInput.size() / 3 / block * block : leftInput.size();
  const size_t joins = secondSitsOut ? 2 * leftInput.size() / 3 / block * block : 0;
  const std::vector<double> silence(block, 0.0);
  std::vector<double> expectedLeft(leftInput.size()), expectedRight(leftInput.size());
  std::vector<double> actualLeft(leftInput.size()), actualRight(leftInput.size()), unused(block);
  for (size_t offset = 0; offset < leftInput.size(); offset += block) {
    const int n = static_cast<int>(std::min(block, leftInput.size() - offset));
    leftReference.process(leftInput.data() + offset, expectedLeft.data() + offset, n);
    if (offset < leaves || offset >= joins) {
      rightReference.process(rightInput.data() + offset, expectedRight.data() + offset, n);
      const double* const inputs[2] = {leftInput.data() + offset, rightInput.data() + offset};
      double* const outputs[2] = {actualLeft.data() + offset, actualRight.data() + offset};
      pair.wrapper->processChannels<2>(inputs, outputs, n);
    } else {
      rightReference.process(silence.data(), unused.data(), n);
      pair.wrapper->processChannel(leftInput.data() + offset, actualLeft.data() + offset, n);
    }
  }
  EXPECT_EQ(actualLeft, expectedLeft);
  if (!secondSitsOut) {
    EXPECT_EQ(pair.left->framesSeen, pair.right->framesSeen);
  }
  // The reference's filters, given silence, end up cycling through the
  // smallest subnormal values, where the joining channel's filters start at
  // zero: the two differ by no more than that.
  const double tolerance = secondSitsOut ? 1e-44 : 0.0;
  for (size_t i = joins; i < rightInput.size(); ++i) ASSERT_NEAR(actualRight[i], expectedRight[i], tolerance) << i;
  double peak = 0.0;
  for (size_t i = joins; i < rightInput.size(); ++i) peak = std::max(peak, std::abs(actualRight[i]));
  EXPECT_GT(peak, 0.5);  // the right channel carries its own, louder signal
}

TEST_P(ResamplingAgainstJuce, ChannelPairsMatchEachChannelsReference) {
  expectChannelsMatchTheirReferences(GetParam(), false);
}

TEST_P(ResamplingAgainstJuce, AChannelThatSatOutJoinsAgainFromSilence) {
  expectChannelsMatchTheirReferences(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ResamplingAgainstJuce,
    ::testing::Values(ReferenceCase{"Rate44100Block64", 44100.0, 64}, ReferenceCase{"Rate44100Block256", 44100.0, 256},
                      ReferenceCase{"Rate22050Block7", 22050.0, 7}, ReferenceCase{"Rate88200Block128", 88200.0, 128},
                      ReferenceCase{"Rate96000Block1", 96000.0, 1}, ReferenceCase{"Rate192000Block512", 192000.0, 512}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

}  // namespace
