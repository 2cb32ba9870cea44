/*
 * Draws a credits panel over the editor and hides it on any click. The geometry lives on a 1000 x
 * 800 design canvas that is scaled uniformly and centred in the component. getPlacement gives the
 * scale and the letterbox offsets, and designToScreen maps design rectangles through them. Both
 * paint and mouseDown use designToScreen, so hit areas match what is drawn. setContent supplies
 * the artwork and typeface, and a click on one of the two link rectangles hands a URL to the
 * replaceable urlOpener before the overlay hides.
 */
#include "editor/about_overlay.h"

#include "editor/editor_palette.h"
#include "editor/layout_rounding.h"

namespace {
// The design canvas the overlay's geometry is drawn on.
constexpr float canvasWidth = 1000.0f;
constexpr float canvasHeight = 800.0f;

// Design rectangles, (x1, y1)-(x2, y2).
struct DesignRect {
  // Corner coordinates on the design canvas, not position and size; designToScreen turns the
  // difference into a width and height.
  float x1, y1, x2, y2;
};

constexpr DesignRect panelRect{176.0f, 282.0f, 811.0f, 640.0f};
constexpr DesignRect versionRect{746.0f, 610.0f, 781.0f, 620.0f};
constexpr DesignRect closeRect{771.0f, 292.0f, 801.0f, 322.0f};
constexpr DesignRect licenceLinkRect{206.0f, 389.0f, 493.0f, 407.0f};
constexpr DesignRect frameworkLinkRect{206.0f, 407.0f, 493.0f, 425.0f};

// The credits column: from x 206 to 782, first line top at 317, one line every
// 18 units in an 18-unit font.
constexpr float creditsLeft = 206.0f;
constexpr float creditsRight = 782.0f;
constexpr float creditsTop = 317.0f;
constexpr float creditsLineHeight = 18.0f;
constexpr float creditsFontHeight = 18.0f;
constexpr float versionFontHeight = 20.0f;
constexpr float closeFontHeight = 22.0f;

// The default opener; tests or hosts can swap it through setUrlOpener.
void openInBrowser(const juce::URL& url) { url.launchInDefaultBrowser(); }
}  // namespace

AboutOverlay::AboutOverlay() : urlOpener(openInBrowser) {}

AboutOverlay::~AboutOverlay() = default;

void AboutOverlay::setContent(juce::Image newImage, juce::Typeface::Ptr newTypeface) {
  image = std::move(newImage);
  typeface = std::move(newTypeface);
  // Enables clicks on both the overlay and its children, so mouseDown can dismiss it.
  setInterceptsMouseClicks(true, true);
}

void AboutOverlay::setUrlOpener(UrlOpener opener) { urlOpener = std::move(opener); }

AboutOverlay::Placement AboutOverlay::getPlacement() const {
  const int w = getWidth();
  const int h = getHeight();
  // The smaller ratio keeps the whole canvas visible. For 1500 x 1000: min(1000/800, 1500/1000) =
  // 1.25, the canvas becomes 1250 x 1000, offsetX = (1500 - 1250) / 2 = 125 and offsetY = 0.
  const float scale = juce::jmin(static_cast<float>(h) / canvasHeight, static_cast<float>(w) / canvasWidth);

  // Integer division truncates, so an odd spare pixel goes to the right or
  // bottom bar.
  return {scale, (w - roundHalfAwayFromZero(scale * canvasWidth)) / 2,
          (h - roundHalfAwayFromZero(scale * canvasHeight)) / 2};
}

juce::Rectangle<int> AboutOverlay::designToScreen(float x1, float y1, float x2, float y2) const {
  const auto placement = getPlacement();
  const float s = placement.scale;

  // Width and height come from the rounded scaled span, not from the difference of two rounded
  // edges. At s = 1.25 the close box starts at 771 * 1.25 = 963.75, which rounds to 964, and is 30
  // * 1.25 = 37.5, rounded to 38, wide.
  return {placement.offsetX + roundHalfAwayFromZero(s * x1), placement.offsetY + roundHalfAwayFromZero(s * y1),
          roundHalfAwayFromZero(s * (x2 - x1)), roundHalfAwayFromZero(s * (y2 - y1))};
}

juce::Font AboutOverlay::makeScaledFont(float designHeight) const {
  const float height = designHeight * getPlacement().scale;

  // Without a typeface from setContent, JUCE's default font is used at the same scaled height.
  if (typeface != nullptr) return juce::Font(typeface).withHeight(height);

  return juce::Font(height);
}

// Decides only the colour of a credits line, not whether it is clickable; clicks are matched
// against the two fixed link rectangles.
bool AboutOverlay::isLinkLine(const juce::String& line) {
  return line.containsIgnoreCase("http") || line.startsWithIgnoreCase("www.") || line.containsChar('@');
}

void AboutOverlay::paint(juce::Graphics& g) {
  const auto placement = getPlacement();
  const auto panel = designToScreen(panelRect.x1, panelRect.y1, panelRect.x2, panelRect.y2);

  g.fillAll(juce::Colour(dimmingArgb));

  g.setColour(juce::Colour(panelArgb));
  g.fillRect(panel);

  if (image.isValid()) {
    // JUCE draws images with the current colour's opacity, and the current
    // colour is still the panel's: the artwork shows at the panel's alpha,
    // letting the dimmed editor through, as the credits panel is meant to look.
    g.drawImage(image, panel.toFloat(), juce::RectanglePlacement::stretchToFit);
  } else {
    // Without artwork the panel is simply darker.
    g.setColour(juce::Colour(panelArgb));
    g.fillRect(panel);
  }

  drawCredits(g, placement);

  const auto versionArea = designToScreen(versionRect.x1, versionRect.y1, versionRect.x2, versionRect.y2);
  g.setColour(EditorPalette::accent);
  g.setFont(makeScaledFont(versionFontHeight));
  g.drawText(versionText, versionArea, juce::Justification::centredLeft, false);

  const auto closeArea = designToScreen(closeRect.x1, closeRect.y1, closeRect.x2, closeRect.y2);
  g.setFont(makeScaledFont(closeFontHeight));
  g.drawText("X", closeArea, juce::Justification::centred, false);
}

void AboutOverlay::drawCredits(juce::Graphics& g, const Placement& placement) const {
  const float s = placement.scale;
  const int x0 = placement.offsetX + roundHalfAwayFromZero(s * creditsLeft);
  const int right = placement.offsetX + roundHalfAwayFromZero(s * creditsRight);
  // The floor of 1 stops lines from collapsing at tiny scales. At scale 0.02, 18 * 0.02 = 0.36
  // would round to 0 and stack every line on one row.
  const int lineHeight = juce::jmax(1, roundHalfAwayFromZero(s * creditsLineHeight));
  int y = placement.offsetY + roundHalfAwayFromZero(s * creditsTop);

  g.setFont(makeScaledFont(creditsFontHeight));

  for (const auto& line : juce::StringArray::fromLines(creditsText)) {
    // Empty lines draw nothing but still advance y, so blank lines in the credits text leave a
    // gap.
    if (line.isNotEmpty()) {
      g.setColour(isLinkLine(line) ? EditorPalette::accent : EditorPalette::text);
      g.drawText(line, juce::Rectangle<int>(x0, y, right - x0, lineHeight), juce::Justification::topLeft, false);
    }

    y += lineHeight;
  }
}

void AboutOverlay::mouseDown(const juce::MouseEvent& e) {
  const auto position = e.getPosition();

  // The close box is tested first and returns early, so it wins over any link area it might
  // overlap.
  if (designToScreen(closeRect.x1, closeRect.y1, closeRect.x2, closeRect.y2).contains(position)) {
    setVisible(false);
    return;
  }

  const char* address = nullptr;

  if (designToScreen(licenceLinkRect.x1, licenceLinkRect.y1, licenceLinkRect.x2, licenceLinkRect.y2).contains(position))
    address = licenceUrl;
  else if (designToScreen(frameworkLinkRect.x1, frameworkLinkRect.y1, frameworkLinkRect.x2, frameworkLinkRect.y2)
               .contains(position))
    address = frameworkUrl;

  // A link click does nothing extra if the opener has been cleared; the overlay hides either way.
  if (address != nullptr && urlOpener) urlOpener(juce::URL(address));

  setVisible(false);
}
