/*
 * Keeps the editor's repaints to what changed. It builds a picture of the current meter levels,
 * the two peak readout texts and the two profile indices, and compares it with the picture last
 * requested. Only the screen areas whose part differs are repainted. Afterwards the new picture
 * replaces `shown`, so each call diffs against the previous one.
 */
#include "editor/plugin_editor.h"

#include <cmath>

#include "editor/painted_areas.h"
#include "plugin/parameter_ids.h"

namespace {
// Glyphs of a name squeezed to its box's full width may reach a little past it.
constexpr float profileNameMargin = 3.0f;
}  // namespace

MeterGeometry QuillforgeAudioProcessorEditor::meterGeometry(int meter) const {
  return MeterGeometry(designAreaToScreen(PaintedAreas::meters[meter]), layoutScale);
}

juce::Rectangle<int> QuillforgeAudioProcessorEditor::profileNameRepaintArea(juce::Rectangle<int> nameArea) const {
  // The margin is in design units, so it is scaled and then rounded up: at scale 1.5 it becomes
  // 4.5, then 5 pixels on every side.
  return nameArea.expanded(static_cast<int>(std::ceil(profileNameMargin * layoutScale)));
}

QuillforgeAudioProcessorEditor::ShownPicture QuillforgeAudioProcessorEditor::pictureOfCurrentState() const {
  ShownPicture picture;

  for (int i = 0; i < 4; ++i)
    picture.meters[i] = meterGeometry(i).pictureOf(meterProportion(peakDisplayDb[i]), meterProportion(rmsDisplayDb[i]));

  picture.readouts[0] = peakReadoutText(peakDisplayDb[0], peakDisplayDb[1]);
  picture.readouts[1] = peakReadoutText(peakDisplayDb[2], peakDisplayDb[3]);
  picture.profiles[0] = getProfileIndex(ParamIDs::pedalAProfile);
  picture.profiles[1] = getProfileIndex(ParamIDs::pedalBProfile);
  return picture;
}

void QuillforgeAudioProcessorEditor::repaintWhatChanged() {
  const auto next = pictureOfCurrentState();

  for (int i = 0; i < 4; ++i)
    if (next.meters[i] != shown.meters[i])
      for (const auto& area : meterGeometry(i).changedAreas(shown.meters[i], next.meters[i])) repaint(area);

  for (int i = 0; i < 2; ++i)
    if (next.readouts[i] != shown.readouts[i]) repaint(designAreaToScreen(PaintedAreas::readouts[i]));

  for (int i = 0; i < 2; ++i)
    if (next.profiles[i] != shown.profiles[i])
      repaint(profileNameRepaintArea(designAreaToScreen(PaintedAreas::profileNames[i])));

  // Without this, each later call would compare against a stale picture and repaint the same areas
  // again.
  shown = next;
}
