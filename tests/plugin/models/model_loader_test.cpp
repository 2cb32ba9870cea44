// The loader thread and the hand-over: requests, currency, re-queueing, the
// clamp of stored requests, container reduction and refused documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "plugin/parameter_ids.h"
#include "tests/support/processor_fixture.h"

using processor_fixture::pedalsSettled;
using processor_fixture::setParameter;
using processor_fixture::waitUntil;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using namespace std::chrono_literals;

namespace {

// No model exists before preparation. pedalsSettled is checked at once, without waiting, so
// prepareToPlay itself builds pedal A at profile 0 and pedal B at 10. Each pedal's wrapper carries
// two channels with separate model objects.
TEST(ModelLoader, PreparationBuildsBothPedalsAndReportsNothingPending) {
  QuillforgeAudioProcessor processor;
  EXPECT_FALSE(processor.hasActiveModel(QuillforgeAudioProcessor::pedalA));
  processor.prepareToPlay(44100.0, 512);
  EXPECT_TRUE(pedalsSettled(processor, 0, 10));
  for (int pedal : {QuillforgeAudioProcessor::pedalA, QuillforgeAudioProcessor::pedalB}) {
    const auto* wrapper = processor.getActiveModel(pedal);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getNumChannels(), 2);
    EXPECT_TRUE(wrapper->hasModel(0));
    EXPECT_TRUE(wrapper->hasModel(1));
    EXPECT_NE(wrapper->getModel(0), wrapper->getModel(1));  // each channel its own model and state
  }
}

// Requesting profile 0 while profile 0 is running leaves the pending mask empty. After 100 ms the
// active model pointer is unchanged, so no rebuild took place.
TEST(ModelLoader, SelectingTheRunningProfileRequestsNothing) {
  QuillforgeAudioProcessor processor;
  processor.prepareToPlay(48000.0, 256);
  const auto* before = processor.getActiveModel(QuillforgeAudioProcessor::pedalA);
  processor.parameterChanged(ParamIDs::pedalAProfile, 0.0f);
  EXPECT_EQ(processor.getPendingLoadMask(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(processor.getActiveModel(QuillforgeAudioProcessor::pedalA), before);
}

// Five requests arrive in quick succession. Intermediate profiles may or may not be built, but
// within 60 s pedal A must run the last choice, 2, and pedal B must run 17.
TEST(ModelLoader, QuickChangesEndOnTheLatestChoice) {
  QuillforgeAudioProcessor processor;
  processor.prepareToPlay(48000.0, 256);
  for (int profile : {4, 9, 13, 2}) setParameter(processor, ParamIDs::pedalAProfile, static_cast<float>(profile));
  setParameter(processor, ParamIDs::pedalBProfile, 17.0f);
  EXPECT_TRUE(waitUntil([&] { return pedalsSettled(processor, 2, 17); }, 60s));
}

// Without preparation a change is not queued (mask 0), and the loaded profile of -1 means nothing
// is built. Preparation then builds the stored request: A at 6, B at the default 10. After
// releaseResources a change to B is again not queued, and B still reports 10 after 100 ms.
TEST(ModelLoader, ChangeWhileUnpreparedIsDroppedAndPreparationBuildsIt) {
  QuillforgeAudioProcessor processor;
  setParameter(processor, ParamIDs::pedalAProfile, 6.0f);
  EXPECT_EQ(processor.getPendingLoadMask(), 0);
  EXPECT_EQ(processor.getLoadedProfile(QuillforgeAudioProcessor::pedalA), -1);
  processor.prepareToPlay(48000.0, 256);
  EXPECT_TRUE(pedalsSettled(processor, 6, 10));

  processor.releaseResources();
  setParameter(processor, ParamIDs::pedalBProfile, 3.0f);
  EXPECT_EQ(processor.getPendingLoadMask(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(processor.getLoadedProfile(QuillforgeAudioProcessor::pedalB), 10);
}

TEST(ModelLoader, RequestOutsideTheTableIsStoredClampedAndSettles) {
  // An index the parameter cannot give but a listener call can: stored as 19,
  // the loader builds it once and stops instead of rebuilding for ever.
  QuillforgeAudioProcessor processor;
  processor.prepareToPlay(48000.0, 256);
  processor.parameterChanged(ParamIDs::pedalBProfile, 31.0f);
  EXPECT_EQ(processor.getRequestedProfile(QuillforgeAudioProcessor::pedalB), 19);
  processor.parameterChanged(ParamIDs::pedalAProfile, -4.0f);
  EXPECT_EQ(processor.getRequestedProfile(QuillforgeAudioProcessor::pedalA), 0);
  EXPECT_TRUE(waitUntil([&] { return pedalsSettled(processor, 0, 19); }, 60s));
  // Once both pedals settle, the installed pointer is kept. After 300 ms with an empty mask and
  // the same pointer, the clamped request has been built only once.
  const auto* installed = processor.getActiveModel(QuillforgeAudioProcessor::pedalB);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(processor.getPendingLoadMask(), 0);
  EXPECT_EQ(processor.getActiveModel(QuillforgeAudioProcessor::pedalB), installed);
}

// Restoring an identical state must still replace both active models, so the pointers must differ,
// and both pedals must settle back on 0 and 10.
TEST(ModelLoader, RestoringAStateRebuildsBothPedalsEvenWithTheSameProfiles) {
  QuillforgeAudioProcessor processor;
  processor.prepareToPlay(48000.0, 256);
  const auto* beforeA = processor.getActiveModel(QuillforgeAudioProcessor::pedalA);
  const auto* beforeB = processor.getActiveModel(QuillforgeAudioProcessor::pedalB);
  juce::MemoryBlock state;
  processor.getStateInformation(state);
  processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  EXPECT_TRUE(waitUntil(
      [&] {
        return processor.getActiveModel(QuillforgeAudioProcessor::pedalA) != beforeA &&
               processor.getActiveModel(QuillforgeAudioProcessor::pedalB) != beforeB && pedalsSettled(processor, 0, 10);
      },
      60s));
}

// Ten requests (profiles 0 to 9) queue loads for pedal A. Destroying the processor while they are
// pending must finish within 10 s.
TEST(ModelLoader, DestructionDuringBusyLoadingEndsPromptly) {
  const auto start = std::chrono::steady_clock::now();
  {
    QuillforgeAudioProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    for (int i = 0; i < 10; ++i) setParameter(processor, ParamIDs::pedalAProfile, static_cast<float>(i));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Minimal Linear model document with a two-sample receptive field and two weights. Only the
// channel counts vary between calls.
nlohmann::json linearDocument(int inChannels, int outChannels) {
  return {
      {"version", "0.5.4"},
      {"architecture", "Linear"},
      {"config", {{"receptive_field", 2}, {"bias", false}, {"in_channels", inChannels}, {"out_channels", outChannels}}},
      {"weights", {0.5, 0.25}},
      {"sample_rate", 48000}};
}

// Only a 1-in/1-out document yields a model. Two input channels or two output channels yield null.
TEST(ModelLoader, OnlyModelsWithOneInputAndOneOutputChannelAreWrapped) {
  EXPECT_NE(QuillforgeAudioProcessor::createModelFromDocument(linearDocument(1, 1), 44100.0, 256), nullptr);
  EXPECT_EQ(QuillforgeAudioProcessor::createModelFromDocument(linearDocument(2, 1), 44100.0, 256), nullptr);
  EXPECT_EQ(QuillforgeAudioProcessor::createModelFromDocument(linearDocument(1, 2), 44100.0, 256), nullptr);
}

// Each document must give null without throwing: null, an empty object, an empty array, an unknown
// architecture name, and an architecture given as a number.
TEST(ModelLoader, FailingDocumentsGiveNoModelAndThrowNothing) {
  for (const auto& document : {nlohmann::json(), nlohmann::json::object(), nlohmann::json::array(),
                               nlohmann::json{{"architecture", "NoSuchThing"},
                                              {"config", nlohmann::json::object()},
                                              {"weights", nlohmann::json::array()},
                                              {"version", "0.5.4"}},
                               nlohmann::json{{"architecture", 5}}}) {
    std::unique_ptr<ResamplingModel> model;
    EXPECT_NO_THROW(model = QuillforgeAudioProcessor::createModelFromDocument(document, 48000.0, 256)) << document;
    EXPECT_EQ(model, nullptr) << document;
  }
}

// Container with a top-level sample_rate of 48000 and metadata {gain: 1}. Selection copies these
// into the chosen submodel.
nlohmann::json container(nlohmann::json submodels) {
  return {{"version", "0.7.0"},
          {"architecture", "SlimmableContainer"},
          {"sample_rate", 48000},
          {"metadata", {{"gain", 1}}},
          {"config", {{"submodels", std::move(submodels)}}}};
}

// The smallest max_value wins. "b" and "c" tie at 0.25 and the first, "b", is taken. It keeps its
// own 44100 rate instead of the container's 48000 and gains the container's metadata.
TEST(SelectContainerSubmodel, TakesTheFirstSmallestCandidateAndFillsRateAndMetadata) {
  const auto result = QuillforgeAudioProcessor::selectContainerSubmodel(container(nlohmann::json::array({
      {{"max_value", 0.5}, {"model", {{"name", "a"}}}},
      {{"max_value", 0.25}, {"model", {{"name", "b"}, {"sample_rate", 44100}}}},
      {{"max_value", 0.25}, {"model", {{"name", "c"}}}},
  })));
  EXPECT_EQ(result, (nlohmann::json{{"name", "b"}, {"sample_rate", 44100}, {"metadata", {{"gain", 1}}}}));
}

// Skipped entries: NaN, a string, a bool, a non-object model, and a missing max_value. The integer
// 3 is accepted as a candidate, so "int" is chosen and takes the container's rate of 48000.
TEST(SelectContainerSubmodel, SkipsNonCandidatesAndNaN) {
  const auto result = QuillforgeAudioProcessor::selectContainerSubmodel(container(nlohmann::json::array({
      {{"max_value", std::nan("")}, {"model", {{"name", "nan"}}}},
      {{"max_value", "0.1"}, {"model", {{"name", "text"}}}},
      {{"max_value", true}, {"model", {{"name", "bool"}}}},
      {{"max_value", 0.1}, {"model", "not an object"}},
      {{"model", {{"name", "no value"}}}},
      {{"max_value", 3}, {"model", {{"name", "int"}}}},
  })));
  EXPECT_EQ(result["name"], "int");
  EXPECT_EQ(result["sample_rate"], 48000);
}

// Each of these is returned equal to its input: a container with no usable candidate, missing
// submodels or config, a lower-case architecture name (the match is case-sensitive), another
// architecture, and a non-object document. A numeric architecture throws type_error instead.
TEST(SelectContainerSubmodel, LeavesEverythingElseUnchanged) {
  const std::vector<nlohmann::json> unchanged = {
      container(nlohmann::json::array()),
      container(nlohmann::json::array({{{"max_value", "x"}, {"model", nlohmann::json::object()}}})),
      nlohmann::json{{"architecture", "SlimmableContainer"}, {"config", {{"other", 1}}}},
      nlohmann::json{{"architecture", "SlimmableContainer"}},
      nlohmann::json{{"architecture", "slimmablecontainer"},
                     {"config", {{"submodels", {{{"max_value", 1}, {"model", nlohmann::json::object()}}}}}}},
      nlohmann::json{{"architecture", "WaveNet"}},
      nlohmann::json::array({1, 2}),
  };
  for (const auto& document : unchanged)
    EXPECT_EQ(QuillforgeAudioProcessor::selectContainerSubmodel(document), document);
  EXPECT_THROW(QuillforgeAudioProcessor::selectContainerSubmodel(nlohmann::json{{"architecture", 7}}),
               nlohmann::json::type_error);
}

TEST(SelectContainerSubmodel, RefusesASubmodelNestedWithoutEndBeforeCopyingIt) {
  // 200,000 nested arrays inside the chosen submodel: copying them would recurse
  // that deep and overflow the stack. Parsing, moving and destroying them do not
  // recurse, so the document is built by moves only.
  nlohmann::json entry = {{"max_value", 0.5}};
  // 200,000 '[' characters followed by 200,000 ']' characters parse into one deeply nested array.
  entry["model"]["config"] = nlohmann::json::parse(std::string(200000, '[') + std::string(200000, ']'));
  nlohmann::json document = container(nlohmann::json::array());
  document["config"]["submodels"].push_back(std::move(entry));
  // The document is passed as an rvalue. The call must throw runtime_error with "nested more than"
  // in its message, rather than recursing through the nesting.
  EXPECT_THAT([&] { QuillforgeAudioProcessor::selectContainerSubmodel(std::move(document)); },
              ThrowsMessage<std::runtime_error>(HasSubstr("nested more than")));
}

}  // namespace
