/*
 * Sets the pop-up list's colours on the look-and-feel itself. It gives the list a fixed font and
 * fixed item sizes that do not follow the editor's scale. It hides the box by drawing nothing and
 * giving its label a height-1 font.
 */
#include "editor/profile_combo_look_and_feel.h"

ProfileComboLookAndFeel::ProfileComboLookAndFeel() {
  setColour(juce::PopupMenu::backgroundColourId, juce::Colour(popupBackgroundArgb));
  setColour(juce::PopupMenu::textColourId, juce::Colour(popupTextArgb));
  setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(popupHighlightArgb));
  setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(popupHighlightedTextArgb));
}

juce::Font ProfileComboLookAndFeel::getPopupMenuFont() { return juce::Font(popupFontHeight, juce::Font::plain); }

void ProfileComboLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                        int standardMenuItemHeight, int& idealWidth, int& idealHeight) {
  // The base call runs first so that its text-based width is kept whenever it exceeds the minimum;
  // only its height is then replaced.
  juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);

  idealWidth = juce::jmax(idealWidth, minimumItemWidth);
  idealHeight = isSeparator ? separatorHeight : itemHeight;
}

bool ProfileComboLookAndFeel::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) { return false; }

void ProfileComboLookAndFeel::drawComboBox(juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&) {}

juce::Font ProfileComboLookAndFeel::getComboBoxFont(juce::ComboBox&) { return juce::Font(1.0f); }
