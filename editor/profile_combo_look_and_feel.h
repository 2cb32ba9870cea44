#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the two profile boxes laid invisibly over the painted profile
// names: the box itself draws nothing and its label font is tiny, so only its
// pop-up list is ever seen. The list is white with black text and a blue
// highlight, in a 13-pixel default font with items 18 pixels high and at least
// 96 wide, and keeps that size whatever the editor's scale.
//
// The list's colours are set here, on the look-and-feel, because the pop-up
// menu reads them from its look-and-feel and never from the combo box.
class ProfileComboLookAndFeel : public juce::LookAndFeel_V4 {
 public:
  static constexpr juce::uint32 popupBackgroundArgb = 0xffffffffu;
  static constexpr juce::uint32 popupTextArgb = 0xff000000u;
  static constexpr juce::uint32 popupHighlightArgb = 0xff0078d7u;
  static constexpr juce::uint32 popupHighlightedTextArgb = 0xffffffffu;

  static constexpr float popupFontHeight = 13.0f;
  static constexpr int itemHeight = 18;
  static constexpr int separatorHeight = 4;
  static constexpr int minimumItemWidth = 96;

  ProfileComboLookAndFeel();
  ~ProfileComboLookAndFeel() override = default;

  // The default typeface, 13 high, plain.
  juce::Font getPopupMenuFont() override;

  // The standard computation, then the width raised to at least 96 and the
  // height fixed at 18, or 4 for a separator.
  void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                 int& idealWidth, int& idealHeight) override;

  // The list keeps its own size when the editor is scaled.
  bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options& options) override;

  // The box itself is never drawn.
  void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                    int buttonH, juce::ComboBox& box) override;

  // The default typeface at height 1, so the box's own label shows nothing.
  juce::Font getComboBoxFont(juce::ComboBox& box) override;

 private:
  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProfileComboLookAndFeel)
};
