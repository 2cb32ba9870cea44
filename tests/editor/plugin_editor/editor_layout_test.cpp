// Where the editor puts its children at every allowed size, and the size limits
// the host and the corner resizer get.

#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "editor_fixture.h"

namespace {

// The area one child takes on the 1000 x 800 design canvas, in canvas units. expectedBounds scales
// it to the window.
struct DesignRect {
  Child child;
  double x, y, width, height;
};

// The design rectangles on the 1000 x 800 canvas. The lamps are placed by their
// centres (361.5, 467) and (633.5, 467) with half sizes 48.45 and 46.55.
const DesignRect designRects[] = {
    {Child::toneKnob, 369, 67, 56, 56},
    {Child::midKnob, 472, 67, 56, 56},
    {Child::shapeKnob, 568, 67, 56, 56},
    {Child::inputKnob, 166, 186, 128, 128},
    {Child::gateThresholdKnob, 344, 186, 128, 128},
    {Child::tightKnob, 534, 186, 128, 128},
    {Child::outputKnob, 708, 186, 128, 128},
    {Child::pedalAMixKnob, 198, 411, 128, 128},
    {Child::pedalBMixKnob, 672, 411, 128, 128},
    {Child::prevProfileAButton, 119, 545, 72, 41},
    {Child::nextProfileAButton, 330, 546, 70, 40},
    {Child::prevProfileBButton, 595, 545, 72, 41},
    {Child::nextProfileBButton, 810, 546, 70, 40},
    {Child::pedalABypassSwitch, 230, 643, 66, 71},
    {Child::pedalBBypassSwitch, 703, 643, 66, 71},
    {Child::pedalABypassLight, 361.5 - 48.45, 467 - 46.55, 2 * 48.45, 2 * 46.55},
    {Child::pedalBBypassLight, 633.5 - 48.45, 467 - 46.55, 2 * 48.45, 2 * 46.55},
    {Child::infoButton, 144, 150, 32, 32},
    {Child::pedalAProfileBox, 192, 534, 136, 70},
    {Child::pedalBProfileBox, 666, 534, 136, 70},
};

// Halves rounded up, as the design wants for these positive coordinates; none
// of the products here lies near a half in one precision but not the other.
int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Each of x, y, width and height is scaled and rounded on its own, so the right edge is not
// rounded separately. For the input knob at 750 wide (scale 0.75), 166 becomes 124.5 and rounds to
// 125, 186 becomes 139.5 and rounds to 140, and 128 becomes 96, giving {125, 140, 96, 96}.
juce::Rectangle<int> expectedBounds(const DesignRect& r, double scale, int offsetX, int offsetY) {
  return {offsetX + roundHalfUp(scale * r.x), offsetY + roundHalfUp(scale * r.y), roundHalfUp(scale * r.width),
          roundHalfUp(scale * r.height)};
}

struct WindowSize {
  int width, height;
};

// gtest calls this to print a WindowSize parameter in failure messages as "750 x 600" instead of
// its raw bytes.
void PrintTo(const WindowSize& size, std::ostream* os) { *os << size.width << " x " << size.height; }

class EditorLayout : public EditorTest, public testing::WithParamInterface<WindowSize> {
 protected:
  void SetUp() override { openEditor(false); }
};

// Each allowed size keeps the 5:4 ratio of the canvas, so the width alone sets the scale: 1250
// wide gives 1.25 and 750 gives 0.75. The offsets are zero because the canvas fills the window.
TEST_P(EditorLayout, EveryChildSitsAtItsScaledDesignRectangle) {
  const auto size = GetParam();
  editor->setSize(size.width, size.height);
  const auto scale = size.width / 1000.0;

  for (const auto& r : designRects)
    EXPECT_EQ(child(r.child).getBounds(), expectedBounds(r, scale, 0, 0))
        << "child " << static_cast<int>(r.child) << " at " << size.width << " x " << size.height;

  // The About overlay is not scaled from a design rectangle. It spans the whole editor at every
  // size.
  EXPECT_EQ(child(Child::aboutOverlay).getBounds(), juce::Rectangle<int>(0, 0, size.width, size.height));
}

INSTANTIATE_TEST_SUITE_P(AllowedSizes, EditorLayout,
                         testing::Values(WindowSize{1000, 800}, WindowSize{750, 600}, WindowSize{1250, 1000},
                                         WindowSize{1500, 1200}, WindowSize{2000, 1600}),
                         [](const testing::TestParamInfo<WindowSize>& info) {
                           // The test name comes from the size, for example "1250x1000", so each
                           // instance can be told apart in the results.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The numbers worked out by hand for the smallest size, where JUCE's own
// rounding (halves to even) would be one pixel off.
struct HandWorkedCase {
  // The label used for the test's name and for printing the case.
  const char* name;
  Child child;
  juce::Rectangle<int> bounds;
};

void PrintTo(const HandWorkedCase& c, std::ostream* os) { *os << c.name; }

class EditorLayoutAtSmallestSize : public EditorTest, public testing::WithParamInterface<HandWorkedCase> {
 protected:
  void SetUp() override { openEditor(false); }
};

TEST_P(EditorLayoutAtSmallestSize, MatchesTheHandWorkedRectangle) {
  editor->setSize(750, 600);
  EXPECT_EQ(child(GetParam().child).getBounds(), GetParam().bounds);
}

// Each case at scale 0.75. For the next arrow, 330, 546, 70 and 40 become 247.5, 409.5, 52.5 and
// 30, which round to 248, 410, 53 and 30. For the lamp, x = 313.05 becomes 234.79 and rounds to
// 235, and its width of 96.9 becomes 72.675 and rounds to 73.
INSTANTIATE_TEST_SUITE_P(
    HandWorked, EditorLayoutAtSmallestSize,
    testing::Values(HandWorkedCase{"InputKnob", Child::inputKnob, {125, 140, 96, 96}},
                    HandWorkedCase{"NextProfileAArrow", Child::nextProfileAButton, {248, 410, 53, 30}},
                    HandWorkedCase{"InfoButton", Child::infoButton, {108, 113, 24, 24}},
                    HandWorkedCase{"ToneKnob", Child::toneKnob, {277, 50, 42, 42}},
                    HandWorkedCase{"PedalALamp", Child::pedalABypassLight, {235, 315, 73, 70}}),
    [](const testing::TestParamInfo<HandWorkedCase>& info) { return std::string(info.param.name); });

class EditorWindow : public EditorTest {
 protected:
  void SetUp() override { openEditor(false); }
};

// At the opening size the scale is 1, so the input knob sits exactly at its design rectangle.
TEST_F(EditorWindow, OpensAtTheDesignSize) {
  EXPECT_EQ(editor->getWidth(), 1000);
  EXPECT_EQ(editor->getHeight(), 800);
  EXPECT_EQ(child(Child::inputKnob).getBounds(), juce::Rectangle<int>(166, 186, 128, 128));
  EXPECT_TRUE(editor->isOpaque());
  EXPECT_TRUE(editor->isResizable());
}

// A width of 1000 fixes the scale at 1. The 100 spare rows are split evenly, which moves every
// child down by 50.
TEST_F(EditorWindow, ATallerWindowCentresTheCanvasVertically) {
  editor->setSize(1000, 900);
  for (const auto& r : designRects)
    EXPECT_EQ(child(r.child).getBounds(), expectedBounds(r, 1.0, 0, 50)) << static_cast<int>(r.child);
}

// Here 101 spare columns give a left offset of 50. The remaining 51 columns lie to the right of
// the canvas.
TEST_F(EditorWindow, AWiderWindowCentresTheCanvasWithTheOddPixelOnTheRight) {
  editor->setSize(1101, 800);
  for (const auto& r : designRects)
    EXPECT_EQ(child(r.child).getBounds(), expectedBounds(r, 1.0, 50, 0)) << static_cast<int>(r.child);
}

TEST_F(EditorWindow, TheConstrainerHoldsTheLimitsAndTheAspectRatio) {
  auto* constrainer = editor->getConstrainer();
  ASSERT_NE(constrainer, nullptr);
  // 1.25 is the canvas ratio, 1000 / 800.
  EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1.25);
  EXPECT_EQ(constrainer->getMinimumWidth(), 750);
  EXPECT_EQ(constrainer->getMinimumHeight(), 600);
  EXPECT_EQ(constrainer->getMaximumWidth(), 2000);
  EXPECT_EQ(constrainer->getMaximumHeight(), 1600);

  // What a host's or the corner's resize request ends up as.
  const struct {
    // A resize request and the bounds the editor must end up with after the constrainer acts on
    // it.
    juce::Rectangle<int> requested, result;
  } requests[] = {
      {{0, 0, 3000, 2400}, {0, 0, 2000, 1600}},
      {{0, 0, 500, 400}, {0, 0, 750, 600}},
      {{0, 0, 1250, 1000}, {0, 0, 1250, 1000}},
  };

  for (const auto& request : requests) {
    // Too large a request (3000 x 2400) is clamped to the maximum, 2000 x 1600. Too small a
    // request (500 x 400) is raised to the minimum, 750 x 600. A request already in range and in
    // ratio is kept as asked.
    editor->setBoundsConstrained(request.requested);
    EXPECT_EQ(editor->getBounds(), request.result) << request.requested.toString();
    // The ratio check allows 0.01 of slack because width and height are whole pixels.
    EXPECT_NEAR(static_cast<double>(editor->getWidth()) / editor->getHeight(), 1.25, 0.01);
  }
}

}  // namespace
