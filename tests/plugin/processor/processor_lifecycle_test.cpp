/*
 * Exercises the processor from construction through preparation, playing, release and
 * re-preparation: fixed host answers, default buses and state, the latency reported at each rate
 * and the notifications it triggers, dry delays and work buffer sizing, profile requests and
 * loads, slicing of long host blocks, the latency-matched host bypass and the output high-pass
 * coefficients. The second namespace plays a processor loud, releases and re-prepares it, and
 * requires its output to match a freshly prepared one sample for sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "plugin/parameter_ids.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/processor_fixture.h"

namespace {

using processor_fixture::makeProcessor;
using processor_fixture::setParameter;

// Counts only the change notifications whose details flag a latency change; parameter changes are
// ignored.
class LatencyListener : public juce::AudioProcessorListener {
 public:
  void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
  void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
    if (details.latencyChanged) ++latencyChanges;
  }
  int latencyChanges = 0;
};

TEST(ProcessorLifecycle, FixedAnswers) {
  auto processor = makeProcessor();
  EXPECT_EQ(processor->getName(), "HOLLOWMERE");
  EXPECT_FALSE(processor->acceptsMidi());
  EXPECT_FALSE(processor->producesMidi());
  EXPECT_FALSE(processor->isMidiEffect());
  EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
  EXPECT_TRUE(processor->hasEditor());
  EXPECT_EQ(processor->getNumPrograms(), 1);
  EXPECT_EQ(processor->getCurrentProgram(), 0);
  // With a single program, asking for program 3 leaves the current program at 0, and renaming
  // program 0 below leaves it "Default".
  processor->setCurrentProgram(3);
  EXPECT_EQ(processor->getCurrentProgram(), 0);
  EXPECT_EQ(processor->getProgramName(0), "Default");
  // Programs that do not exist have no name.
  EXPECT_EQ(processor->getProgramName(1), juce::String());
  EXPECT_EQ(processor->getProgramName(5), juce::String());
  EXPECT_EQ(processor->getProgramName(-1), juce::String());
  processor->changeProgramName(0, "x");
  EXPECT_EQ(processor->getProgramName(0), "Default");
  EXPECT_EQ(processor->getThreadName(), "Hollowmere A2 model loader");
  EXPECT_EQ(processor->getValueTreeState().state.getType().toString(), "PARAMS");
}

TEST(ProcessorLifecycle, StereoBusesNamedAndActiveByDefault) {
  auto processor = makeProcessor();
  ASSERT_EQ(processor->getBusCount(true), 1);
  ASSERT_EQ(processor->getBusCount(false), 1);
  EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
  EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
  EXPECT_TRUE(processor->getBus(true, 0)->isEnabled());
  EXPECT_TRUE(processor->getBus(false, 0)->isEnabled());
  EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
  EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST(ProcessorLifecycle, ConstructedStateBeforePreparation) {
  auto processor = makeProcessor();
  EXPECT_FALSE(processor->isPrepared());
  // The model loader thread starts at construction; before preparation the processor holds 44100
  // Hz, 512-sample blocks and a 4096-sample work buffer, every meter at -60 dB and no profile
  // requested or loaded (-1).
  EXPECT_TRUE(processor->isThreadRunning());
  EXPECT_EQ(processor->getWorkBufferSize(), 4096);
  EXPECT_EQ(processor->getPreparedSampleRate(), 44100.0);
  EXPECT_EQ(processor->getPreparedBlockSize(), 512);
  EXPECT_EQ(processor->getLatencySamples(), 0);
  for (auto* meters :
       {&processor->inputPeakDb, &processor->outputPeakDb, &processor->inputRmsDb, &processor->outputRmsDb})
    for (auto& meter : *meters) EXPECT_EQ(meter.load(), -60.0f);
  for (int pedal : {0, 1}) {
    EXPECT_EQ(processor->getRequestedProfile(pedal), -1);
    EXPECT_EQ(processor->getLoadedProfile(pedal), -1);
  }
  EXPECT_TRUE(amp::ConfigParserRegistry::instance().has("SlimmableWavenet"));
}

TEST(ProcessorLifecycle, FiftyUnpreparedProcessorsComeAndGoPromptly) {
  const auto start = std::chrono::steady_clock::now();
  // Fifty construct-and-destroy cycles must finish within five seconds, which bounds how long each
  // destructor waits for its loader thread.
  for (int i = 0; i < 50; ++i) {
    auto processor = std::make_unique<QuillforgeAudioProcessor>();
    ASSERT_TRUE(processor->isThreadRunning());
  }
  // Each loader wakes on its exit request instead of sitting out its idle wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ProcessorLifecycle, PreparationSetsLatencyDryDelaysAndNotifiesOnlyOnChange) {
  auto processor = makeProcessor();
  LatencyListener listener;
  processor->juce::AudioProcessor::addListener(&listener);

  struct Step {
    double rate;
    int block;
    int latency;
    int notifications;
  };
  // Latency follows the rate here: 48000 Hz reports 0, 44100 Hz 38, 96000 Hz 84 and 22050 Hz 22. A
  // notification comes only when the value differs from the last one, so the initial 0 and the
  // repeat at 44100 add none, while 48000 after 22050 is the fourth.
  const Step steps[] = {
      {48000.0, 512, 0, 0},                                                  // stays 0: never reported
      {48000.0, 256, 0, 0}, {44100.0, 512, 38, 1},  {44100.0, 1024, 38, 1},  // same rate again: not reported again
      {96000.0, 64, 84, 2}, {22050.0, 5000, 22, 3}, {48000.0, 512, 0, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.rate);
    processor->prepareToPlay(step.rate, step.block);
    EXPECT_TRUE(processor->isPrepared());
    EXPECT_EQ(processor->getLatencySamples(), step.latency);
    EXPECT_EQ(listener.latencyChanges, step.notifications);
    // Each of the four dry delay lines is half the latency, e.g. 38 / 2 = 19 at 44100 Hz; the work
    // buffer is at least 4096 samples, so only the 5000-sample block grows it; the RMS window is
    // 0.3 s, 13230 samples at 44100 Hz.
    for (int line = 0; line < 4; ++line) EXPECT_EQ(processor->getDryDelayLength(line), step.latency / 2);
    EXPECT_EQ(processor->getPreparedBlockSize(), step.block);
    EXPECT_EQ(processor->getWorkBufferSize(), std::max(step.block, 4096));
    EXPECT_EQ(processor->getGateTrigger().GetSampleRate(), step.rate);
    EXPECT_EQ(processor->getInputRmsWindows().windowLength(), static_cast<size_t>(std::lround(0.3 * step.rate)));
  }
  processor->juce::AudioProcessor::removeListener(&listener);
}

TEST(ProcessorLifecycle, PreparationGenerationsAndRelease) {
  auto processor = makeProcessor();
  const int g0 = processor->getPrepareGeneration();
  // A block size of 0 is raised to 1. Preparation requests and loads the defaults at once, 0 for
  // pedal A and 10 for pedal B, and each prepare and each release advance the generation by one.
  processor->prepareToPlay(44100.0, 0);
  EXPECT_EQ(processor->getPreparedBlockSize(), 1);
  EXPECT_EQ(processor->getPrepareGeneration(), g0 + 1);
  EXPECT_EQ(processor->getRequestedProfile(QuillforgeAudioProcessor::pedalA), 0);
  EXPECT_EQ(processor->getRequestedProfile(QuillforgeAudioProcessor::pedalB), 10);
  EXPECT_EQ(processor->getLoadedProfile(QuillforgeAudioProcessor::pedalA), 0);
  EXPECT_EQ(processor->getLoadedProfile(QuillforgeAudioProcessor::pedalB), 10);
  processor->releaseResources();
  EXPECT_FALSE(processor->isPrepared());
  EXPECT_EQ(processor->getPrepareGeneration(), g0 + 2);
  EXPECT_EQ(processor->getPendingLoadMask(), 0);
  EXPECT_EQ(processor->getLatencySamples(), 38);  // kept until the next preparation
  processor->prepareToPlay(96000.0, 128);
  EXPECT_EQ(processor->getLatencySamples(), 84);
}

TEST(ProcessorLifecycle, ProfileChangeWhileUnpreparedIsNotQueued) {
  auto processor = makeProcessor();
  // While unprepared the request is recorded but no load is queued; preparation then loads the
  // requested profile 7.
  setParameter(*processor, "pedalAProfile", 7.0f);
  EXPECT_EQ(processor->getRequestedProfile(QuillforgeAudioProcessor::pedalA), 7);
  EXPECT_EQ(processor->getPendingLoadMask(), 0);
  processor->prepareToPlay(48000.0, 256);
  EXPECT_EQ(processor->getLoadedProfile(QuillforgeAudioProcessor::pedalA), 7);
}

// Writes value into every sample of every channel.
void fill(juce::AudioBuffer<float>& buffer, float value) {
  for (int c = 0; c < buffer.getNumChannels(); ++c)
    for (int i = 0; i < buffer.getNumSamples(); ++i) buffer.setSample(c, i, value);
}

TEST(ProcessorLifecycle, NonFiniteInputSamplesEnterAsSilence) {
  auto processor = makeProcessor();
  processor->prepareToPlay(44100.0, 128);
  juce::AudioBuffer<float> buffer(2, 128);
  juce::MidiBuffer midi;
  fill(buffer, 0.25f);
  buffer.setSample(0, 10, std::numeric_limits<float>::quiet_NaN());
  buffer.setSample(1, 20, std::numeric_limits<float>::infinity());
  buffer.setSample(1, 21, -std::numeric_limits<float>::infinity());
  processor->processBlock(buffer, midi);
  // Each pass first checks the output of the previous processBlock, starting with the block that
  // carried the NaN and infinities, then refills with a finite level, so twenty more blocks show
  // no non-finite value lingers in the chain.
  for (int block = 0; block < 20; ++block) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 128; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << block << " " << c << " " << i;
    fill(buffer, 0.25f);
    processor->processBlock(buffer, midi);
  }
}

TEST(ProcessorLifecycle, FirstBlockAfterPreparationAllocatesNothing) {
  if (!allocation_counter::available()) GTEST_SKIP() << "this platform's heap calls cannot be counted";
  auto processor = makeProcessor();
  processor->prepareToPlay(44100.0, 512);
  juce::AudioBuffer<float> buffer(2, 512);
  juce::MidiBuffer midi;
  fill(buffer, 0.1f);
  allocation_counter::clear();
  {
    // Two blocks are counted straight after preparation, with no warm-up block before.
    allocation_counter::Scope counting;
    processor->processBlock(buffer, midi);
    processor->processBlock(buffer, midi);
  }
  EXPECT_EQ(allocation_counter::read().allocations, 0);

  // The counter itself works: a vector allocates.
  {
    allocation_counter::Scope counting;
    std::vector<double> probe(100);
  }
  EXPECT_GT(allocation_counter::read().allocations, 0);
}

TEST(ProcessorLifecycle, LongHostBlocksAreProcessedInSlices) {
  auto processor = makeProcessor();
  processor->prepareToPlay(48000.0, 512);
  juce::AudioBuffer<float> buffer(2, 10000);
  juce::MidiBuffer midi;
  fill(buffer, 0.1f);
  const auto before = processor->getBlocksProcessed();
  processor->processBlock(buffer, midi);
  // With a 4096-sample work buffer, a 10000-sample host block runs as 4096 + 4096 + 1808, three
  // slices, and none is left in progress afterwards.
  EXPECT_EQ(processor->getBlocksProcessed() - before, 3u);
  EXPECT_EQ(processor->getBlocksInProgress(), 0);
}

// The host bypass delays by the reported latency, so the timing of the track
// does not jump when the plug-in is bypassed.
TEST(ProcessorLifecycle, HostBypassDelaysByTheReportedLatency) {
  for (double rate : {44100.0, 96000.0, 48000.0}) {
    SCOPED_TRACE(rate);
    auto processor = makeProcessor();
    processor->prepareToPlay(rate, 64);
    const int latency = processor->getLatencySamples();
    juce::AudioBuffer<float> buffer(2, 50);
    juce::MidiBuffer midi;
    std::vector<float> out[2];
    for (int block = 0; block < 6; ++block) {
      for (int i = 0; i < 50; ++i) {
        const int n = block * 50 + i;
        // Each sample carries its 1-based position n + 1, negated on the right, so any output
        // sample shows exactly how far it was delayed.
        buffer.setSample(0, i, static_cast<float>(n + 1));
        buffer.setSample(1, i, -static_cast<float>(n + 1));
      }
      processor->processBlockBypassed(buffer, midi);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 50; ++i) out[c].push_back(buffer.getSample(c, i));
    }
    for (int n = 0; n < 300; ++n) {
      // The first latency samples are zeros, then output n is input n - latency; with latency 38,
      // out[38] is 1. Six blocks of 50, shorter than the prepared 64, span 300 samples, beyond
      // every latency here.
      const float expected = n < latency ? 0.0f : static_cast<float>(n - latency + 1);
      ASSERT_EQ(out[0][static_cast<size_t>(n)], expected) << n;
      ASSERT_EQ(out[1][static_cast<size_t>(n)], -expected) << n;
    }
  }
}

TEST(ProcessorLifecycle, OutputHighPassGetsItsCoefficientsBeforeItsFirstSample) {
  auto processor = makeProcessor();
  processor->prepareToPlay(44100.0, 256);
  const auto& design = processor->getOutputHighPassCoefficients();
  ASSERT_NE(design, nullptr);
  // A second-order design, so each channel runs a single biquad with five coefficients.
  EXPECT_EQ(design->getFilterOrder(), 2u);
  // Both channels run that design, taken over exactly: b0, b1, b2, a1, a2.
  const float* c = design->getRawCoefficients();
  for (int channel = 0; channel < 2; ++channel) {
    const auto& filter = processor->getOutputHighPass(channel);
    EXPECT_EQ(filter.b0, c[0]);
    EXPECT_EQ(filter.b1, c[1]);
    EXPECT_EQ(filter.b2, c[2]);
    EXPECT_EQ(filter.a1, c[3]);
    EXPECT_EQ(filter.a2, c[4]);
  }
}

TEST(ProcessorLifecycle, CreatesItsEditor) {
  auto processor = makeProcessor();
  std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->getAudioProcessor(), processor.get());
}

}  // namespace

namespace {

// A host may release a processor and prepare it again instead of building a
// new one. From that preparation on, the reused processor must sound exactly
// like a fresh one: nothing of the audio it played before may reach its output.
struct ReuseCase {
  // One reuse scenario: its test name, the rate and block size for both processors, whether the
  // gate is on and whether pedal B plays.
  const char* name;
  double rate;
  int block;
  bool gateOn;
  bool pedalB;
};

// Lets the test output show a case by its name.
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class ReusedProcessor : public ::testing::TestWithParam<ReuseCase> {};

// A plucked, decaying tone whose level crosses the gate's threshold on the way
// down, with a few samples of silence first.
void fillTone(juce::AudioBuffer<float>& buffer, int firstSample, double rate, float amplitude) {
  // Samples are counted from firstSample across calls, so consecutive blocks continue one 196 Hz
  // tone decaying as exp(-6t); the first 32 samples overall are silent and the right channel
  // carries half the left.
  for (int i = 0; i < buffer.getNumSamples(); ++i) {
    const double t = static_cast<double>(firstSample + i) / rate;
    const double envelope = firstSample + i < 32 ? 0.0 : std::exp(-6.0 * t);
    const auto x = static_cast<float>(amplitude * envelope * std::sin(2.0 * 3.14159265358979 * 196.0 * t));
    buffer.setSample(0, i, x);
    buffer.setSample(1, i, 0.5f * x);
  }
}

// Plays the tone from sample 0 and returns the output block by block, left channel then right
// within each block.
std::vector<float> playAfterPreparation(QuillforgeAudioProcessor& processor, const ReuseCase& c, int blocks) {
  juce::AudioBuffer<float> buffer(2, c.block);
  juce::MidiBuffer midi;
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    fillTone(buffer, b * c.block, c.rate, 0.2f);
    processor.processBlock(buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < c.block; ++i) out.push_back(buffer.getSample(ch, i));
  }
  return out;
}

void configure(QuillforgeAudioProcessor& processor, const ReuseCase& c) {
  setParameter(processor, ParamIDs::gateActive, c.gateOn ? 1.0f : 0.0f);
  // Pedal B plays when its bypass is off; tight is 0.2 in every case.
  setParameter(processor, ParamIDs::pedalBBypass, c.pedalB ? 0.0f : 1.0f);
  setParameter(processor, ParamIDs::tight, 0.2f);
}

TEST_P(ReusedProcessor, SoundsExactlyLikeAFreshOneAfterPreparation) {
  const ReuseCase& c = GetParam();
  auto fresh = makeProcessor();
  configure(*fresh, c);
  fresh->prepareToPlay(c.rate, c.block);

  auto reused = makeProcessor();
  configure(*reused, c);
  reused->prepareToPlay(c.rate, c.block);
  // Loud playing up to the release leaves the gate open, the filters and the
  // meters charged, the delay lines full.
  juce::AudioBuffer<float> loud(2, c.block);
  juce::MidiBuffer midi;
  for (int b = 0; b < 40; ++b) {
    // Starting at sample 1000 skips the silent lead-in, so the loud tone sounds from the first
    // block.
    fillTone(loud, 1000 + b * c.block, c.rate, 0.9f);
    reused->processBlock(loud, midi);
  }
  reused->releaseResources();
  reused->prepareToPlay(c.rate, c.block);

  // Enough blocks for 0.2 s: at 44100 Hz with 64-sample blocks, 8820 / 64 = 137.8, so 138 blocks.
  const int blocks = static_cast<int>(std::ceil(0.2 * c.rate / c.block));
  const auto expected = playAfterPreparation(*fresh, c, blocks);
  const auto actual = playAfterPreparation(*reused, c, blocks);
  ASSERT_EQ(actual.size(), expected.size());
  size_t differing = 0;
  size_t first = expected.size();
  // Floats are compared exactly; every difference is counted and the earliest index kept for the
  // message.
  for (size_t i = 0; i < expected.size(); ++i)
    if (actual[i] != expected[i]) {
      ++differing;
      first = std::min(first, i);
    }
  EXPECT_EQ(differing, 0u) << "first differing sample (channel-major per block): " << first;
}

INSTANTIATE_TEST_SUITE_P(Preparations, ReusedProcessor,
                         ::testing::Values(ReuseCase{"Gate44100Block64", 44100.0, 64, true, false},
                                           ReuseCase{"Gate48000Block256BothPedals", 48000.0, 256, true, true},
                                           ReuseCase{"NoGate44100Block128BothPedals", 44100.0, 128, false, true},
                                           ReuseCase{"Gate96000Block512", 96000.0, 512, true, false}),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

}  // namespace
