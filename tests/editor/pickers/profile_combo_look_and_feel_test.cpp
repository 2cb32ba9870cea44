#include "editor/profile_combo_look_and_feel.h"
#include "popup_menu_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

namespace {
const juce::Colour listBackground(0xffffffffu);
const juce::Colour listText(0xff000000u);
const juce::Colour listHighlight(0xff0078d7u);
const juce::Colour listHighlightedText(0xffffffffu);

TEST(ProfileComboLookAndFeel, PopupFontIsThePlainDefaultFontThirteenHigh) {
  ProfileComboLookAndFeel lookAndFeel;
  const auto font = lookAndFeel.getPopupMenuFont();

  EXPECT_FLOAT_EQ(font.getHeight(), 13.0f);
  EXPECT_EQ(font.getStyleFlags(), juce::Font::plain);
  EXPECT_EQ(font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST(ProfileComboLookAndFeel, BoxLabelFontIsOnePixelHigh) {
  ProfileComboLookAndFeel lookAndFeel;
  juce::ComboBox box;
  const auto font = lookAndFeel.getComboBoxFont(box);

  EXPECT_FLOAT_EQ(font.getHeight(), 1.0f);
  EXPECT_EQ(font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST(ProfileComboLookAndFeel, ListDoesNotScaleWithTheEditor) {
  ProfileComboLookAndFeel lookAndFeel;
  EXPECT_FALSE(lookAndFeel.shouldPopupMenuScaleWithTargetComponent(juce::PopupMenu::Options()));
}

TEST(ProfileComboLookAndFeel, BoxItselfDrawsNothing) {
  ProfileComboLookAndFeel lookAndFeel;
  juce::ComboBox box;
  const juce::Colour sentinel(0xff123456u);
  juce::Image image(juce::Image::ARGB, 136, 70, false);
  image.clear(image.getBounds(), sentinel);

  {
    juce::Graphics g(image);
    lookAndFeel.drawComboBox(g, 136, 70, true, 100, 0, 36, 70, box);
    lookAndFeel.drawComboBox(g, 136, 70, false, 100, 0, 36, 70, box);
  }

  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) ASSERT_EQ(image.getPixelAt(x, y), sentinel) << x << ", " << y;
}

TEST(ProfileComboLookAndFeel, ListColoursAreOnTheLookAndFeel) {
  ProfileComboLookAndFeel lookAndFeel;

  EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::backgroundColourId), listBackground);
  EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::textColourId), listText);
  EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId), listHighlight);
  EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::highlightedTextColourId), listHighlightedText);
}

struct ItemSizeCase {
  const char* name;
  const char* text;
  bool isSeparator;
  int standardHeight;
};

void PrintTo(const ItemSizeCase& c, std::ostream* os) { *os << c.name; }

// The standard computation, written out: the 13-pixel menu font, reduced to the
// standard height / 1.3 when that is smaller; the height is the standard height
// if positive, else the font height x 1.3 rounded; the width is the text width
// rounded up plus twice that height. A separator is 50 wide.
int standardIdealWidth(const ItemSizeCase& c) {
  if (c.isSeparator) return 50;

  float fontHeight = 13.0f;
  if (c.standardHeight > 0 && fontHeight > static_cast<float>(c.standardHeight) / 1.3f)
    fontHeight = static_cast<float>(c.standardHeight) / 1.3f;

  const int height = c.standardHeight > 0 ? c.standardHeight : static_cast<int>(std::lround(fontHeight * 1.3f));
  const auto textWidth = juce::Font(fontHeight).getStringWidthFloat(c.text);
  return static_cast<int>(std::ceil(textWidth)) + 2 * height;
}

class ProfileComboItemSizeTest : public testing::TestWithParam<ItemSizeCase> {};

TEST_P(ProfileComboItemSizeTest, WidthAtLeast96AndFixedHeight) {
  const auto& c = GetParam();
  ProfileComboLookAndFeel lookAndFeel;
  int width = -1;
  int height = -1;

  lookAndFeel.getIdealPopupMenuItemSize(c.text, c.isSeparator, c.standardHeight, width, height);

  EXPECT_EQ(height, c.isSeparator ? 4 : 18);
  EXPECT_EQ(width, juce::jmax(96, standardIdealWidth(c)));
  EXPECT_GE(width, 96);
}

const ItemSizeCase itemSizeCases[] = {
    {"ShortNameNoStandardHeight", "Rust", false, 0},
    {"LongNameNoStandardHeight", "An unusually long amplifier profile name", false, 0},
    // A combo box asks for items as high as its label: 70 at the design size.
    {"ShortNameBoxHeight", "Rust", false, 70},
    {"LongNameBoxHeight", "An unusually long amplifier profile name", false, 70},
    // A standard height below 13 x 1.3 shrinks the font the width is measured in.
    {"LongNameSmallStandardHeight", "An unusually long amplifier profile name", false, 10},
    {"EmptyText", "", false, 0},
    {"Separator", "", true, 0},
    {"SeparatorBoxHeight", "", true, 70},
};

INSTANTIATE_TEST_SUITE_P(Items, ProfileComboItemSizeTest, testing::ValuesIn(itemSizeCases),
                         [](const testing::TestParamInfo<ItemSizeCase>& info) { return std::string(info.param.name); });

// A combo box with the profile look-and-feel in a grey window, inside a holder
// that may scale it as an editor scaled by a transform would be.
class ListWindow {
 public:
  explicit ListWindow(float scale) : window({0, 0, 640, 760}, juce::Colour(0xff808080u)) {
    holder.setBounds(0, 0, 320, 200);
    holder.setTransform(juce::AffineTransform::scale(scale));
    box.setLookAndFeel(&lookAndFeel);
    for (int i = 0; i < 20; ++i) box.addItem("Profile " + juce::String(i + 1), i + 1);
    box.setSelectedId(3, juce::dontSendNotification);
    box.setBounds(100, 20, 136, 70);
    holder.addAndMakeVisible(box);
    window.addAndMakeVisible(holder);
    window.setWantsKeyboardFocus(true);
    window.show();
    window.grabKeyboardFocus();
    guitest::pumpUntil([] { return juce::Process::isForegroundProcess(); }, 2000);
  }

  ~ListWindow() {
    popupprobe::dismissMenus(window);
    box.setLookAndFeel(nullptr);
  }

  // Opens the list with a click on the box; the menu window, or null.
  juce::Component* openList() {
    guitest::click(box, box.getLocalBounds().getCentre());
    return popupprobe::waitForMenuWindow(window);
  }

  // Puts the real pointer over one item and waits until it is highlighted.
  bool hover(juce::Component& menu, int item, juce::Point<int>& probe) {
    const auto itemBounds = menu.getChildComponent(item)->getScreenBounds();
    probe = {itemBounds.getRight() - 6, itemBounds.getCentreY()};
    guitest::warpPointer(itemBounds.getCentre());
    return guitest::pumpUntil([&] { return guitest::channelDistance(guitest::screenPixel(probe), listHighlight) <= 2; },
                              3000);
  }

  ProfileComboLookAndFeel lookAndFeel;
  guitest::TestWindow window;
  juce::Component holder;
  juce::ComboBox box;
};

class ProfileListWindowTest : public testing::TestWithParam<float> {
 protected:
  void SetUp() override { SKIP_WITHOUT_DISPLAY(); }
};

// Read from the screen: white list, black text, blue highlight with white text,
// items 18 pixels apart at the editor's design size and when it is scaled by 2.
TEST_P(ProfileListWindowTest, ShownListColoursAndItemPitch) {
  ListWindow fixture(GetParam());
  auto* menu = fixture.openList();
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->getNumChildComponents(), 20);

  for (int i = 0; i < 20; ++i) EXPECT_EQ(menu->getChildComponent(i)->getScreenBounds().getHeight(), 18) << "item " << i;

  juce::Point<int> probe;
  ASSERT_TRUE(fixture.hover(*menu, 7, probe));

  const auto menuArea = menu->getScreenBounds();
  const auto screen = guitest::grabScreen(menuArea);
  const int column = probe.x - menuArea.getX();
  const auto band = popupprobe::findBand(screen, column, listHighlight);
  const auto item7 = menu->getChildComponent(7)->getScreenBounds().translated(-menuArea.getX(), -menuArea.getY());

  // The highlight fills the item less a one-pixel margin.
  EXPECT_EQ(band.first, item7.getY() + 1);
  EXPECT_EQ(band.second, 16);

  // Highlighted text is white, other items are black on white.
  int brightestInBand = 0;
  for (int x = item7.getX() + 2; x < item7.getRight() - 2; ++x)
    for (int y = band.first; y < band.first + band.second; ++y)
      brightestInBand = juce::jmax(
          brightestInBand, static_cast<int>(screen.getPixelAt(x, y).getBlue()) + screen.getPixelAt(x, y).getRed());
  EXPECT_GE(brightestInBand, 2 * 240);

  const auto item12 = menu->getChildComponent(12)->getScreenBounds().translated(-menuArea.getX(), -menuArea.getY());
  EXPECT_LE(guitest::channelDistance(screen.getPixelAt(column, item12.getCentreY()), listBackground), 2);
  int darkest = 255 * 3;
  for (int x = item12.getX() + 2; x < item12.getRight() - 2; ++x)
    for (int y = item12.getY() + 1; y < item12.getBottom() - 1; ++y) {
      const auto c = screen.getPixelAt(x, y);
      darkest = juce::jmin(darkest, c.getRed() + c.getGreen() + c.getBlue());
    }
  EXPECT_LE(darkest, 3 * 40);

  // The next item's highlight is one item pitch further down.
  juce::Point<int> nextProbe;
  ASSERT_TRUE(fixture.hover(*menu, 8, nextProbe));
  const auto nextBand = popupprobe::findBand(guitest::grabScreen(menuArea), column, listHighlight);
  EXPECT_EQ(nextBand.first - band.first, 18);
}

INSTANTIATE_TEST_SUITE_P(EditorScales, ProfileListWindowTest, testing::Values(1.0f, 2.0f),
                         [](const testing::TestParamInfo<float>& info) {
                           return info.param == 1.0f ? std::string("DesignSize") : std::string("ScaledByTwo");
                         });
}  // namespace
