// The editor used with the mouse, in a window on the (virtual) desktop.

#include <gtest/gtest.h>

#include "editor/editor_palette.h"
#include "editor_fixture.h"

namespace {

// The lamp's glass is bright blue when lit and nearly black when dark.
float meanBlue(const juce::Image& image, juce::Rectangle<int> area) {
  // A double holds the sum because a 16 x 16 area sums up to 256 values of 0 to 255 before it is
  // divided.
  double total = 0.0;
  int count = 0;

  // The count is advanced in the inner loop's step, so it ends as the number of pixels read.
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x, ++count) total += image.getPixelAt(x, y).getBlue();

  // An empty area has no pixels, so it gives 0 rather than dividing by zero.
  return count > 0 ? static_cast<float>(total / count) : 0.0f;
}

class EditorMouse : public EditorTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    openEditor();
  }

  // A fresh snapshot each time, so the glow reflects the latest state. Only a 16 x 16 square at
  // the lamp's centre is averaged, which keeps the surrounding artwork out of the mean.
  float lampGlow(Child lamp) {
    const auto centre = centreOf(lamp);
    return meanBlue(snapshot(), juce::Rectangle<int>(0, 0, 16, 16).withCentre(centre));
  }
};

TEST_F(EditorMouse, FootSwitchTogglesBypassAndItsLamp) {
  ASSERT_EQ(rawValue("pedalABypass"), 0.0f);
  // The pedal plays by default, so this is the lit reading every later state is compared with.
  const auto litGlow = lampGlow(Child::pedalABypassLight);

  click(centreOf(Child::pedalABypassSwitch));
  EXPECT_EQ(rawValue("pedalABypass"), 1.0f);
  const auto darkGlow = lampGlow(Child::pedalABypassLight);
  // 60 on the 0 to 255 blue scale is the least gap that separates a lit lamp from a dark one.
  EXPECT_GT(litGlow, darkGlow + 60.0f) << "a playing pedal's lamp is lit, a bypassed one dark";

  click(centreOf(Child::pedalABypassSwitch));
  EXPECT_EQ(rawValue("pedalABypass"), 0.0f);
  // A second click restores both the parameter and the lamp to within one step of blue.
  EXPECT_NEAR(lampGlow(Child::pedalABypassLight), litGlow, 1.0f);
}

TEST_F(EditorMouse, PedalBStartsBypassedWithADarkLamp) {
  EXPECT_EQ(rawValue("pedalBBypass"), 1.0f);
  EXPECT_GT(lampGlow(Child::pedalABypassLight), lampGlow(Child::pedalBBypassLight) + 60.0f);

  click(centreOf(Child::pedalBBypassSwitch));
  EXPECT_EQ(rawValue("pedalBBypass"), 0.0f);
  // Once pedal B plays, its lamp glows like pedal A's, within 2.
  EXPECT_NEAR(lampGlow(Child::pedalBBypassLight), lampGlow(Child::pedalABypassLight), 2.0f);
}

TEST_F(EditorMouse, PressingASwitchShowsItsOnFrameWhileTheButtonIsDown) {
  const auto area = child(Child::pedalABypassSwitch).getBounds();
  // Each image is copied, so the next snapshot cannot alter the one kept.
  const auto released = snapshot().getClippedImage(area).createCopy();

  press(area.getCentre());
  const auto pressed = snapshot().getClippedImage(area).createCopy();
  release(area.getCentre());
  const auto on = snapshot().getClippedImage(area).createCopy();

  // The released switch (off) differs from the pressed one, which shows the
  // same frame as the switch that is on.
  int differing = 0;
  int matching = 0;
  for (int y = 0; y < area.getHeight(); ++y)
    for (int x = 0; x < area.getWidth(); ++x) {
      // A tolerance of 6 counts only pixels that really changed between the off and the pressed
      // frames.
      differing += coloursNear(released.getPixelAt(x, y), pressed.getPixelAt(x, y), 6) ? 0 : 1;
      matching += coloursNear(on.getPixelAt(x, y), pressed.getPixelAt(x, y), 1) ? 1 : 0;
    }

  EXPECT_GT(differing, 200);
  // Every pixel of the pressed frame must match the on frame, within 1.
  EXPECT_EQ(matching, area.getWidth() * area.getHeight());
}

TEST_F(EditorMouse, ClickOnALampChangesNothingButADragOverTheMixKnobTurnsIt) {
  const auto lamp = child(Child::pedalABypassLight).getBounds();
  const auto knob = child(Child::pedalAMixKnob).getBounds();
  const auto overlap = lamp.getIntersection(knob);
  ASSERT_FALSE(overlap.isEmpty());

  // The lamp's own middle, clear of the knob: nothing beneath takes the click.
  click(lamp.getCentre());
  EXPECT_EQ(rawValue("pedalABypass"), 0.0f);
  // The mix stays at its default of 0.5, so the click on the lamp's middle reached neither
  // control.
  EXPECT_EQ(rawValue("pedalAMix"), 0.5f);

  // Where the lamp lies over the knob, the knob gets the drag: 50 pixels up
  // of the default 250 for the whole range.
  const auto start = overlap.getCentre();
  ASSERT_TRUE(lamp.contains(start));
  drag(start, start.translated(0, -50));
  // 50 of 250 pixels is a fifth of the range, which takes 0.5 to 0.7. The bypass stays 0 because
  // the lamp let the drag through.
  EXPECT_NEAR(rawValue("pedalAMix"), 0.7f, 0.002f);
  EXPECT_EQ(rawValue("pedalABypass"), 0.0f);
}

TEST_F(EditorMouse, ToneKnobDraggedUp45PixelsAddsAbout50) {
  const auto centre = centreOf(Child::toneKnob);
  drag(centre, centre.translated(0, -45));
  // At the design size, 45 pixels up add about 50 to the tone.
  EXPECT_NEAR(rawValue("tone"), 50.0f, 0.5f);
}

TEST_F(EditorMouse, InputKnobDraggedUp50PixelsAddsAbout9Point6Decibels) {
  const auto centre = centreOf(Child::inputKnob);
  drag(centre, centre.translated(0, -50));
  EXPECT_NEAR(rawValue("input"), 9.6f, 0.05f);
}

TEST_F(EditorMouse, KnobsWorkWithTheMouseAtTheSmallestAndLargestSizes) {
  for (const auto width : {750, 2000}) {
    // Height is four fifths of the width, keeping the 5:4 ratio: 750 gives 600 and 2000 gives
    // 1600.
    editor->setSize(width, width * 4 / 5);
    const auto before = rawValue("tone");
    const auto centre = centreOf(Child::toneKnob);
    drag(centre, centre.translated(0, -18));
    // The drag distance is in screen pixels whatever the scale: 18 of 180.
    EXPECT_NEAR(rawValue("tone") - before, 20.0f, 0.5f) << width;

    const auto bypass = rawValue("pedalBBypass");
    click(centreOf(Child::pedalBBypassSwitch));
    // Only a change is checked, because pedal B's bypass state carries over from the previous
    // size.
    EXPECT_NE(rawValue("pedalBBypass"), bypass) << width;
  }
}

// Counts what a host would record of a parameter.
struct GestureRecorder : juce::AudioProcessorParameter::Listener {
  // Every value change is counted, whether or not it falls inside a gesture.
  void parameterValueChanged(int, float) override { ++changes; }
  // Starts and ends of gestures are counted separately, so an unmatched start would show up.
  void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
  int begins = 0, changes = 0, ends = 0;
};

TEST_F(EditorMouse, ArrowsStepTheProfileWithWrapAroundOneGesturePerClick) {
  auto* pedalA = processor->getValueTreeState().getParameter("pedalAProfile");
  GestureRecorder recorder;
  // The listener is attached before any click, so every gesture the arrows make is recorded.
  pedalA->addListener(&recorder);

  ASSERT_EQ(rawValue("pedalAProfile"), 0.0f);
  click(centreOf(Child::prevProfileAButton));
  // Stepping back from profile 0 wraps to the last profile, 19. Its normalised value is therefore
  // 1.
  EXPECT_EQ(rawValue("pedalAProfile"), 19.0f);
  EXPECT_FLOAT_EQ(pedalA->getValue(), 1.0f);
  // One click makes exactly one gesture, with one value change inside it.
  EXPECT_EQ(recorder.begins, 1);
  EXPECT_EQ(recorder.changes, 1);
  EXPECT_EQ(recorder.ends, 1);

  click(centreOf(Child::nextProfileAButton));
  // Stepping forward from 19 wraps back to 0.
  EXPECT_EQ(rawValue("pedalAProfile"), 0.0f);
  EXPECT_FLOAT_EQ(pedalA->getValue(), 0.0f);
  click(centreOf(Child::nextProfileAButton));
  EXPECT_EQ(rawValue("pedalAProfile"), 1.0f);
  EXPECT_EQ(recorder.begins, 3);
  EXPECT_EQ(recorder.ends, 3);
  // The listener is removed before the local recorder goes out of scope, so the parameter keeps no
  // pointer to it.
  pedalA->removeListener(&recorder);

  // Pedal B's arrows move pedal B only.
  const auto pedalB = rawValue("pedalBProfile");
  click(centreOf(Child::nextProfileBButton));
  EXPECT_EQ(rawValue("pedalBProfile"), pedalB + 1.0f);
  click(centreOf(Child::prevProfileBButton));
  click(centreOf(Child::prevProfileBButton));
  // One step forward and two back leave pedal B one below where it began. Pedal A stays at 1.
  EXPECT_EQ(rawValue("pedalBProfile"), pedalB - 1.0f);
  EXPECT_EQ(rawValue("pedalAProfile"), 1.0f);
}

TEST_F(EditorMouse, TheWheelOverAProfileNameChangesNothing) {
  const auto before = rawValue("pedalAProfile");
  wheel(centreOf(Child::pedalAProfileBox), 0.5f);
  wheel(centreOf(Child::pedalAProfileBox), -0.5f);
  // A wheel turn each way over the name box, and the profile must not move in either direction.
  EXPECT_EQ(rawValue("pedalAProfile"), before);
}

TEST_F(EditorMouse, InfoButtonShowsAndHidesTheAboutOverlayOnTop) {
  auto& overlay = child(Child::aboutOverlay);
  ASSERT_FALSE(overlay.isVisible());

  click(centreOf(Child::infoButton));
  ASSERT_TRUE(overlay.isVisible());
  EXPECT_EQ(overlay.getBounds(), editor->getLocalBounds());
  // Being last among the editor's children puts the overlay above every other control.
  EXPECT_EQ(editorChildren(*editor).back(), &overlay);

  // While it shows, it takes the clicks: the switch beneath does not toggle,
  // and the click hides it.
  click(centreOf(Child::pedalABypassSwitch));
  EXPECT_EQ(rawValue("pedalABypass"), 0.0f);
  // The click on the switch went to the overlay: the bypass is unchanged and the overlay hid.
  EXPECT_FALSE(overlay.isVisible());

  click(centreOf(Child::infoButton));
  ASSERT_TRUE(overlay.isVisible());

  // A resize keeps it over the whole editor.
  editor->setSize(1250, 1000);
  EXPECT_EQ(overlay.getBounds(), editor->getLocalBounds());
  // After a resize the overlay still covers the whole editor and is still the last child.
  EXPECT_EQ(editorChildren(*editor).back(), &overlay);
}

TEST_F(EditorMouse, InfoButtonClickedTwiceHidesTheOverlayAgain) {
  auto& overlay = child(Child::aboutOverlay);
  click(centreOf(Child::infoButton));
  EXPECT_TRUE(overlay.isVisible());
  // The overlay covers the info button, so the second click reaches the overlay,
  // which hides itself on any click.
  click(centreOf(Child::infoButton));
  EXPECT_FALSE(overlay.isVisible());
}

TEST_F(EditorMouse, AReopenedEditorShowsTheSameValuesWithTheOverlayHiddenAndQuietMeters) {
  drag(centreOf(Child::toneKnob), centreOf(Child::toneKnob).translated(0, -45));
  click(centreOf(Child::pedalABypassSwitch));
  click(centreOf(Child::nextProfileBButton));
  processor->inputPeakDb[0].store(-3.0f);
  editor->timerCallback();
  click(centreOf(Child::infoButton));
  ASSERT_TRUE(child(Child::aboutOverlay).isVisible());

  editor.reset();
  // The stored peak is reset, so whatever the new editor shows comes from its own start and not
  // from the earlier -3 dB.
  processor->inputPeakDb[0].store(-60.0f);
  openEditor();

  auto* tone = dynamic_cast<juce::Slider*>(&child(Child::toneKnob));
  ASSERT_NE(tone, nullptr);
  EXPECT_NEAR(tone->getValue(), 50.0, 0.5);
  auto* bypassSwitch = dynamic_cast<juce::Button*>(&child(Child::pedalABypassSwitch));
  auto* bypassLight = dynamic_cast<juce::Button*>(&child(Child::pedalABypassLight));
  ASSERT_TRUE(bypassSwitch != nullptr && bypassLight != nullptr);
  // The click before the reopen bypassed pedal A. Both the switch and its lamp must show that.
  EXPECT_TRUE(bypassSwitch->getToggleState());
  EXPECT_TRUE(bypassLight->getToggleState());
  auto* pedalBBox = dynamic_cast<juce::ComboBox*>(&child(Child::pedalBProfileBox));
  ASSERT_NE(pedalBBox, nullptr);
  // The box's item ids are the profile index plus one, so profile 1 shows as id 2.
  EXPECT_EQ(pedalBBox->getSelectedId(), static_cast<int>(rawValue("pedalBProfile")) + 1);
  EXPECT_FALSE(child(Child::aboutOverlay).isVisible());

  // No peak line on the input meter: the new editor starts at -60 dB.
  const auto image = snapshot();
  // Rows 165 to 714 at x 35 are the input-left meter's height at the design size. No accent pixel
  // may appear there.
  for (int y = 165; y < 715; ++y) ASSERT_FALSE(coloursNear(image.getPixelAt(35, y), EditorPalette::accent, 24)) << y;
}

class EditorWithoutArtwork : public EditorTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    openEditor(true, EditorAssetLoaders::none());
  }
};

TEST_F(EditorWithoutArtwork, OpensLaysOutAndRespondsToTheMouse) {
  EXPECT_EQ(editor->getWidth(), 1000);
  // Without artwork the layout is unchanged: the input knob keeps its design rectangle.
  EXPECT_EQ(child(Child::inputKnob).getBounds(), juce::Rectangle<int>(166, 186, 128, 128));

  click(centreOf(Child::pedalABypassSwitch));
  EXPECT_EQ(rawValue("pedalABypass"), 1.0f);
  click(centreOf(Child::nextProfileAButton));
  EXPECT_EQ(rawValue("pedalAProfile"), 1.0f);
  drag(centreOf(Child::inputKnob), centreOf(Child::inputKnob).translated(0, -50));
  // The drag gives the same 9.6 dB as in the editor with artwork.
  EXPECT_NEAR(rawValue("input"), 9.6f, 0.05f);

  // Readouts and names fall back to the default typeface; painting at every
  // size works.
  processor->inputPeakDb[0].store(-6.0f);
  editor->timerCallback();
  for (const auto width : {750, 1250, 2000}) {
    editor->setSize(width, width * 4 / 5);
    const auto image = snapshot();
    // Each snapshot has the editor's new width, showing that painting worked at that size.
    EXPECT_EQ(image.getWidth(), width);
  }

  click(centreOf(Child::infoButton));
  EXPECT_TRUE(child(Child::aboutOverlay).isVisible());
}

}  // namespace
