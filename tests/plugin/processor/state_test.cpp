/*
 * Tests the processor's saved state as a byte blob: four magic bytes, a 32-bit length stored least
 * significant byte first, the XML text and a trailing zero byte. Helpers build such blobs by hand
 * and read the values back out of them. The tests compare the fourteen parameter values a
 * processor writes, restore blobs into other processors, and check that malformed, non-finite,
 * deeply nested or oversized input is refused or sanitised without changing the state or letting
 * NaN reach the audio. Hostile blobs are restored on a 1 MB thread stack, and the last test
 * watches the pedals' model pointers to see whether a reload happened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "tests/support/processor_fixture.h"

namespace {

using processor_fixture::makeProcessor;
using processor_fixture::rawValue;
using processor_fixture::setParameter;
using processor_fixture::stateBytes;

// Writes the header by hand, so a test can pass a length that disagrees with the text, or a
// negative one; with terminate false the trailing zero is left off.
std::vector<uint8_t> makeBlob(const std::string& xml, int32_t lengthField, bool terminate = true) {
  std::vector<uint8_t> blob = {'V', 'C', '2', '!'};
  // The field is stored least significant byte first: 300 (0x12C) becomes 0x2C, 0x01, 0x00, 0x00,
  // and the cast to uint32_t turns -1 into four 0xff bytes.
  for (int i = 0; i < 4; ++i)
    blob.push_back(static_cast<uint8_t>((static_cast<uint32_t>(lengthField) >> (8 * i)) & 0xff));
  blob.insert(blob.end(), xml.begin(), xml.end());
  if (terminate) blob.push_back(0);
  return blob;
}

// The consistent case: the length field equals the text's byte count and the zero terminator is
// appended.
std::vector<uint8_t> makeBlob(const std::string& xml) { return makeBlob(xml, static_cast<int32_t>(xml.size())); }

std::map<std::string, double> blobValues(const std::vector<uint8_t>& blob) {
  // Drops the eight header bytes and the trailing zero, so it expects a blob of at least nine
  // bytes laid out as makeBlob lays it out.
  const std::string text(reinterpret_cast<const char*>(blob.data()) + 8, blob.size() - 9);
  auto xml = juce::XmlDocument::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
  std::map<std::string, double> values;
  // Text that does not parse gives an empty map, which a size check such as the fourteen-entry one
  // then catches.
  if (xml == nullptr) return values;
  for (auto* child : xml->getChildIterator())
    values[child->getStringAttribute("id").toStdString()] = child->getDoubleAttribute("value");
  return values;
}

void restore(QuillforgeAudioProcessor& processor, const std::vector<uint8_t>& blob) {
  // Hands over the whole vector, header and terminator included, as a host would.
  processor.setStateInformation(blob.data(), static_cast<int>(blob.size()));
}

// Values away from every default, so a restore that changes anything shows.
void setNonDefaultValues(QuillforgeAudioProcessor& processor) {
  setParameter(processor, "input", 6.5f);
  // Profile 3 differs from pedal A's default of 0; the round-trip test checks that the requested
  // profile follows it.
  setParameter(processor, "pedalAProfile", 3.0f);
  setParameter(processor, "pedalBMix", 0.25f);
  setParameter(processor, "gateActive", 0.0f);
  setParameter(processor, "shape", 2.0f);
  setParameter(processor, "output", -3.0f);
}

bool allParametersFinite(QuillforgeAudioProcessor& processor) {
  // Checks the normalised value of each parameter here and the real value below, so a non-finite
  // number is caught in either view.
  for (auto* parameter : processor.getParameters())
    if (!std::isfinite(parameter->getValue())) return false;
  // The fourteen ids the state holds, the same set whose defaults
  // FreshStateHoldsTheFourteenDefaults lists.
  const char* ids[] = {"input",     "pedalAProfile", "pedalAMix",     "pedalABypass", "pedalBProfile",
                       "pedalBMix", "pedalBBypass",  "gateThreshold", "gateActive",   "tight",
                       "tone",      "mid",           "shape",         "output"};
  for (const char* id : ids)
    if (!std::isfinite(rawValue(processor, id))) return false;
  return true;
}

TEST(StateBlob, FreshStateHoldsTheFourteenDefaults) {
  auto processor = makeProcessor();
  const auto blob = stateBytes(*processor);
  const std::map<std::string, double> expected = {
      {"input", 0.0},          {"pedalAProfile", 0.0}, {"pedalAMix", 0.5},    {"pedalABypass", 0.0},
      {"pedalBProfile", 10.0}, {"pedalBMix", 0.5},     {"pedalBBypass", 1.0}, {"gateThreshold", -70.0},
      {"gateActive", 1.0},     {"tight", 0.0},         {"tone", 0.0},         {"mid", 0.0},
      {"shape", 1.0},          {"output", 0.0}};
  const auto values = blobValues(blob);
  // Exactly fourteen children, so an extra or missing parameter fails here before the per-id
  // checks.
  ASSERT_EQ(values.size(), 14u);
  for (const auto& [id, value] : expected) {
    ASSERT_EQ(values.count(id), 1u) << id;
    EXPECT_NEAR(values.at(id), value, 1e-6) << id;
  }
}

TEST(StateBlob, HeaderLengthAndTrailingZero) {
  auto processor = makeProcessor();
  const auto blob = stateBytes(*processor);
  ASSERT_GT(blob.size(), 9u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "VC2!");
  // Reads the length field back, least significant byte first; it counts the XML text only, hence
  // the blob size less eight header bytes and the terminator.
  const uint32_t length = static_cast<uint32_t>(blob[4]) | (static_cast<uint32_t>(blob[5]) << 8) |
                          (static_cast<uint32_t>(blob[6]) << 16) | (static_cast<uint32_t>(blob[7]) << 24);
  EXPECT_EQ(length, blob.size() - 9);
  EXPECT_EQ(blob.back(), 0);
  const std::string text(blob.begin() + 8, blob.end() - 1);
  // The writer puts the declaration and the root on one line, separated by a space.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>", 0), 0u) << text.substr(0, 60);
  // Matches only the start of the number, so "10" and "10.0" both pass.
  EXPECT_NE(text.find("<PARAM id=\"pedalBProfile\" value=\"10"), std::string::npos);
}

TEST(StateBlob, ValidBlobRoundTripsIntoAnotherProcessor) {
  auto source = makeProcessor();
  setNonDefaultValues(*source);
  const auto blob = stateBytes(*source);

  auto target = makeProcessor();
  restore(*target, blob);
  // The target must write back exactly the source's bytes, not just equal values.
  EXPECT_EQ(stateBytes(*target), blob);
  EXPECT_FLOAT_EQ(rawValue(*target, "input"), 6.5f);
  EXPECT_FLOAT_EQ(rawValue(*target, "pedalAProfile"), 3.0f);
  EXPECT_FLOAT_EQ(rawValue(*target, "shape"), 2.0f);
  // Restoring the profile parameters also sets each pedal's requested profile; pedal B keeps its
  // default, 10.
  EXPECT_EQ(target->getRequestedProfile(QuillforgeAudioProcessor::pedalA), 3);
  EXPECT_EQ(target->getRequestedProfile(QuillforgeAudioProcessor::pedalB), 10);
}

TEST(StateBlob, LengthLargerThanTheDataUsesTheBytesPresent) {
  auto processor = makeProcessor();
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"mid\" value=\"-2.5\"/></PARAMS>";
  // The header claims 1000 more bytes than follow; the restore uses the text that is present and
  // still applies the value.
  restore(*processor, makeBlob(xml, static_cast<int32_t>(xml.size() + 1000)));
  EXPECT_FLOAT_EQ(rawValue(*processor, "mid"), -2.5f);
}

TEST(StateBlob, AnotherRootNameIsAccepted) {
  auto processor = makeProcessor();
  // The root's name is not checked; only its PARAM children are read.
  restore(*processor, makeBlob("<SOMETHING><PARAM id=\"tone\" value=\"40\"/></SOMETHING>"));
  EXPECT_FLOAT_EQ(rawValue(*processor, "tone"), 40.0f);
}

struct BadBlob {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Each case is derived from a valid blob, so in most of them only one thing is wrong.
std::vector<BadBlob> badBlobs(const std::vector<uint8_t>& valid) {
  std::vector<BadBlob> cases;
  // Halving cuts off the end of the XML and the terminator.
  cases.push_back(
      {"truncated", std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2))});
  auto wrongMagic = valid;
  wrongMagic[3] = '?';
  cases.push_back({"wrong magic", wrongMagic});
  auto zeroLength = valid;
  std::memset(zeroLength.data() + 4, 0, 4);
  cases.push_back({"zero length", zeroLength});
  auto negativeLength = valid;
  // Four 0xff bytes read as -1 in a signed 32-bit length.
  std::memset(negativeLength.data() + 4, 0xff, 4);
  cases.push_back({"negative length", negativeLength});
  cases.push_back({"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 8)});
  cases.push_back({"empty", {}});
  // A fixed seed gives the same garbage on every run, so a failure reproduces.
  std::mt19937 random(1234);
  std::vector<uint8_t> garbage(4000);
  for (auto& b : garbage) b = static_cast<uint8_t>(random());
  cases.push_back({"garbage", garbage});
  auto garbageAfterHeader = garbage;
  std::memcpy(garbageAfterHeader.data(), valid.data(), 4);
  // Bytes 0x90 and 0x0f give a length of 0x0f90, 3984, which with the eight header bytes fits the
  // 4000-byte blob: the header is consistent and only the text is garbage.
  garbageAfterHeader[4] = 0x90;
  garbageAfterHeader[5] = 0x0f;
  garbageAfterHeader[6] = garbageAfterHeader[7] = 0;
  cases.push_back({"garbage after a valid header", garbageAfterHeader});
  cases.push_back({"not xml", makeBlob("PARAMS value=1")});
  // Well-formed up to the point where the root is never closed.
  cases.push_back({"unclosed xml", makeBlob("<PARAMS><PARAM id=\"input\" value=\"3\"/>")});
  return cases;
}

TEST(StateBlob, BadBlobsChangeNothing) {
  auto processor = makeProcessor();
  setNonDefaultValues(*processor);
  const auto before = stateBytes(*processor);
  for (const auto& bad : badBlobs(before)) {
    SCOPED_TRACE(bad.name);
    restore(*processor, bad.bytes);
    // Each bad blob is restored on top of the state the previous ones left, so damage from any of
    // them shows in every later comparison.
    EXPECT_EQ(stateBytes(*processor), before);
  }
  // A null pointer with a non-zero size must be ignored as well.
  processor->setStateInformation(nullptr, 100);
  EXPECT_EQ(stateBytes(*processor), before);
}

TEST(StateBlob, NonFiniteValuesFallBackToDefaultsAndOthersAreClamped) {
  auto processor = makeProcessor();
  setNonDefaultValues(*processor);
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"
      "<PARAM id=\"input\" value=\"nan\"/><PARAM id=\"pedalAProfile\" value=\"-5\"/>"
      "<PARAM id=\"pedalAMix\" value=\"inf\"/><PARAM id=\"pedalABypass\" value=\"NaN\"/>"
      "<PARAM id=\"pedalBProfile\" value=\"99\"/><PARAM id=\"pedalBMix\" value=\"-inf\"/>"
      "<PARAM id=\"pedalBBypass\" value=\"1\"/><PARAM id=\"gateThreshold\" value=\"1e400\"/>"
      "<PARAM id=\"gateActive\" value=\"1\"/><PARAM id=\"tight\" value=\"7\"/>"
      "<PARAM id=\"tone\" value=\"-1000\"/><PARAM id=\"mid\" value=\"nan\"/>"
      "<PARAM id=\"shape\" value=\"-nan\"/><PARAM id=\"output\" value=\"100\"/></PARAMS>";
  restore(*processor, makeBlob(xml));

  ASSERT_TRUE(allParametersFinite(*processor));
  // A NaN input, mid, shape or bypass falls back to that parameter's default rather than to a
  // bound.
  EXPECT_FLOAT_EQ(rawValue(*processor, "input"), 0.0f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "pedalAProfile"), 0.0f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "pedalAMix"), 0.5f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "pedalABypass"), 0.0f);
  // 99 lies above the profile range and clamps to its top, 19, while -5 clamps to 0.
  EXPECT_FLOAT_EQ(rawValue(*processor, "pedalBProfile"), 19.0f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "pedalBMix"), 0.5f);
  // 1e400 exceeds any double, so it counts as non-finite and takes the default of -70 instead of a
  // clamped bound.
  EXPECT_FLOAT_EQ(rawValue(*processor, "gateThreshold"), -70.0f);
  // Finite values out of range clamp: tight 7 becomes 0.6, tone -1000 becomes -100 and output 100
  // becomes 12.
  EXPECT_FLOAT_EQ(rawValue(*processor, "tight"), 0.6f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "tone"), -100.0f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "mid"), 0.0f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "shape"), 1.0f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "output"), 12.0f);

  // And the state written back holds only finite numbers.
  for (const auto& [id, value] : blobValues(stateBytes(*processor))) EXPECT_TRUE(std::isfinite(value)) << id;
}

TEST(StateBlob, NoRestoreEverLetsNaNOut) {
  auto processor = makeProcessor();
  // Prepared once; the restores then happen between blocks, as a host's would.
  processor->prepareToPlay(44100.0, 256);
  std::vector<std::vector<uint8_t>> blobs;
  for (auto& bad : badBlobs(stateBytes(*processor))) blobs.push_back(bad.bytes);
  blobs.push_back(
      makeBlob("<PARAMS><PARAM id=\"input\" value=\"nan\"/><PARAM id=\"output\" value=\"inf\"/>"
               "<PARAM id=\"gateThreshold\" value=\"-nan\"/><PARAM id=\"mid\" value=\"nan\"/></PARAMS>"));

  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  for (const auto& blob : blobs) {
    restore(*processor, blob);
    for (int block = 0; block < 4; ++block) {
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
          buffer.setSample(c, i, 0.5f * std::sin(0.05f * static_cast<float>(i + 256 * block)));
      processor->processBlock(buffer, midi);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
    }
  }
}

// A saved project's state whose XML nests far deeper, or is far larger, than
// the plug-in's own: JUCE's reader is recursive, so such text overflowed the
// host's stack. Each is refused before it is parsed and leaves the state as
// it was.
std::string repeated(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// A real parameter first, so a blob that got through would change it.
std::string deepXml(int depth) {
  // The root adds a level, so deepXml(33) nests 34 elements deep; every depth in hostileCases must
  // be refused.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"input\" value=\"5\"/>" +
         repeated("<a>", depth) + repeated("</a>", depth) + "</PARAMS>";
}

struct HostileCase {
  std::string name;
  std::string xml;
};

// Names a case by its name in test output instead of printing up to 40000 tags of XML.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> hostileCases() {
  // The last two cases are shallow and small, so they cover refusals that come from neither depth
  // nor size.
  return {
      {"NestedThirtyThreeDeep", deepXml(33)},
      {"NestedThreeThousandDeep", deepXml(3000)},
      {"NestedNineThousandDeep", deepXml(9000)},
      {"NestedTwentyThousandDeep", deepXml(20000)},
      {"NestedFortyThousandDeep", deepXml(40000)},
      // Well-formed and flat, but a hundred times the plug-in's own state.
      {"Oversized", "<PARAMS><PARAM id=\"input\" value=\"5\"/>" +
                        repeated("<PARAM id=\"unknown\" value=\"1\"/>", 3000) + "</PARAMS>"},
      {"LessThanInAnAttribute", "<PARAMS><PARAM id=\"input\" value=\"5\" note=\"<a><a>\"/></PARAMS>"},
      {"DocumentTypeWithAnEntity",
       "<!DOCTYPE PARAMS [<!ENTITY five \"5\">]><PARAMS><PARAM id=\"input\" value=\"&five;\"/></PARAMS>"},
  };
}

// Runs the call on a thread with a 1 MB stack, the default of a Windows host's
// threads.
void onOneMegabyteStack(const std::function<void()>& call) {
  struct Runner : juce::Thread {
    // 1 << 20 is 1,048,576 bytes; the thread keeps only a reference to the call, which outlives it
    // because the thread is waited for below.
    explicit Runner(const std::function<void()>& f) : juce::Thread("state restore", 1 << 20), function(f) {}
    void run() override { function(); }
    const std::function<void()>& function;
  } runner(call);
  ASSERT_TRUE(runner.startThread());
  // Waiting with -1 has no time limit, so the restore has finished before the caller reads the
  // state.
  ASSERT_TRUE(runner.waitForThreadToExit(-1));
}

class HostileStateBlob : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileStateBlob, IsRefusedAndLeavesTheStateAsItWas) {
  auto processor = makeProcessor();
  setNonDefaultValues(*processor);
  const auto before = stateBytes(*processor);
  const auto blob = makeBlob(GetParam().xml);
  onOneMegabyteStack([&] { restore(*processor, blob); });
  EXPECT_EQ(stateBytes(*processor), before);
  // Still the earlier 6.5, not the 5 that each hostile blob sets first.
  EXPECT_FLOAT_EQ(rawValue(*processor, "input"), 6.5f);

  // The plug-in's own state still restores afterwards, on the same stack.
  auto source = makeProcessor();
  setParameter(*source, "input", -3.0f);
  setParameter(*source, "tone", 55.0f);
  const auto own = stateBytes(*source);
  // The same processor, on the same stack size, still accepts its own format, which shows the
  // refusal is not a blanket one and that the refused blob left nothing behind.
  onOneMegabyteStack([&] { restore(*processor, own); });
  EXPECT_EQ(stateBytes(*processor), own);
}

INSTANTIATE_TEST_SUITE_P(Blobs, HostileStateBlob, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// What JUCE's writer never produces but a well-formed state may hold: a
// comment, a CDATA section (neither counts as nesting, whatever they hold) and
// references.
TEST(StateBlob, CommentsCDATAAndReferencesStillRestore) {
  auto processor = makeProcessor();
  // The 500 tags inside the comment and inside the CDATA section must not count as nesting; the
  // character references &#50;&#53; spell 25.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!-- saved by hand --> <PARAMS>"
      "<!-- " +
      repeated("<a>", 500) +
      " --><PARAM id=\"tone\" value=\"&#50;&#53;\"/>"
      "<PARAM id=\"mid\" value=\"-2.5\"><![CDATA[" +
      repeated("<a>", 500) + "]]></PARAM></PARAMS>";
  restore(*processor, makeBlob(xml));
  EXPECT_FLOAT_EQ(rawValue(*processor, "tone"), 25.0f);
  EXPECT_FLOAT_EQ(rawValue(*processor, "mid"), -2.5f);
}

// A refused blob queues no model reload; an accepted one rebuilds both pedals.
TEST(StateBlob, RefusedBlobsQueueNoReload) {
  auto processor = makeProcessor();
  // Preparing gives both pedals an active model whose pointer the test can watch.
  processor->prepareToPlay(48000.0, 256);
  const auto* modelA = processor->getActiveModel(QuillforgeAudioProcessor::pedalA);
  const auto* modelB = processor->getActiveModel(QuillforgeAudioProcessor::pedalB);
  ASSERT_NE(modelA, nullptr);
  for (const auto& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    restore(*processor, makeBlob(c.xml));
    // A refused blob must leave the pending-load mask at zero.
    EXPECT_EQ(processor->getPendingLoadMask(), 0);
  }
  // Gives any reload that was queued anyway time to show up as a changed model pointer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(processor->getActiveModel(QuillforgeAudioProcessor::pedalA), modelA);
  EXPECT_EQ(processor->getActiveModel(QuillforgeAudioProcessor::pedalB), modelB);

  // Restoring the processor's own state is accepted and reloads the pedals even though no value
  // changes.
  restore(*processor, stateBytes(*processor));
  // The new model appears only after the restore returns, so this polls every 2 ms for up to 60
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (processor->getActiveModel(QuillforgeAudioProcessor::pedalA) == modelA &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_NE(processor->getActiveModel(QuillforgeAudioProcessor::pedalA), modelA);
}

}  // namespace
