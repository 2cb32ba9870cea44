/*
 * Drives an AboutOverlay inside a white on-screen test window and checks what it paints and what
 * clicks on it do, along with its pure helpers. OverlayWindow gives the overlay its content and
 * replaces its URL opener with one that records addresses in opened. It then sizes the overlay to
 * the window and shows both; waitUntilPainted has to succeed before any screen grab. Expected
 * colours are built with over, which composites the overlay's dimming and panel ARGB constants
 * onto the known window colour, and brightestIn picks text colour out of anti-aliased glyphs.
 * Click cases form a parameter table; the remaining tests cover font scaling, geometry rounding,
 * the link-line rule and the credits text.
 */
#include "editor/about_overlay.h"
#include "editor/asset_lookup.h"
#include "tests/support/gui_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace {
// Expected addresses, compared as exact strings against what the recording opener stored from
// url.toString(true).
constexpr const char* licence = "https://www.gnu.org/licenses/gpl-3.0.html";
constexpr const char* framework = "https://www.juce.com/";

// Opaque window background that every expected colour is composited onto.
const juce::Colour windowWhite(0xffffffffu);
const juce::Colour accent(0xffaad0ffu);
// Used only through over, which takes its top byte as alpha, so the expected text colour depends
// on whatever panel colour lies beneath it.
const juce::Colour creditsText(0xb4fff5ecu);

// What an ARGB colour painted over an opaque colour gives, channel by channel.
juce::Colour over(juce::Colour below, juce::uint32 argb) {
  // Alpha comes from the top byte, scaled to 0..1; for example, a top byte of 0x80 gives 128 /
  // 255.
  const double alpha = static_cast<double>((argb >> 24) & 0xffu) / 255.0;
  const auto mix = [alpha](int lower, juce::uint32 upper) {
    // Blends one channel. With lower 255, upper 0 and alpha 128/255, this gives 255 - 128 = 127.
    // lround sends halves away from zero, and the result stays within 0..255 because it lies
    // between two byte values.
    return static_cast<juce::uint8>(std::lround(lower * (1.0 - alpha) + static_cast<double>(upper) * alpha));
  };

  // The result is opaque, and the alpha of below is ignored, so the calls can be chained to stack
  // several layers.
  return juce::Colour(mix(below.getRed(), (argb >> 16) & 0xffu), mix(below.getGreen(), (argb >> 8) & 0xffu),
                      mix(below.getBlue(), argb & 0xffu));
}

// The brightest pixel of an image region: fully covered glyph pixels show the
// text colour itself.
juce::Colour brightestIn(const juce::Image& image, juce::Rectangle<int> area) {
  // If the area is empty the loops never run, and the pixel at the area's origin is returned.
  juce::Colour best = image.getPixelAt(area.getX(), area.getY());
  // Starting below any real sum makes the first pixel scanned always replace the start value; on
  // ties the strict comparison keeps the earliest pixel in row order.
  int bestSum = -1;

  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x) {
      const auto c = image.getPixelAt(x, y);
      const int sum = c.getRed() + c.getGreen() + c.getBlue();

      if (sum > bestSum) {
        best = c;
        bestSum = sum;
      }
    }

  return best;
}

// An About overlay filling a white window at the screen's top-left corner, with
// every page it would open recorded instead of opened.
class OverlayWindow {
 public:
  // addChildComponent adds the overlay hidden; it is made visible only after the window is shown,
  // so it counts as showing only once both steps are done.
  OverlayWindow(int width, int height, juce::Image image, juce::Typeface::Ptr typeface)
      : window({0, 0, width, height}, windowWhite) {
    overlay.setContent(std::move(image), std::move(typeface));
    // No page is opened: each URL the overlay hands over is appended as a string, so tests can
    // compare the full list. Capturing this ties the opener to this object's lifetime.
    overlay.setUrlOpener([this](const juce::URL& url) { opened.push_back(url.toString(true).toStdString()); });
    overlay.setBounds(0, 0, width, height);
    window.addChildComponent(overlay);
    window.show();
    overlay.setVisible(true);
  }

  // Waits until the dimming shows at the window's corner.
  bool waitUntilPainted() {
    // The corner at (2, 2) lies outside the panel at every tested size, so only the dimming covers
    // the white there.
    const auto dimmed = over(windowWhite, AboutOverlay::dimmingArgb);
    return guitest::pumpUntil(
        [&] {
          // A channel distance of up to 2 allows for rounding in the screen's compositing.
          return guitest::channelDistance(guitest::screenPixel({2, 2}), dimmed) <= 2;
        },
        3000);
  }

  guitest::TestWindow window;
  AboutOverlay overlay;
  std::vector<std::string> opened;
};

class AboutOverlayWindowTest : public testing::Test {
 protected:
  // Every test of this fixture needs a real screen to grab from, so it is skipped where there is
  // none.
  void SetUp() override { SKIP_WITHOUT_DISPLAY(); }
};

struct ClickCase {
  const char* name;
  int width;
  int height;
  int x;
  int y;
  const char* expectedUrl;  // nullptr: nothing is opened
};

// Edges are in overlay pixels. At 1000 x 800 the close box spans 771..800 x
// 292..321, the first link 206..492 x 389..406, the second 206..492 x 407..424.
// At 750 x 600 (scale 0.75, halves away from zero) the first link starts at
// x 155 (154.5) and y 292 (291.75), 215 wide and 14 high; the close box starts at
// (578, 219) and is 23 wide.
const ClickCase clickCases[] = {
    {"LicenceTopLeftCorner", 1000, 800, 206, 389, licence},
    {"LicenceBottomRightCorner", 1000, 800, 492, 406, licence},
    {"LicenceMiddle", 1000, 800, 300, 395, licence},
    {"LeftOfLicence", 1000, 800, 205, 395, nullptr},
    {"RightOfLicence", 1000, 800, 493, 395, nullptr},
    {"AboveLicence", 1000, 800, 300, 388, nullptr},
    {"RightOfTextOnLicenceLine", 1000, 800, 500, 395, nullptr},
    {"FrameworkTopLeftCorner", 1000, 800, 206, 407, framework},
    {"FrameworkBottomRightCorner", 1000, 800, 492, 424, framework},
    {"FrameworkMiddle", 1000, 800, 300, 410, framework},
    {"BelowFramework", 1000, 800, 300, 425, nullptr},
    {"RightOfFramework", 1000, 800, 493, 424, nullptr},
    {"CloseBoxTopLeft", 1000, 800, 771, 292, nullptr},
    {"CloseBoxBottomRight", 1000, 800, 800, 321, nullptr},
    {"RightOfCloseBox", 1000, 800, 801, 300, nullptr},
    {"FarFromEverything", 1000, 800, 10, 10, nullptr},
    {"Wide_LicenceTopLeftCorner", 1500, 800, 456, 389, licence},
    {"Wide_LeftOfLicence", 1500, 800, 455, 395, nullptr},
    {"Wide_FrameworkBottomRightCorner", 1500, 800, 742, 424, framework},
    {"Wide_UnshiftedLicencePoint", 1500, 800, 300, 395, nullptr},
    {"Wide_CloseBox", 1500, 800, 1021, 292, nullptr},
    {"Tall_LicenceTopLeftCorner", 1000, 1000, 206, 489, licence},
    {"Tall_AboveLicence", 1000, 1000, 300, 488, nullptr},
    {"Tall_FrameworkBottomRightCorner", 1000, 1000, 492, 524, framework},
    {"Tall_UnshiftedLicencePoint", 1000, 1000, 300, 395, nullptr},
    {"Tall_CloseBox", 1000, 1000, 800, 421, nullptr},
    {"Scaled_LicenceTopLeftRoundedAway", 750, 600, 155, 292, licence},
    {"Scaled_LeftOfLicence", 750, 600, 154, 300, nullptr},
    {"Scaled_LicenceRightmostColumn", 750, 600, 369, 300, licence},
    {"Scaled_RightOfLicence", 750, 600, 370, 300, nullptr},
    {"Scaled_Framework", 750, 600, 200, 310, framework},
    {"Scaled_CloseBoxTopLeft", 750, 600, 578, 219, nullptr},
    {"Scaled_RightOfCloseBox", 750, 600, 601, 230, nullptr},
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class AboutOverlayClickTest : public AboutOverlayWindowTest, public testing::WithParamInterface<ClickCase> {};

// Wider or taller windows keep scale 1 and centre the design. At 1500 x 800 the offset is (1500 -
// 1000) / 2 = 250, so the licence link starts at x 206 + 250 = 456. At 1000 x 1000 the offset is
// 100 in y, so it starts at y 389 + 100 = 489.
TEST_P(AboutOverlayClickTest, ClickOpensTheExpectedPageAndHides) {
  const auto& c = GetParam();
  OverlayWindow fixture(c.width, c.height, loadImageResource("about.png"), loadTypefaceResource("Roboto-Regular.ttf"));
  ASSERT_TRUE(fixture.overlay.isShowing());

  // The click is handed to the overlay directly, in overlay coordinates.
  guitest::click(fixture.overlay, {c.x, c.y});

  // Every click hides the overlay, including clicks on the close box and far from everything.
  EXPECT_FALSE(fixture.overlay.isVisible());

  if (c.expectedUrl == nullptr)
    EXPECT_TRUE(fixture.opened.empty()) << fixture.opened.front();
  else
    EXPECT_EQ(fixture.opened, std::vector<std::string>{c.expectedUrl});
}

// Case names become the test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Points, AboutOverlayClickTest, testing::ValuesIn(clickCases),
                         [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

// Needs no artwork: an empty image is passed as content.
TEST_F(AboutOverlayWindowTest, DimmingAndPlainPanelWithoutArtwork) {
  OverlayWindow fixture(1000, 800, {}, loadTypefaceResource("Roboto-Regular.ttf"));
  ASSERT_TRUE(fixture.waitUntilPainted());

  const auto screen = guitest::grabScreen({0, 0, 1000, 800});
  const auto dimmed = over(windowWhite, AboutOverlay::dimmingArgb);
  // Without artwork the panel colour is laid on twice.
  const auto plainPanel = over(over(dimmed, AboutOverlay::panelArgb), AboutOverlay::panelArgb);

  // The panel spans (176, 282) up to but not including (811, 640), so x 175, x 811, y 281 and y
  // 640 lie just outside it, on the dimming.
  for (auto p : {juce::Point<int>(10, 10), juce::Point<int>(990, 790), juce::Point<int>(175, 400),
                 juce::Point<int>(811, 400), juce::Point<int>(400, 281), juce::Point<int>(400, 640)})
    EXPECT_LE(guitest::channelDistance(screen.getPixelAt(p.x, p.y), dimmed), 2) << p.toString();

  // Corners of the panel (176, 282)-(811, 640) and a point clear of any text.
  for (auto p : {juce::Point<int>(176, 282), juce::Point<int>(810, 639), juce::Point<int>(190, 600)})
    EXPECT_LE(guitest::channelDistance(screen.getPixelAt(p.x, p.y), plainPanel), 2) << p.toString();
}

TEST_F(AboutOverlayWindowTest, ArtworkIsStretchedOverThePanel) {
  // Left half red, right half blue: stretched to the panel, the halves meet in
  // the panel's middle.
  juce::Image artwork(juce::Image::ARGB, 4, 2, true);
  // Columns 0 and 1 are red and columns 2 and 3 are blue, so the colour change falls exactly
  // halfway across.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) artwork.setPixelAt(x, y, x < 2 ? juce::Colour(0xffff0000u) : juce::Colour(0xff0000ffu));

  OverlayWindow fixture(1000, 800, artwork, loadTypefaceResource("Roboto-Regular.ttf"));
  ASSERT_TRUE(fixture.waitUntilPainted());

  const auto screen = guitest::grabScreen({0, 0, 1000, 800});
  // The artwork is drawn at the alpha of the panel's fill, over that fill.
  const auto panel = over(over(windowWhite, AboutOverlay::dimmingArgb), AboutOverlay::panelArgb);
  // Only the top byte of the panel colour is kept. Combined with pure red or blue, it yields the
  // artwork colour at the panel's alpha, ready for over.
  const auto panelAlpha = AboutOverlay::panelArgb & 0xff000000u;
  const auto red = over(panel, panelAlpha | 0x00ff0000u);
  const auto blue = over(panel, panelAlpha | 0x000000ffu);
  // x 186 lies just inside the panel's left edge at 176, in the red half; x 800 lies near its
  // right edge, in the blue half.
  EXPECT_LE(guitest::channelDistance(screen.getPixelAt(186, 600), red), 2)
      << screen.getPixelAt(186, 600).toDisplayString(true) << " instead of " << red.toDisplayString(true);
  EXPECT_LE(guitest::channelDistance(screen.getPixelAt(800, 450), blue), 2)
      << screen.getPixelAt(800, 450).toDisplayString(true) << " instead of " << blue.toDisplayString(true);
  // x 175 is one pixel left of the panel, where neither the panel nor the artwork covers the
  // dimming.
  EXPECT_LE(guitest::channelDistance(screen.getPixelAt(175, 450), over(windowWhite, AboutOverlay::dimmingArgb)), 2);
}

TEST_F(AboutOverlayWindowTest, ScaledPanelEdgesRoundHalvesAwayFromZero) {
  // At 750 x 600 the panel is (132, 212) 476 x 269: its top 211.5 and height
  // 268.5 both round up.
  OverlayWindow fixture(750, 600, {}, loadTypefaceResource("Roboto-Regular.ttf"));
  ASSERT_TRUE(fixture.waitUntilPainted());

  const auto screen = guitest::grabScreen({0, 0, 750, 600});
  const auto dimmed = over(windowWhite, AboutOverlay::dimmingArgb);
  const auto plainPanel = over(over(dimmed, AboutOverlay::panelArgb), AboutOverlay::panelArgb);

  // Scale is 0.75. Left 176 * 0.75 = 132, width 635 * 0.75 = 476.25 -> 476, so the right edge is
  // 608 exclusive. Height 358 * 0.75 = 268.5 -> 269, so the bottom is 212 + 269 = 481 exclusive.
  // Each pair is the last pixel outside an edge and the first inside.
  const std::pair<juce::Point<int>, juce::Colour> expected[] = {
      {{300, 211}, dimmed}, {{300, 212}, plainPanel}, {{300, 480}, plainPanel}, {{300, 481}, dimmed},
      {{131, 470}, dimmed}, {{132, 470}, plainPanel}, {{607, 470}, plainPanel}, {{608, 470}, dimmed},
  };

  for (const auto& [p, colour] : expected)
    EXPECT_LE(guitest::channelDistance(screen.getPixelAt(p.x, p.y), colour), 2) << p.toString();
}

TEST_F(AboutOverlayWindowTest, CreditsLinesVersionAndCloseMarkColours) {
  OverlayWindow fixture(1000, 800, {}, loadTypefaceResource("Roboto-Regular.ttf"));
  ASSERT_TRUE(fixture.waitUntilPainted());
  // Gives the message loop more time before the grab, beyond the point where the corner dimming
  // appeared.
  guitest::pumpMessages(100);

  const auto screen = guitest::grabScreen({0, 0, 1000, 800});
  // (190, 600) is a panel point clear of text. It is sampled rather than computed, so the text
  // expectation follows the panel colour actually drawn.
  const auto background = screen.getPixelAt(190, 600);
  // Credit text is translucent, so a fully covered glyph pixel shows the text blended over this
  // background.
  const auto textOverPanel = over(background, creditsText.getARGB());

  // One 18-pixel band per credits line from y 317; lines 4 and 5 (from 0) are
  // the address lines, exactly the click rectangles of the two links.
  enum class Look { text, link, empty };
  const Look looks[] = {Look::text, Look::empty, Look::text,  Look::text,
                        Look::link, Look::link,  Look::empty, Look::text};

  for (int line = 0; line < 8; ++line) {
    const juce::Rectangle<int> band(206, 317 + 18 * line, 576, 18);
    const auto brightest = brightestIn(screen, band);

    switch (looks[line]) {
      case Look::empty:
        EXPECT_LE(guitest::channelDistance(brightest, background), 2) << "line " << line;
        break;
      case Look::text:
        // The looser tolerance of 12 allows for glyph rendering, which may never cover a pixel
        // completely.
        EXPECT_LE(guitest::channelDistance(brightest, textOverPanel), 12) << "line " << line;
        break;
      case Look::link:
        EXPECT_LE(guitest::channelDistance(brightest, accent), 12) << "line " << line;
        break;
    }
  }

  // The version sits in (746, 610)-(781, 620) in a taller font, the close mark
  // in (771, 292)-(801, 322).
  EXPECT_LE(guitest::channelDistance(brightestIn(screen, {740, 598, 60, 34}), accent), 12);
  // The close box at 1000 x 800 spans 771..800 in x and 292..321 in y, matching the click cases.
  EXPECT_LE(guitest::channelDistance(brightestIn(screen, {771, 292, 30, 30}), accent), 12);
}

TEST_F(AboutOverlayWindowTest, WithoutArtworkOrTypefaceItPaintsAndClicks) {
  // A null typeface and an empty image together check that both fallbacks paint and respond to
  // clicks.
  OverlayWindow fixture(1000, 800, {}, nullptr);
  ASSERT_TRUE(fixture.waitUntilPainted());
  guitest::pumpMessages(100);

  const auto screen = guitest::grabScreen({0, 0, 1000, 800});
  // The address lines are still written, in the default font.
  EXPECT_LE(guitest::channelDistance(brightestIn(screen, {206, 389, 576, 18}), accent), 12);

  // (300, 410) falls inside the second link's box at 1000 x 800, so only the framework address is
  // recorded.
  guitest::click(fixture.overlay, {300, 410});
  EXPECT_FALSE(fixture.overlay.isVisible());
  EXPECT_EQ(fixture.opened, std::vector<std::string>{framework});
}

TEST_F(AboutOverlayWindowTest, AnEmptyOpenerOpensNothingAndStillHides) {
  OverlayWindow fixture(1000, 800, {}, nullptr);
  // Replaces the recording opener with an empty one; no paint wait is needed because the click is
  // handed to the overlay directly.
  fixture.overlay.setUrlOpener(nullptr);

  // A point on the licence link: even with nothing to open, the click still hides the overlay.
  guitest::click(fixture.overlay, {300, 395});
  EXPECT_FALSE(fixture.overlay.isVisible());
}

// Runs without a window or display; only sizes and the font are checked.
TEST(AboutOverlayFont, ScaledFontFollowsTheOverlaysSize) {
  auto roboto = loadTypefaceResource("Roboto-Regular.ttf");
  ASSERT_NE(roboto, nullptr);

  AboutOverlay overlay;
  overlay.setContent({}, roboto);
  overlay.setSize(750, 600);

  const auto font = overlay.makeScaledFont(18.0f);
  // 750 x 600 gives scale min(0.75, 0.75) = 0.75, so 18 * 0.75 = 13.5.
  EXPECT_FLOAT_EQ(font.getHeight(), 13.5f);
  EXPECT_EQ(font.getTypefaceName(), roboto->getName());

  AboutOverlay plain;
  plain.setContent({}, nullptr);
  plain.setSize(1500, 1600);
  const auto defaultFont = plain.makeScaledFont(20.0f);
  // 1500 x 1600 gives scale min(1.5, 2) = 1.5, the smaller ratio, so 20 * 1.5 = 30; with no
  // typeface the default sans-serif font is used.
  EXPECT_FLOAT_EQ(defaultFont.getHeight(), 30.0f);
  EXPECT_EQ(defaultFont.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST(AboutOverlayGeometry, OddSpareSpaceLeavesTheSmallerBarOnTheLeft) {
  // 1101 x 800: scale 1, offset (1101 - 1000) / 2 = 50.
  AboutOverlay overlay;
  overlay.setSize(1101, 800);
  // Design rectangle 206..493 by 389..407 is 287 by 18 and is shifted right by the offset of 50,
  // leaving 51 spare pixels on the right.
  EXPECT_EQ(overlay.designToScreen(206.0f, 389.0f, 493.0f, 407.0f), juce::Rectangle<int>(256, 389, 287, 18));

  // Far below 1/36 of the design size everything shrinks towards the offset.
  overlay.setSize(20, 16);
  // 20 x 16 gives scale 0.02: 1000 * 0.02 = 20 and 800 * 0.02 = 16, so the whole design shrinks to
  // the window.
  EXPECT_EQ(overlay.designToScreen(0.0f, 0.0f, 1000.0f, 800.0f), juce::Rectangle<int>(0, 0, 20, 16));
}

struct LinkLineCase {
  const char* name;
  const char* line;
  bool isLink;
};

void PrintTo(const LinkLineCase& c, std::ostream* os) { *os << c.name; }

class AboutOverlayLinkLineTest : public testing::TestWithParam<LinkLineCase> {};

TEST_P(AboutOverlayLinkLineTest, AccentColourRule) {
  // The cases pin the rule: a line is a link if it starts with www, or contains http anywhere, in
  // any case, or contains an at sign.
  EXPECT_EQ(AboutOverlay::isLinkLine(GetParam().line), GetParam().isLink);
}

const LinkLineCase linkLineCases[] = {
    {"LeadingWww", "www.juce.com", true},
    {"LeadingWwwInCapitals", "WWW.JUCE.COM", true},
    {"WwwNotAtTheStart", "see www.juce.com", false},
    {"HttpAnywhere", "see https://example.org", true},
    {"HttpInCapitals", "HTTP", true},
    {"AtSign", "someone@example.org", true},
    {"TrademarkLine", "All trademarks belong to their owners.", false},
    {"Title", "HOLLOWMERE", false},
};

INSTANTIATE_TEST_SUITE_P(Lines, AboutOverlayLinkLineTest, testing::ValuesIn(linkLineCases),
                         [](const testing::TestParamInfo<LinkLineCase>& info) { return std::string(info.param.name); });

TEST(AboutOverlayCredits, TheEightLinesInOrder) {
  // fromLines splits at line breaks, so a final break yields a trailing empty entry.
  const auto lines = juce::StringArray::fromLines(AboutOverlay::creditsText);
  const juce::StringArray expected{"HOLLOWMERE",
                                   "",
                                   "Developed By the HOLLOWMERE authors",
                                   "Artwork By the HOLLOWMERE authors",
                                   "www.gnu.org/licenses/gpl-3.0.html",
                                   "www.juce.com",
                                   "",
                                   "All trademarks belong to their owners."};

  // Only the first eight lines are compared one by one; the loop below requires any further
  // entries to be empty.
  ASSERT_GE(lines.size(), expected.size());
  for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  // Each line ends with a line break, so nothing follows the eighth.
  for (int i = expected.size(); i < lines.size(); ++i) EXPECT_TRUE(lines[i].isEmpty());
}
}  // namespace
