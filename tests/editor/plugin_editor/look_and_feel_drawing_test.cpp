// Pixels of the knob and toggle drawings, from snapshots of real components.

#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "editor/editor_palette.h"
#include "editor/film_strip_look_and_feel.h"
#include "editor/image_toggle_button.h"
#include "editor/outline_knob_look_and_feel.h"

namespace {

constexpr float pi = juce::MathConstants<float>::pi;

// A strip whose frame k is filled with the colour (k, 255 - k, 40): the frame a
// pixel comes from can be read back from its red channel.
juce::Image numberedStrip(int frames, int frameWidth, int frameHeight, bool vertical) {
  // The image is created cleared, so any pixel outside the filled frames has zero alpha. Frames
  // stack down the image when vertical and run across it otherwise. For example, 101 frames of 8 x
  // 8 stacked give an image 8 wide and 808 high.
  juce::Image strip(juce::Image::ARGB, vertical ? frameWidth : frameWidth * frames,
                    vertical ? frameHeight * frames : frameHeight, true);
  juce::Graphics g(strip);

  for (int k = 0; k < frames; ++k) {
    // Red is k and green is 255 - k, so every strip pixel has red + green = 255, which
    // frameShownAtCentre checks. Each channel is a byte, so frame numbers read back unambiguously
    // only below 256 frames.
    g.setColour(juce::Colour(static_cast<juce::uint8>(k), static_cast<juce::uint8>(255 - k), 40));
    g.fillRect(vertical ? juce::Rectangle<int>(0, k * frameHeight, frameWidth, frameHeight)
                        : juce::Rectangle<int>(k * frameWidth, 0, frameWidth, frameHeight));
  }

  return strip;
}

// Whether a pixel of the 3 x 3 block around a point is the colour, opaque;
// anti-aliasing softens the pixel a rounded point falls on.
bool opaqueColourNear(const juce::Image& image, juce::Point<int> p, juce::Colour colour, int tolerance = 12) {
  // The pixel must be nearly opaque (alpha at least 250), and each channel must be within the
  // tolerance. The first such pixel in the 3 x 3 block ends the search.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const auto c = image.getPixelAt(p.x + dx, p.y + dy);
      if (c.getAlpha() >= 250 && std::abs(c.getRed() - colour.getRed()) <= tolerance &&
          std::abs(c.getGreen() - colour.getGreen()) <= tolerance &&
          std::abs(c.getBlue() - colour.getBlue()) <= tolerance)
        return true;
    }

  return false;
}

// Returns the red channel of the centre pixel, which is the strip frame drawn there. A pixel whose
// red and green don't add up to 255 records a failure but is still returned.
int frameShownAtCentre(juce::Component& component) {
  const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
  const auto pixel = image.getPixelAt(component.getWidth() / 2, component.getHeight() / 2);
  EXPECT_EQ(pixel.getRed() + pixel.getGreen(), 255) << "not a strip pixel";
  return pixel.getRed();
}

// Sets a sweep from 1.25 pi to 2.75 pi, clockwise in radians from twelve o'clock, leaving a
// quarter-turn gap at the bottom. The 0 to 1 range makes the value the position along that sweep.
// Without a text box the knob fills the whole square.
void makeRotary(juce::Slider& knob, juce::LookAndFeel& lookAndFeel, int size) {
  knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  knob.setRotaryParameters(1.25f * pi, 2.75f * pi, true);
  knob.setRange(0.0, 1.0);
  knob.setLookAndFeel(&lookAndFeel);
  knob.setSize(size, size);
}

struct FrameCase {
  const char* name;
  double position;
  int frame;
};

// Gives gtest a readable form of each case for its failure messages.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << "position " << c.position << ", frame " << c.frame; }

class FilmStripFrames : public testing::TestWithParam<FrameCase> {};

// Position times 100 is rounded half away from zero. For example, 0.125 gives 12.5, shown as frame
// 13; 0.625 gives 62.5, shown as 63; 0.996 gives 99.6, shown as 100; and 0.004 gives 0.4, shown as
// 0.
TEST_P(FilmStripFrames, ShowTheFrameOfThePositionRoundedHalfAwayFromZero) {
  FilmStripLookAndFeel lookAndFeel;
  lookAndFeel.setFilmStrip(numberedStrip(101, 8, 8, true));
  juce::Slider knob;
  makeRotary(knob, lookAndFeel, 64);
  knob.setValue(GetParam().position, juce::dontSendNotification);

  EXPECT_EQ(frameShownAtCentre(knob), GetParam().frame);
  // Detaches the look-and-feel so the knob no longer refers to it when both locals go out of
  // scope.
  knob.setLookAndFeel(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Positions, FilmStripFrames,
                         testing::Values(FrameCase{"Minimum", 0.0, 0}, FrameCase{"JustAboveMinimum", 0.004, 0},
                                         FrameCase{"EighthIsFrame13", 0.125, 13}, FrameCase{"Middle", 0.5, 50},
                                         FrameCase{"FiveEighthsIsFrame63", 0.625, 63},
                                         FrameCase{"JustBelowMaximum", 0.996, 100}, FrameCase{"Maximum", 1.0, 100}),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(FilmStripKnob, WithoutAStripDrawsAnAccentDisc) {
  FilmStripLookAndFeel lookAndFeel;
  juce::Slider knob;
  makeRotary(knob, lookAndFeel, 64);
  const auto image = knob.createComponentSnapshot(knob.getLocalBounds(), true, 1.0f);
  // With no strip set, the centre shows the accent colour, while the corner at (1, 1) stays
  // transparent.
  EXPECT_EQ(image.getPixelAt(32, 32), EditorPalette::accent);
  EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0);
  knob.setLookAndFeel(nullptr);
}

TEST(FilmStripKnob, AStripShorterThanItsFrameCountDrawsNothing) {
  FilmStripLookAndFeel lookAndFeel;
  // A single 8 x 50 frame is too little strip to draw from. The transparent centre shows nothing
  // is painted at all, not even the accent disc.
  lookAndFeel.setFilmStrip(numberedStrip(1, 8, 50, true));
  juce::Slider knob;
  makeRotary(knob, lookAndFeel, 64);
  const auto image = knob.createComponentSnapshot(knob.getLocalBounds(), true, 1.0f);
  EXPECT_EQ(image.getPixelAt(32, 32).getAlpha(), 0);
  knob.setLookAndFeel(nullptr);
}

struct ToggleCase {
  const char* name;
  bool vertical;
  bool on;
  bool down;
  int frame;
};

void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class ImageToggleFrames : public testing::TestWithParam<ToggleCase> {};

TEST_P(ImageToggleFrames, ShowTheFrameOfTheState) {
  const auto& c = GetParam();
  ImageToggleButton toggle;
  // Stacked cases use 30 x 20 frames, giving a 30 x 40 image taller than wide. Side-by-side cases
  // use 20 x 30 frames, giving a 40 x 30 image wider than tall. This matches the orientation rule
  // pinned in ReadsTheShippedStripsSideBySide.
  toggle.setStripImage(numberedStrip(2, c.vertical ? 30 : 20, c.vertical ? 20 : 30, c.vertical));
  toggle.setSize(40, 40);
  toggle.setToggleState(c.on, juce::dontSendNotification);
  // In these cases a pressed button shows frame 1 whatever its toggle state.
  toggle.setState(c.down ? juce::Button::buttonDown : juce::Button::buttonNormal);
  EXPECT_EQ(frameShownAtCentre(toggle), c.frame);
}

INSTANTIATE_TEST_SUITE_P(States, ImageToggleFrames,
                         testing::Values(ToggleCase{"SideBySideOff", false, false, false, 0},
                                         ToggleCase{"SideBySideOn", false, true, false, 1},
                                         ToggleCase{"SideBySideOffPressed", false, false, true, 1},
                                         ToggleCase{"SideBySideOnPressed", false, true, true, 1},
                                         ToggleCase{"StackedOff", true, false, false, 0},
                                         ToggleCase{"StackedOn", true, true, false, 1},
                                         ToggleCase{"StackedOffPressed", true, false, true, 1}),
                         [](const testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

TEST(ImageToggle, ReadsTheShippedStripsSideBySide) {
  // 132 x 71 and 166 x 85: two frames of 66 x 71 and 83 x 85; a 71 x 132
  // image would be two frames of 71 x 66 stacked.
  EXPECT_EQ(ImageToggleButton::frameSourceArea(juce::Image(juce::Image::ARGB, 132, 71, true), 2, 1),
            juce::Rectangle<int>(66, 0, 66, 71));
  EXPECT_EQ(ImageToggleButton::frameSourceArea(juce::Image(juce::Image::ARGB, 166, 85, true), 2, 0),
            juce::Rectangle<int>(0, 0, 83, 85));
  // The last argument picks the frame: frame 1 of two stacked 66-pixel frames starts at y = 66.
  EXPECT_EQ(ImageToggleButton::frameSourceArea(juce::Image(juce::Image::ARGB, 71, 132, true), 2, 1),
            juce::Rectangle<int>(0, 66, 71, 66));
}

TEST(ImageToggle, WithoutAStripPaintsAsAnOrdinaryToggleButton) {
  ImageToggleButton withoutStrip;
  juce::ToggleButton ordinary;

  // The cast gives the initializer list one pointer type, since ImageToggleButton converts to
  // juce::ToggleButton.
  for (auto* button : {static_cast<juce::ToggleButton*>(&withoutStrip), &ordinary}) {
    button->setSize(40, 24);
    button->setToggleState(true, juce::dontSendNotification);
  }

  const auto a = withoutStrip.createComponentSnapshot(withoutStrip.getLocalBounds(), true, 1.0f);
  const auto b = ordinary.createComponentSnapshot(ordinary.getLocalBounds(), true, 1.0f);
  // ASSERT stops at the first differing pixel and prints its coordinates rather than flooding the
  // log.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(a.getPixelAt(x, y), b.getPixelAt(x, y)) << x << ", " << y;
}

// The outline knob, 100 pixels square: centre (50, 50), track radius 43.
class OutlineKnob : public testing::Test {
 protected:
  void SetUp() override { makeRotary(knob, lookAndFeel, 100); }
  void TearDown() override { knob.setLookAndFeel(nullptr); }

  juce::Image drawnAt(double position) {
    knob.setValue(position, juce::dontSendNotification);
    return knob.createComponentSnapshot(knob.getLocalBounds(), true, 1.0f);
  }

  // The point at a radius and a clockwise angle from twelve o'clock.
  static juce::Point<int> point(float radius, float angle) {
    // For example, point(43, 2 pi) is (50 + 43 sin 2pi, 50 - 43 cos 2pi), which is (50, 7), the
    // top of the track.
    return {juce::roundToInt(50.0f + radius * std::sin(angle)), juce::roundToInt(50.0f - radius * std::cos(angle))};
  }

  static juce::Colour at(const juce::Image& image, float radius, float angle) {
    return image.getPixelAt(point(radius, angle).x, point(radius, angle).y);
  }

  OutlineKnobLookAndFeel lookAndFeel;
  juce::Slider knob;
};

TEST_F(OutlineKnob, ValueArcCoversTheTrackUpToThePosition) {
  const auto track = OutlineKnobLookAndFeel::trackColour;
  const float r = 43.0f;
  // Every sample lies inside the 1.25 pi to 2.75 pi sweep and away from 2 pi. So at position 0.5
  // none falls on the arc's end, and the first three read accent while the rest read track.
  const float angles[] = {1.32f * pi, 1.7f * pi, 1.95f * pi, 2.05f * pi, 2.3f * pi, 2.68f * pi};

  const struct {
    double position;
    float valueAngle;
  } cases[] = {{0.0, 1.25f * pi}, {0.5, 2.0f * pi}, {1.0, 2.75f * pi}};

  for (const auto& c : cases) {
    const auto image = drawnAt(c.position);

    for (const auto angle : angles) {
      // At position 0 the value angle is the sweep's start, so every sample expects the track
      // colour. At position 1 every sample expects the accent colour.
      const auto expected = angle < c.valueAngle ? EditorPalette::accent : track;
      EXPECT_TRUE(opaqueColourNear(image, point(r, angle), expected))
          << "position " << c.position << ", angle " << angle / pi
          << " pi: " << at(image, r, angle).toDisplayString(true);
    }

    // The gap at the bottom has no track.
    EXPECT_LT(at(image, r, pi).getAlpha(), 40);
  }
}

TEST_F(OutlineKnob, PointerPointsAtTheValueOverADarkDisc) {
  const struct {
    double position;
    float angle;
  } cases[] = {{0.0, 1.25f * pi}, {0.5, 2.0f * pi}, {1.0, 2.75f * pi}};

  for (const auto& c : cases) {
    const auto image = drawnAt(c.position);
    // The pointer is sampled at radius 17, inside the track.
    EXPECT_TRUE(opaqueColourNear(image, point(17.0f, c.angle), EditorPalette::accent)) << c.position;
    // A quarter turn away lies only the translucent black disc.
    const auto disc = at(image, 17.0f, c.angle + 0.5f * pi);
    // Alpha is compared within 1 to allow for rounding in compositing.
    EXPECT_NEAR(disc.getAlpha(), 0x94, 1) << c.position;
    EXPECT_EQ(disc.getRed(), 0) << c.position;
  }

  // The ring at 0.64 r, half-way between two pointer positions.
  const auto ring = drawnAt(0.0);
  // Radius 0.64 x 43 is about 27.5, so the sample is near (50, 22). At position 0 the pointer aims
  // at 1.25 pi, so nothing but the ring is drawn there. The wider tolerance of 40 allows for the
  // thin ring's anti-aliasing.
  EXPECT_TRUE(opaqueColourNear(ring, point(0.64f * 43.0f, 2.0f * pi), OutlineKnobLookAndFeel::trackColour, 40));
}

}  // namespace
