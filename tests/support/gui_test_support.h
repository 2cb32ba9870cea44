#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "tests/support/juce_environment.h"

// Helpers for tests that drive real windows on the (virtual) X display, in a
// program with the desktop JUCE environment (tests/support/juce_environment.h):
// a message pump, mouse input routed through a window's peer exactly as the
// windowing system's events are, the real pointer moved on the display, and
// pixels read back from the X server's screen.
namespace guitest {
// Dispatches pending messages and window-system events for about ms milliseconds.
void pumpMessages(int ms);

// Pumps until the condition holds or timeoutMs has passed; returns the condition.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs);

// Moves the display's real pointer to a screen position.
void warpPointer(juce::Point<int> screenPosition);

// Mouse input delivered through the peer of the component's window, at a
// position in the component's own coordinates.
void sendMouseMove(juce::Component& component, juce::Point<int> position);
void sendMouseDown(juce::Component& component, juce::Point<int> position);
void sendMouseUp(juce::Component& component, juce::Point<int> position);
// A move, a left-button press and its release at one position.
void click(juce::Component& component, juce::Point<int> position);
// One wheel step; positive deltaY is away from the user.
void sendWheel(juce::Component& component, juce::Point<int> position, float deltaY);

// The screen's pixels in a screen rectangle, read from the X server (opaque RGB).
juce::Image grabScreen(juce::Rectangle<int> screenArea);
juce::Colour screenPixel(juce::Point<int> screenPosition);

// Largest difference between two colours over the red, green and blue channels.
int channelDistance(juce::Colour a, juce::Colour b);

// An undecorated top-level window that paints one opaque colour and holds the
// component under test as a child.
class TestWindow : public juce::Component {
 public:
  TestWindow(juce::Rectangle<int> screenBounds, juce::Colour background);
  ~TestWindow() override;

  void paint(juce::Graphics& g) override;

  // Puts the window on the display and waits until it is mapped and painted.
  void show();

 private:
  juce::Colour background;
};
}  // namespace guitest
