#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

// The credits panel that lies over the whole editor: it dims the editor, shows
// the About artwork on a dark panel and writes the credits, the version and a
// close mark over it. Its geometry follows the editor's 1000 x 800 design canvas,
// scaled uniformly into the overlay's own size and centred, and is recomputed at
// every paint and click. Any click hides it; a click on one of the two address
// lines first opens that web page. Message thread only.
class AboutOverlay : public juce::Component {
 public:
  // Opens a web page. The default hands the address to the system's browser;
  // tests replace it so that no browser is ever started.
  using UrlOpener = std::function<void(const juce::URL&)>;

  // The version shown on the panel: the plug-in's major and minor version.
  static constexpr const char* versionText = "3.2";

  // The pages the two address lines open. Fixed, complete addresses with their
  // scheme: a bare host name could be taken for a program in the working folder
  // by the system's document opener.
  static constexpr const char* licenceUrl = "https://www.gnu.org/licenses/gpl-3.0.html";
  static constexpr const char* frameworkUrl = "https://www.juce.com/";

  // The eight credits lines, each ended by a line break. The empty second line
  // puts the two address lines at the heights of their click rectangles.
  static constexpr const char* creditsText =
      "HOLLOWMERE\n"
      "\n"
      "Developed By the HOLLOWMERE authors\n"
      "Artwork By the HOLLOWMERE authors\n"
      "www.gnu.org/licenses/gpl-3.0.html\n"
      "www.juce.com\n"
      "\n"
      "All trademarks belong to their owners.\n";

  // Colours of the dimming over the editor and of the panel behind the artwork.
  static constexpr juce::uint32 dimmingArgb = 0xb2000000u;
  static constexpr juce::uint32 panelArgb = 0x73000000u;

  AboutOverlay();
  ~AboutOverlay() override;

  // Takes over the artwork and the body typeface (either may be null) and makes
  // the overlay take the clicks on itself and its children.
  void setContent(juce::Image image, juce::Typeface::Ptr typeface);

  // Replaces the way web pages are opened; an empty opener opens nothing.
  void setUrlOpener(UrlOpener opener);

  void paint(juce::Graphics& g) override;
  void mouseDown(const juce::MouseEvent& e) override;

  // The body typeface (or, without one, the default font) at designHeight times
  // the current scale.
  juce::Font makeScaledFont(float designHeight) const;

  // The screen rectangle of the design rectangle (x1, y1)-(x2, y2): position and
  // size are scaled and rounded separately, then moved by the centring offset.
  juce::Rectangle<int> designToScreen(float x1, float y1, float x2, float y2) const;

  // Whether a credits line is drawn in the accent colour: it mentions "http" in
  // any case, starts with "www." in any case, or contains "@".
  static bool isLinkLine(const juce::String& line);

 private:
  struct Placement {
    float scale;
    int offsetX;
    int offsetY;
  };

  Placement getPlacement() const;
  void drawCredits(juce::Graphics& g, const Placement& placement) const;

  juce::Image image;
  juce::Typeface::Ptr typeface;
  UrlOpener urlOpener;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutOverlay)
};
