// The look at a state's XML text before JUCE's recursive reader parses it:
// what it lets through and what it refuses, case by case.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "plugin/state_xml_check.h"

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string s;
  s.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Elements nested `depth` deep, with `inner` in the innermost one.
std::string nested(int depth, const std::string& inner = "") {
  return repeat("<a>", depth) + inner + repeat("</a>", depth);
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// What JUCE's writer makes of the plug-in's state: one line, two levels.
const std::string kOwnState = kDeclaration +
                              "<PARAMS><PARAM id=\"input\" value=\"6.5\"/><PARAM id=\"pedalAProfile\" value=\"3.0\"/>"
                              "<PARAM id=\"tone\" value=\"-45.5\"/><PARAM id=\"shape\" value=\"1.0\"/></PARAMS>";

struct XmlCase {
  std::string name;
  std::string text;
  bool accepted;
};

void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.name; }

class StateXml : public testing::TestWithParam<XmlCase> {};

TEST_P(StateXml, IsAcceptedOrRefusedAsItsStructureAsks) {
  const auto& c = GetParam();
  const StateXmlCheck check = checkStateXml(c.text.data(), c.text.size());
  EXPECT_EQ(check.accepted, c.accepted);
  // A refusal always says why; an acceptance says nothing.
  EXPECT_EQ(check.refusal == nullptr, c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateXml,
    testing::Values(
        XmlCase{"OwnState", kOwnState, true}, XmlCase{"Empty", "", true},
        XmlCase{"NestedToTheLimit", nested(kMaxStateXmlDepth), true},
        XmlCase{"NestedOneBeyondTheLimit", nested(kMaxStateXmlDepth + 1), false},
        XmlCase{"EmptyTagsDoNotNest", nested(kMaxStateXmlDepth, "<b/><c x='1' />"), true},
        XmlCase{"ThreeThousandLevels", nested(3000), false}, XmlCase{"DeepNestingLeftOpen", repeat("<a>", 5000), false},
        XmlCase{"ManySiblings", "<PARAMS>" + repeat("<PARAM id=\"x\" value=\"1\"/>", 1000) + "</PARAMS>", true},
        XmlCase{"AttributesWithSlashesAndGreaterThan", "<a b='/' c=\"x>y\" d='/>'><e f=\"/\"></e></a>", true},
        XmlCase{"ReferencesInTextAndAttributes", "<a b=\"&amp;&lt;&#60;&#x3C;&quot;\">&gt;&apos;&#169;</a>", true},
        // Skipped as JUCE's reader skips them, however much markup they hold.
        XmlCase{"CommentHoldingTags", "<PARAMS><!-- " + repeat("<a>", 1000) + " --></PARAMS>", true},
        XmlCase{"CDATAHoldingTags", "<PARAMS><![CDATA[" + repeat("<a>", 1000) + "]]></PARAMS>", true},
        XmlCase{"ProcessingInstructionHoldingTags", "<?pi " + repeat("<a>", 1000) + "?><PARAMS/>", true},
        XmlCase{"UnclosedComment", "<PARAMS><!-- <a>", false}, XmlCase{"UnclosedCDATA", "<PARAMS><![CDATA[ <a>", false},
        XmlCase{"CommentClosedOnlyByItsOwnOpening", "<!-->" + nested(40), false},
        // A document type can define entities that expand into more markup.
        XmlCase{"DocumentType", "<!DOCTYPE PARAMS [<!ENTITY e \"<a><a>\">]><PARAMS>&e;</PARAMS>", false},
        // JUCE's reader reads these differently than a single pass can count.
        XmlCase{"LessThanInAttributeValue", "<a b=\"" + repeat("<c>", 100) + "\"/>", false},
        XmlCase{"LessThanInSingleQuotedValue", "<a b='<c>'/>", false},
        XmlCase{"IllegalCharacterThenTagsInAValue", "<a $ x=\"<b><b><b>\">", false},
        XmlCase{"ReferenceReachingIntoAComment", "<a b=\"&x\"><!--;\">" + repeat("<c>", 100) + "--></a>", false},
        XmlCase{"AmpersandWithoutReference", "<a>fish & chips</a>", false},
        XmlCase{"OverlongReference", "<a>&" + std::string(40, 'x') + ";</a>", false},
        XmlCase{"SpaceBeforeTheTagName", "< a></a>", false}, XmlCase{"ClosingTagBeforeAnyOpening", "</a><a>", false},
        XmlCase{"UnclosedTag", "<a b=\"1\"", false}, XmlCase{"UnclosedValue", "<a b=\"1>", false},
        // JUCE's reader stops at a zero byte, and so does the look.
        XmlCase{"NestingAfterAZeroByte", "<a/>" + std::string(1, '\0') + nested(100), true},
        XmlCase{"AtTheSizeLimit", "<a/>" + std::string(kMaxStateXmlBytes - 4, ' '), true},
        XmlCase{"BeyondTheSizeLimit", "<a/>" + std::string(kMaxStateXmlBytes - 3, ' '), false},
        XmlCase{"FortyThousandLevels", nested(40000), false}),
    [](const testing::TestParamInfo<XmlCase>& info) { return info.param.name; });

TEST(StateXml, NullTextIsRefused) { EXPECT_FALSE(checkStateXml(nullptr, 10).accepted); }

// Only the first `length` bytes count: nesting beyond them is not looked at.
TEST(StateXml, LooksAtTheGivenLengthOnly) {
  const std::string text = "<a/>" + nested(100);
  EXPECT_TRUE(checkStateXml(text.data(), 4).accepted);
  EXPECT_FALSE(checkStateXml(text.data(), text.size()).accepted);
}

}  // namespace
