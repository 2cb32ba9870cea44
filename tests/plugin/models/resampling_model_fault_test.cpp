// A model whose answer is absurd (not finite, or beyond kModelSampleLimit):
// the resampling wrapper silences that chunk, starts over and flushes the
// model, so that a stray value leaves no trace; a model that cannot be brought
// back, or that faults again at once, is given up. With the real profiles and
// with small models that fault in known ways.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/resampling_model.h"
#include "tests/support/processor_fixture.h"

namespace {

using processor_fixture::makeProcessor;

constexpr int kBlock = 512;

std::vector<double> tone(size_t n, double rate) {
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = 0.316 * std::sin(2.0 * std::numbers::pi * 196.0 * static_cast<double>(i) / rate);
  return x;
}

// Runs the input through the wrapper in blocks.
std::vector<double> play(ResamplingModel& wrapper, const std::vector<double>& input) {
  std::vector<double> output(input.size());
  for (size_t offset = 0; offset < input.size(); offset += kBlock) {
    const int n = static_cast<int>(std::min(input.size() - offset, static_cast<size_t>(kBlock)));
    wrapper.processChannel(input.data() + offset, output.data() + offset, n);
  }
  return output;
}

double differenceDb(const std::vector<double>& actual, const std::vector<double>& twin, size_t from) {
  double difference = 0.0, reference = 0.0;
  for (size_t i = from; i < actual.size(); ++i) {
    difference += (actual[i] - twin[i]) * (actual[i] - twin[i]);
    reference += twin[i] * twin[i];
  }
  return 10.0 * std::log10(difference / reference);
}

struct ProfileCase {
  std::string name;
  int profile;
  double rate;
  double burst;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileAfterAbsurdInput : public testing::TestWithParam<ProfileCase> {};

// The processor never hands a model such input; whatever else makes a model
// answer absurdly, the wrapper copes the same way.
TEST_P(ProfileAfterAbsurdInput, RecoversAndSoundsLikeItsTwinAfter250Milliseconds) {
  const auto& c = GetParam();
  auto processor = makeProcessor();
  auto wrapper =
      QuillforgeAudioProcessor::createModelFromDocument(processor->loadProfileJson(c.profile), c.rate, kBlock);
  auto twin = QuillforgeAudioProcessor::createModelFromDocument(processor->loadProfileJson(c.profile), c.rate, kBlock);
  ASSERT_NE(wrapper, nullptr);

  const auto clean = tone(static_cast<size_t>(0.5 * c.rate), c.rate);
  auto input = clean;
  const size_t burst = static_cast<size_t>(0.1 * c.rate) + 37;
  for (size_t i = burst; i < burst + 64; ++i) input[i] = (i / 8) % 2 == 0 ? c.burst : -c.burst;

  const auto output = play(*wrapper, input);
  const auto expected = play(*twin, clean);
  EXPECT_GE(wrapper->getResampler().getRecoveryCount(), 1);  // the model's answer was absurd
  EXPECT_FALSE(wrapper->hasFailed());
  for (size_t i = 0; i < output.size(); ++i) {
    ASSERT_TRUE(std::isfinite(output[i])) << i;
    ASSERT_LE(std::fabs(output[i]), kModelSampleLimit) << i;
  }
  EXPECT_LT(differenceDb(output, expected, burst + 64 + static_cast<size_t>(0.25 * c.rate)), -40.0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileAfterAbsurdInput,
                         testing::Values(ProfileCase{"Profile0At44100Of1e37", 0, 44100.0, 1e37},
                                         ProfileCase{"Profile7At48000Of1e37", 7, 48000.0, 1e37},
                                         ProfileCase{"Profile15At44100OfFloatMax", 15, 44100.0,
                                                     std::numeric_limits<float>::max()},
                                         ProfileCase{"Profile10At48000Of1e300", 10, 48000.0, 1e300}),
                         [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// Small models that fault in known ways. Each passes its input through while
// it works, and counts the frames it is asked to process.
class FaultyModel : public amp::DSP {
 public:
  explicit FaultyModel(int memoryFrames = 100) : amp::DSP(1, 1, 48000.0), memory(memoryFrames) {}
  void process(double** input, double** output, int numFrames) override {
    for (int i = 0; i < numFrames; ++i) output[0][i] = answer(input[0][i]);
    framesProcessed += numFrames;
  }
  // As a model's prewarm length covers its memory.
  int prewarm_samples() override { return memory; }
  virtual double answer(double x) = 0;

  const int memory;
  long long framesProcessed = 0;
};

// Answers NaN while a value beyond 1e30 is among its last `memory` inputs, as
// a convolution holding it in its history does: silence flushes it.
class ForgetsAfterItsMemory : public FaultyModel {
 public:
  using FaultyModel::FaultyModel;
  double answer(double x) override {
    sinceAbsurd = std::fabs(x) > 1e30 ? 0 : sinceAbsurd + 1;
    return sinceAbsurd < memory ? std::numeric_limits<double>::quiet_NaN() : x;
  }
  int sinceAbsurd = 1 << 30;
};

// Remembers for longer than a flush on the audio thread may take.
class RemembersForSeconds : public ForgetsAfterItsMemory {
 public:
  RemembersForSeconds() : ForgetsAfterItsMemory(200000) {}
};

// Answers NaN for ever once it saw a value beyond 1e30, as a recurrence whose
// state went NaN does: silence cannot bring it back.
class NeverForgets : public FaultyModel {
 public:
  double answer(double x) override {
    poisoned = poisoned || std::fabs(x) > 1e30;
    return poisoned ? std::numeric_limits<double>::quiet_NaN() : x;
  }
  bool poisoned = false;
};

// Amplifies everything a millionfold: silence stays silence, but any signal
// comes out beyond the limit.
class Overdrives : public FaultyModel {
 public:
  double answer(double x) override { return x * 1e6; }
};

struct Made {
  FaultyModel* model;
  std::unique_ptr<ResamplingModel> wrapper;
};

template <typename Model>
Made make(double rate) {
  auto model = std::make_unique<Model>();
  FaultyModel* raw = model.get();
  auto wrapper = std::make_unique<ResamplingModel>(std::move(model), rate);
  wrapper->reset(rate, kBlock);
  return {raw, std::move(wrapper)};
}

struct Passthrough : public FaultyModel {
  double answer(double x) override { return x; }
};

class FaultyModels : public testing::TestWithParam<double> {};

TEST_P(FaultyModels, AModelThatForgetsIsFlushedAndPlaysOnLikeItsTwin) {
  const double rate = GetParam();
  auto faulty = make<ForgetsAfterItsMemory>(rate);
  auto twin = make<Passthrough>(rate);
  const auto clean = tone(static_cast<size_t>(0.4 * rate), rate);
  auto input = clean;
  const size_t burst = 3 * kBlock + 100;
  input[burst] = 1e37;

  const auto output = play(*faulty.wrapper, input);
  const auto expected = play(*twin.wrapper, clean);
  EXPECT_EQ(faulty.wrapper->getResampler().getRecoveryCount(), 1);
  EXPECT_FALSE(faulty.wrapper->hasFailed());
  // Up to the faulty chunk nothing differs; the chunk is silent; the wrapper
  // then starts over from silence, so after its latency and the model's
  // memory have passed it plays the tone as the twin does.
  const size_t chunk = burst / kBlock * kBlock;
  for (size_t i = 0; i < chunk; ++i) ASSERT_EQ(output[i], expected[i]) << i;
  for (size_t i = chunk; i < chunk + kBlock; ++i) ASSERT_EQ(output[i], 0.0) << i;
  for (size_t i = chunk + kBlock; i < output.size(); ++i) ASSERT_TRUE(std::isfinite(output[i])) << i;
  // Without the flush its memory would still hold the absurd value: it would
  // fault again at once and be given up.
  EXPECT_LT(differenceDb(output, expected, chunk + 2 * kBlock), -40.0);
  // The conversion started over on the model-rate grid it had (the timing it
  // shares with the pedal's other channel), not on a new one: once the
  // filters' transients have passed too, it plays exactly what the twin plays.
  const size_t settled = chunk + kBlock + static_cast<size_t>(0.05 * rate);
  for (size_t i = settled; i < output.size(); ++i) ASSERT_EQ(output[i], expected[i]) << i;
}

TEST_P(FaultyModels, AModelThatSilenceCannotBringBackIsGivenUp) {
  const double rate = GetParam();
  auto faulty = make<NeverForgets>(rate);
  auto input = tone(static_cast<size_t>(0.3 * rate), rate);
  input[2 * kBlock + 5] = 1e37;
  const auto output = play(*faulty.wrapper, input);
  EXPECT_TRUE(faulty.wrapper->hasFailed());
  EXPECT_EQ(faulty.wrapper->getResampler().getRecoveryCount(), 1);
  const auto framesWhenGivenUp = faulty.model->framesProcessed;
  for (size_t i = 2 * kBlock; i < output.size(); ++i) ASSERT_EQ(output[i], 0.0) << i;
  // Given up, the model is not run again.
  play(*faulty.wrapper, input);
  EXPECT_EQ(faulty.model->framesProcessed, framesWhenGivenUp);
  // A new preparation gives it another chance.
  faulty.wrapper->reset(rate, kBlock);
  EXPECT_FALSE(faulty.wrapper->hasFailed());
}

TEST_P(FaultyModels, AModelWhoseMemoryOutlastsTheLongestFlushIsGivenUp) {
  const double rate = GetParam();
  auto faulty = make<RemembersForSeconds>(rate);
  auto input = tone(static_cast<size_t>(0.3 * rate), rate);
  input[kBlock + 3] = 1e37;
  const auto output = play(*faulty.wrapper, input);
  EXPECT_TRUE(faulty.wrapper->hasFailed());
  EXPECT_EQ(faulty.wrapper->getResampler().getRecoveryCount(), 1);
  for (double y : output) ASSERT_TRUE(std::isfinite(y));
}

TEST_P(FaultyModels, AModelThatFaultsAgainWithinASecondIsGivenUp) {
  const double rate = GetParam();
  auto faulty = make<Overdrives>(rate);
  const auto output = play(*faulty.wrapper, tone(static_cast<size_t>(0.3 * rate), rate));
  EXPECT_TRUE(faulty.wrapper->hasFailed());
  EXPECT_EQ(faulty.wrapper->getResampler().getRecoveryCount(), 2);
  for (double y : output) ASSERT_LE(std::fabs(y), kModelSampleLimit);
}

TEST_P(FaultyModels, FaultsMoreThanASecondApartAreEachRecovered) {
  const double rate = GetParam();
  auto faulty = make<ForgetsAfterItsMemory>(rate);
  auto input = tone(static_cast<size_t>(2.5 * rate), rate);
  input[static_cast<size_t>(0.2 * rate)] = 1e37;
  input[static_cast<size_t>(1.5 * rate)] = -1e37;
  play(*faulty.wrapper, input);
  EXPECT_EQ(faulty.wrapper->getResampler().getRecoveryCount(), 2);
  EXPECT_FALSE(faulty.wrapper->hasFailed());
}

INSTANTIATE_TEST_SUITE_P(Rates, FaultyModels, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return "Rate" + std::to_string(static_cast<int>(info.param));
                         });

// The two channels of a pedal in one pass: only the channel whose model
// faulted starts over; the other plays on exactly as it would alone.
TEST(FaultyModelPair, OnlyTheFaultyChannelStartsOver) {
  const double rate = 44100.0;
  ResamplingModel::Models models{std::make_unique<ForgetsAfterItsMemory>(), std::make_unique<ForgetsAfterItsMemory>()};
  ResamplingModel pair(std::move(models), 2, rate);
  pair.reset(rate, kBlock);
  auto alone = make<ForgetsAfterItsMemory>(rate);
  const auto rightInput = tone(static_cast<size_t>(0.3 * rate), rate);
  auto leftInput = rightInput;
  leftInput[4 * kBlock + 9] = 1e37;
  std::vector<double> leftOutput(leftInput.size()), rightOutput(leftInput.size());
  for (size_t offset = 0; offset < leftInput.size(); offset += kBlock) {
    const int n = static_cast<int>(std::min(leftInput.size() - offset, static_cast<size_t>(kBlock)));
    const double* const inputs[2] = {leftInput.data() + offset, rightInput.data() + offset};
    double* const outputs[2] = {leftOutput.data() + offset, rightOutput.data() + offset};
    pair.processChannels<2>(inputs, outputs, n);
  }
  EXPECT_EQ(pair.getResampler().getRecoveryCount(0), 1);
  EXPECT_EQ(pair.getResampler().getRecoveryCount(1), 0);
  EXPECT_EQ(rightOutput, play(*alone.wrapper, rightInput));
  for (size_t i = 4 * kBlock; i < 5 * kBlock; ++i) ASSERT_EQ(leftOutput[i], 0.0) << i;
}

}  // namespace
