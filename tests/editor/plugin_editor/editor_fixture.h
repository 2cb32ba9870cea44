/*
 * EditorTest owns a processor and, once openEditor runs, an editor built on it; TearDown destroys
 * the editor first because it refers to the processor. child() maps a Child value to the editor's
 * children, with the resize corner filtered out, and refuses to index when the count is not
 * exactly Child::count. Every mouse helper builds on mouse(), which sets the global modifiers and
 * advances a private clock before handing each event to the peer. The mouse helpers therefore need
 * openEditor to have run with onDesktop true.
 */
#pragma once

// A processor with its editor, optionally shown in a window on the desktop, and
// a mouse that drives the window through its peer: the events take the same
// route as a real click or drag (hit testing, mouse-through components,
// drag tracking), nothing calls a control directly.

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/plugin_editor.h"
#include "plugin/plugin_processor.h"
#include "tests/support/juce_environment.h"

// The editor's children from bottom to top (the host's resize corner aside).
enum class Child {
  toneKnob,
  midKnob,
  shapeKnob,
  inputKnob,
  gateThresholdKnob,
  tightKnob,
  outputKnob,
  pedalAMixKnob,
  pedalBMixKnob,
  pedalABypassSwitch,
  pedalBBypassSwitch,
  pedalABypassLight,
  pedalBBypassLight,
  prevProfileAButton,
  nextProfileAButton,
  prevProfileBButton,
  nextProfileBButton,
  infoButton,
  pedalAProfileBox,
  pedalBProfileBox,
  aboutOverlay,
  // Equals 21, the exact number of children that child() accepts.
  count
};

// Any ResizableCornerComponent is dropped, so the indices match Child whether or not a corner is
// present.
inline std::vector<juce::Component*> editorChildren(juce::Component& editor) {
  std::vector<juce::Component*> children;

  for (auto* child : editor.getChildren())
    if (dynamic_cast<juce::ResizableCornerComponent*>(child) == nullptr) children.push_back(child);

  return children;
}

// Compares RGB only and ignores alpha; (100, 100, 100) is near (103, 97, 100) at the default
// tolerance of 3.
inline bool coloursNear(juce::Colour a, juce::Colour b, int tolerance = 3) {
  return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
         std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

class EditorTest : public testing::Test {
 protected:
  void TearDown() override {
    editor.reset();
    processor.reset();
  }

  // Without a desktop window there is no peer, so the mouse helpers cannot be used.
  void openEditor(bool onDesktop = true, EditorAssetLoaders loaders = EditorAssetLoaders::fromResources()) {
    editor = std::make_unique<QuillforgeAudioProcessorEditor>(*processor, std::move(loaders));

    if (onDesktop) {
      editor->setTopLeftPosition(0, 0);
      editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
      editor->setVisible(true);
      // ASSERT_NE here ends only this helper; the calling test keeps running with its failure
      // recorded.
      ASSERT_NE(editor->getPeer(), nullptr);
    }
  }

  juce::Component& child(Child which) {
    const auto children = editorChildren(*editor);
    const auto index = static_cast<size_t>(which);

    // Throws instead of asserting because the function must return a reference.
    if (children.size() != static_cast<size_t>(Child::count))
      throw std::runtime_error("unexpected number of editor children");

    return *children[index];
  }

  // getBounds is relative to the editor, so this point can be passed straight to the mouse
  // helpers.
  juce::Point<int> centreOf(Child which) { return child(which).getBounds().getCentre(); }

  // getRawParameterValue holds the parameter's value in its own range, not normalised.
  float rawValue(const char* parameterID) {
    return processor->getValueTreeState().getRawParameterValue(parameterID)->load();
  }

  //==== The mouse, through the window's peer
  void mouse(juce::Point<int> position, bool buttonDown) {
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto mods = buttonDown ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    // Set globally so that code reading the current modifiers sees the same button state as the
    // event.
    juce::ModifierKeys::currentModifiers = mods;
    // Events are spaced further apart than a double-click.
    eventTime += 1000;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), mods,
                           juce::MouseInputSource::defaultPressure, 0.0f, eventTime);
  }

  void press(juce::Point<int> position) {
    // A move without the button comes before the press, so the component under the pointer
    // receives enter/move before down.
    mouse(position, false);
    mouse(position, true);
  }

  void release(juce::Point<int> position) { mouse(position, false); }

  void click(juce::Point<int> position) {
    press(position);
    release(position);
  }

  void drag(juce::Point<int> from, juce::Point<int> to, int steps = 10) {
    press(from);
    // Integer steps: from (0, 0) to (100, 50) in 10 steps, step 3 is at (30, 15), and the last
    // step lands exactly on the target.
    for (int i = 1; i <= steps; ++i) mouse(from + (to - from) * i / steps, true);
    release(to);
  }

  void wheel(juce::Point<int> position, float deltaY) {
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    // A move first puts the pointer over the target and advances the clock before the wheel event.
    mouse(position, false);
    juce::MouseWheelDetails details{};
    details.deltaY = deltaY;
    eventTime += 1000;
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), eventTime, details);
  }

  // Renders the editor and its children off-screen at a scale of 1.
  juce::Image snapshot() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }

  std::unique_ptr<QuillforgeAudioProcessor> processor = std::make_unique<QuillforgeAudioProcessor>();
  std::unique_ptr<QuillforgeAudioProcessorEditor> editor;
  // Starts at the real time and grows by 1000 ms per event, so no two events look like a
  // double-click.
  juce::int64 eventTime = juce::Time::currentTimeMillis();
};
