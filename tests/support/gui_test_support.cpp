/*
 * Implements the GUI test helpers on a second Xlib connection of the test's own, alongside JUCE's.
 * Mouse and wheel events get strictly increasing timestamps and go straight to the component's
 * peer. Separately, the real pointer is warped on the display and screen pixels are read back with
 * XGetImage, then turned into juce colours through the image's channel masks. pumpMessages steps
 * JUCE's dispatch loop one message at a time, pumpUntil polls a condition between 10 ms pumps, and
 * TestWindow::show uses it to wait until the window's colour reaches the screen.
 */
#include "tests/support/gui_test_support.h"

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace juce {
// JUCE's own step of its message loop (Linux): dispatches one pending message or
// window-system event. The shared code is built without modal loops, so
// MessageManager::runDispatchLoopUntil is not available to the tests.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace guitest {
namespace {
// The test's own connection to the display, for the pointer and the screen's
// pixels; closed when the program ends.
class ProbeDisplay {
 public:
  ~ProbeDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }

  // Opened on first use. If XOpenDisplay fails this returns null and retries on the next call;
  // warpPointer then does nothing and grabScreen returns an empty image.
  Display* get() {
    if (display == nullptr) display = XOpenDisplay(nullptr);

    return display;
  }

 private:
  Display* display = nullptr;
};

// A file-scope object, so its destructor closes the connection when the program ends.
ProbeDisplay probeDisplay;

Display* getProbeDisplay() { return probeDisplay.get(); }

// Counts the mask's trailing zero bits, so 0xff0000 gives 16. A zero mask gives 0.
int maskShift(unsigned long mask) {
  int shift = 0;

  while (mask != 0 && (mask & 1ul) == 0) {
    mask >>= 1;
    ++shift;
  }

  return shift;
}

juce::int64 eventTime = 0;

juce::int64 nextEventTime() {
  // Strictly increasing times, as a real device gives.
  eventTime = juce::jmax(eventTime + 1, juce::Time::currentTimeMillis());
  return eventTime;
}

void sendMouseEvent(juce::Component& component, juce::Point<int> position, juce::ModifierKeys mods) {
  auto* peer = component.getPeer();
  // A failed ASSERT returns only from this helper; the calling test carries on unless it checks
  // for the fatal failure.
  ASSERT_NE(peer, nullptr) << "the component is not on the desktop";

  // Converts from the component's own coordinates to those of the peer's top-level component,
  // which handleMouseEvent expects.
  const auto positionInPeer = peer->getComponent().getLocalPoint(&component, position.toFloat());

  // The window-system layer records the buttons before it hands an event on.
  juce::ModifierKeys::currentModifiers = mods;
  peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, positionInPeer, mods,
                         juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                         nextEventTime());
}
}  // namespace

void pumpMessages(int ms) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

  while (juce::Time::getMillisecondCounterHiRes() < end)
    if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

  // The condition is tested before any pumping, so one that already holds returns true at once.
  // The timeout is checked only between 10 ms pumps.
  while (!condition()) {
    if (juce::Time::getMillisecondCounterHiRes() >= end) return false;

    pumpMessages(10);
  }

  return true;
}

void warpPointer(juce::Point<int> screenPosition) {
  if (auto* display = getProbeDisplay()) {
    // With source window None, the pointer moves to an absolute position on the root window. XSync
    // makes the server act before this returns.
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, screenPosition.x, screenPosition.y);
    XSync(display, False);
  }
}

void sendMouseMove(juce::Component& component, juce::Point<int> position) {
  sendMouseEvent(component, position, juce::ModifierKeys());
}

void sendMouseDown(juce::Component& component, juce::Point<int> position) {
  sendMouseEvent(component, position, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
}

void sendMouseUp(juce::Component& component, juce::Point<int> position) {
  sendMouseEvent(component, position, juce::ModifierKeys());
}

// The move comes first, so the press lands where the pointer already is, as it would with a real
// mouse.
void click(juce::Component& component, juce::Point<int> position) {
  sendMouseMove(component, position);
  sendMouseDown(component, position);
  sendMouseUp(component, position);
}

void sendWheel(juce::Component& component, juce::Point<int> position, float deltaY) {
  auto* peer = component.getPeer();
  ASSERT_NE(peer, nullptr) << "the component is not on the desktop";

  juce::MouseWheelDetails wheel;
  wheel.deltaX = 0.0f;
  wheel.deltaY = deltaY;
  wheel.isReversed = false;
  wheel.isSmooth = false;
  wheel.isInertial = false;

  const auto positionInPeer = peer->getComponent().getLocalPoint(&component, position.toFloat());
  peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, positionInPeer, nextEventTime(), wheel);
}

juce::Image grabScreen(juce::Rectangle<int> screenArea) {
  auto* display = getProbeDisplay();

  if (display == nullptr || screenArea.isEmpty()) return {};

  // Waits until the server has handled all earlier requests, so the grab sees what was drawn
  // before it.
  XSync(display, False);
  XImage* ximage = XGetImage(display, DefaultRootWindow(display), screenArea.getX(), screenArea.getY(),
                             static_cast<unsigned int>(screenArea.getWidth()),
                             static_cast<unsigned int>(screenArea.getHeight()), AllPlanes, ZPixmap);

  if (ximage == nullptr) return {};

  const int redShift = maskShift(ximage->red_mask);
  const int greenShift = maskShift(ximage->green_mask);
  const int blueShift = maskShift(ximage->blue_mask);

  juce::Image result(juce::Image::RGB, screenArea.getWidth(), screenArea.getHeight(), false);

  for (int y = 0; y < screenArea.getHeight(); ++y) {
    for (int x = 0; x < screenArea.getWidth(); ++x) {
      const unsigned long p = XGetPixel(ximage, x, y);
      // Each channel is masked, shifted down to bit 0 and cast to an 8-bit value.
      result.setPixelAt(x, y,
                        juce::Colour(static_cast<juce::uint8>((p & ximage->red_mask) >> redShift),
                                     static_cast<juce::uint8>((p & ximage->green_mask) >> greenShift),
                                     static_cast<juce::uint8>((p & ximage->blue_mask) >> blueShift)));
    }
  }

  XDestroyImage(ximage);
  return result;
}

juce::Colour screenPixel(juce::Point<int> screenPosition) {
  const auto image = grabScreen({screenPosition.x, screenPosition.y, 1, 1});
  // A failed or empty grab gives a default juce::Colour().
  return image.isValid() ? image.getPixelAt(0, 0) : juce::Colour();
}

int channelDistance(juce::Colour a, juce::Colour b) {
  // Compares per channel: (10, 20, 30) against (13, 15, 30) gives 5.
  return juce::jmax(std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                    std::abs(a.getBlue() - b.getBlue()));
}

TestWindow::TestWindow(juce::Rectangle<int> screenBounds, juce::Colour backgroundColour)
    : background(backgroundColour) {
  setOpaque(true);
  setBounds(screenBounds);
}

TestWindow::~TestWindow() { removeFromDesktop(); }

void TestWindow::paint(juce::Graphics& g) { g.fillAll(background); }

void TestWindow::show() {
  // addToDesktop with no style flags gives the window no title bar or border.
  addToDesktop(0);
  setVisible(true);
  toFront(true);

  // Painted once the top-left pixel on the screen shows the window's colour.
  const auto corner = getScreenPosition();
  // The pumpUntil result is ignored, so show returns after 3 seconds even if the colour never
  // matches exactly.
  pumpUntil([&] { return screenPixel(corner) == background; }, 3000);
}
}  // namespace guitest
