// The About panel as a person sees it: the real editor in a window on the
// display, the info button clicked through the window, and the screen read back
// inside the panel. Every colour is worked out here from the editor's own
// pixels before the panel opened: dimmed, then the panel's fill, then the
// artwork at the fill's alpha, because the artwork is drawn while the fill's
// colour is still the current one.
#include "editor/about_overlay.h"
#include "editor/plugin_editor.h"
#include "plugin/plugin_processor.h"
#include "tests/support/gui_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One colour over another, at an alpha from 0 to 1, channel by channel.
struct Rgb {
  double red, green, blue;
};

Rgb over(Rgb below, Rgb above, double alpha) {
  return {below.red * (1.0 - alpha) + above.red * alpha, below.green * (1.0 - alpha) + above.green * alpha,
          below.blue * (1.0 - alpha) + above.blue * alpha};
}

Rgb rgbOf(juce::Colour c) { return {double(c.getRed()), double(c.getGreen()), double(c.getBlue())}; }

double alphaOf(juce::uint32 argb) { return static_cast<double>(argb >> 24) / 255.0; }

double distance(Rgb expected, juce::Colour seen) {
  return juce::jmax(std::abs(expected.red - seen.getRed()), std::abs(expected.green - seen.getGreen()),
                    std::abs(expected.blue - seen.getBlue()));
}

juce::String describe(Rgb c) {
  return "(" + juce::String(c.red, 1) + ", " + juce::String(c.green, 1) + ", " + juce::String(c.blue, 1) + ")";
}

// The panel at the design size, (176, 282)-(811, 640): the artwork's own size,
// so it is drawn pixel for pixel.
const juce::Rectangle<int> panel(176, 282, 635, 358);

// Where the panel shows only fill and artwork: not the credits lines (from y
// 317, eight lines of 18), the version or the close mark, with a margin for
// glyphs that reach past their boxes.
bool clearOfText(juce::Point<int> p) {
  const juce::Rectangle<int> text[] = {{200, 311, 590, 156}, {738, 594, 73, 46}, {764, 285, 47, 44}};
  for (const auto& area : text)
    if (area.contains(p)) return false;
  return true;
}

class AboutOverlayInEditor : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    processor = std::make_unique<QuillforgeAudioProcessor>();
    editor = std::make_unique<QuillforgeAudioProcessorEditor>(*processor);
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor->setVisible(true);
    editor->toFront(false);
  }

  void TearDown() override {
    editor.reset();
    processor.reset();
  }

  // Waits until the window on the screen shows what the editor paints.
  bool waitUntilEditorIsOnScreen() {
    const auto painted = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const juce::Point<int> probes[] = {{5, 5}, {500, 400}, {300, 600}, {900, 700}};
    return guitest::pumpUntil(
        [&] {
          for (auto p : probes)
            if (guitest::channelDistance(guitest::screenPixel(p), painted.getPixelAt(p.x, p.y)) > 2) return false;
          return true;
        },
        5000);
  }

  AboutOverlay* overlay() const {
    for (auto* child : editor->getChildren())
      if (auto* about = dynamic_cast<AboutOverlay*>(child)) return about;
    return nullptr;
  }

  std::unique_ptr<QuillforgeAudioProcessor> processor;
  std::unique_ptr<QuillforgeAudioProcessorEditor> editor;
};

TEST_F(AboutOverlayInEditor, ArtworkShowsAtThePanelFillsAlpha) {
  ASSERT_EQ(editor->getWidth(), 1000);
  ASSERT_EQ(editor->getHeight(), 800);
  ASSERT_TRUE(waitUntilEditorIsOnScreen());
  const auto beneath = guitest::grabScreen({0, 0, 1000, 800});

  // The info button's centre, at (144, 150) 32 x 32 on the design canvas.
  guitest::click(*editor, {160, 166});
  auto* about = overlay();
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(about->isVisible());

  const double dimming = alphaOf(AboutOverlay::dimmingArgb);
  const double fill = alphaOf(AboutOverlay::panelArgb);
  const Rgb black{0.0, 0.0, 0.0};
  const auto dimmedCorner = over(rgbOf(beneath.getPixelAt(2, 2)), black, dimming);
  ASSERT_TRUE(guitest::pumpUntil([&] { return distance(dimmedCorner, guitest::screenPixel({2, 2})) <= 2.0; }, 3000));
  guitest::pumpMessages(100);
  const auto shown = guitest::grabScreen({0, 0, 1000, 800});

  const auto artwork = juce::ImageFileFormat::loadFrom(juce::File(HOLLOWMERE_SOURCE_DIR "/resources/images/about.png"));
  ASSERT_EQ(artwork.getBounds(), panel.withZeroOrigin());

  int checked = 0;
  int wrong = 0;
  double worst = 0.0;
  juce::String worstText;
  for (int y = panel.getY(); y < panel.getBottom(); y += 3)
    for (int x = panel.getX(); x < panel.getRight(); x += 3) {
      if (!clearOfText({x, y})) continue;
      const auto art = artwork.getPixelAt(x - panel.getX(), y - panel.getY());
      const auto underPanel = over(over(rgbOf(beneath.getPixelAt(x, y)), black, dimming), black, fill);
      const auto expected = over(underPanel, rgbOf(art), art.getFloatAlpha() * fill);
      const double d = distance(expected, shown.getPixelAt(x, y));
      ++checked;
      // JUCE blends in 8-bit steps that truncate: three layers lose up to
      // about three levels.
      if (d > 4.0) ++wrong;
      if (d > worst) {
        worst = d;
        worstText = "at (" + juce::String(x) + ", " + juce::String(y) + ") expected " + describe(expected) + ", seen " +
                    shown.getPixelAt(x, y).toDisplayString(false);
      }
    }

  ASSERT_GT(checked, 10000);
  EXPECT_EQ(wrong, 0) << wrong << " of " << checked << " pixels differ by more than 4; the worst " << worstText;
}

}  // namespace
