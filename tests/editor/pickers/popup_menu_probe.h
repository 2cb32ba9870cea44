#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/gui_test_support.h"

// Finding and reading the pop-up menu window a combo box opens: it is a desktop
// window of its own, whose children are the menu's item components in order.
namespace popupprobe {
// The showing desktop window other than the test's own window, if any.
inline juce::Component* findMenuWindow(const juce::Component& testWindow) {
  auto& desktop = juce::Desktop::getInstance();

  for (int i = 0; i < desktop.getNumComponents(); ++i)
    if (auto* c = desktop.getComponent(i); c != &testWindow && c->isShowing()) return c;

  return nullptr;
}

// Waits until a menu window with at least one item is on the screen.
inline juce::Component* waitForMenuWindow(const juce::Component& testWindow) {
  juce::Component* menu = nullptr;
  guitest::pumpUntil(
      [&] {
        menu = findMenuWindow(testWindow);
        return menu != nullptr && menu->getNumChildComponents() > 0;
      },
      3000);
  // Let the window be mapped and painted.
  guitest::pumpMessages(200);
  return findMenuWindow(testWindow);
}

// Closes every open menu and waits until its window is gone.
inline void dismissMenus(const juce::Component& testWindow) {
  juce::PopupMenu::dismissAllActiveMenus();
  guitest::pumpUntil([&] { return findMenuWindow(testWindow) == nullptr; }, 3000);
}

// Rows of a screen image (at one column) that show the given colour, as the
// first row and the number of rows of the first run of them; {-1, 0} if none.
inline std::pair<int, int> findBand(const juce::Image& image, int column, juce::Colour colour) {
  int first = -1;
  int count = 0;

  for (int y = 0; y < image.getHeight(); ++y) {
    if (guitest::channelDistance(image.getPixelAt(column, y), colour) <= 2) {
      if (first < 0) first = y;
      ++count;
    } else if (first >= 0) {
      break;
    }
  }

  return {first, count};
}
}  // namespace popupprobe
