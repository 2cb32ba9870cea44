#include "editor/plugin_editor.h"

#include "editor/editor_palette.h"
#include "editor/layout_rounding.h"

void QuillforgeAudioProcessorEditor::stepProfile(const juce::String& parameterID, int delta) {
  auto* parameter = audioProcessor.getValueTreeState().getParameter(parameterID);

  if (parameter == nullptr) return;

  const auto n = profileNames.size();

  // Stepping needs at least two profiles to move between.
  if (n < 2) return;

  const auto current = roundHalfAwayFromZero(parameter->getValue() * static_cast<float>(n - 1));
  const auto index = ((n + current + delta) % n + n) % n;

  // One complete gesture per click, so the host records a single change.
  parameter->beginChangeGesture();
  parameter->setValueNotifyingHost(static_cast<float>(index) / static_cast<float>(n - 1));
  parameter->endChangeGesture();

  // The new name shows at once.
  repaintWhatChanged();
}

void QuillforgeAudioProcessorEditor::styleProfileBox(juce::ComboBox& box) {
  box.setLookAndFeel(&profileComboLookAndFeel);
  box.setJustificationType(juce::Justification::centred);
  box.setTextWhenNothingSelected({});
  box.setScrollWheelEnabled(false);

  // The box itself never shows: the editor paints the name beneath it.
  box.setColour(juce::ComboBox::backgroundColourId, EditorPalette::clear);
  box.setColour(juce::ComboBox::textColourId, EditorPalette::clear);
  box.setColour(juce::ComboBox::outlineColourId, EditorPalette::clear);
  box.setColour(juce::ComboBox::buttonColourId, EditorPalette::clear);

  box.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::white);
  box.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
  box.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff0078d7u));
  box.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

void QuillforgeAudioProcessorEditor::toggleAboutOverlay() {
  if (aboutOverlay.isVisible()) {
    aboutOverlay.setVisible(false);
    return;
  }

  aboutOverlay.setVisible(true);
  aboutOverlay.toFront(false);
}
