// The built HOLLOWMERE.vst3 bundle's editor, opened the way a host opens it: a
// host window on the X display with the plug-in's view embedded in it. What the
// window shows is read from the X server.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/juce_environment.h"
#include "tests/support/sine_audio_thread.h"

namespace {

juce::File builtBundle() {
  // <bundle>/Contents/<arch>-linux/HOLLOWMERE.so
  return juce::File(HOLLOWMERE_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

void pumpMessages(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

// The pixels of a window as the X server shows them, child windows included.
class ScreenGrab {
 public:
  explicit ScreenGrab(::Window window) : display(XOpenDisplay(nullptr)) {
    if (display == nullptr) return;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return;
    image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  }
  ~ScreenGrab() {
    if (image != nullptr) XDestroyImage(image);
    if (display != nullptr) XCloseDisplay(display);
  }
  bool valid() const { return image != nullptr; }
  juce::Colour at(int x, int y) const {
    const auto pixel = XGetPixel(image, x, y);
    return juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xff), static_cast<juce::uint8>((pixel >> 8) & 0xff),
                        static_cast<juce::uint8>(pixel & 0xff));
  }
  // The mean blue of a square around a point: a lit lamp's glass is bright blue.
  float meanBlue(juce::Point<int> centre, int half = 8) const {
    double total = 0.0;
    int count = 0;
    for (int y = centre.y - half; y < centre.y + half; ++y)
      for (int x = centre.x - half; x < centre.x + half; ++x, ++count) total += at(x, y).getBlue();
    return static_cast<float>(total / count);
  }

 private:
  Display* display = nullptr;
  XImage* image = nullptr;
};

// The lamps' centres on the 1000 x 800 canvas.
const juce::Point<int> lampA{362, 467};
const juce::Point<int> lampB{634, 467};

class HostedEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, builtBundle().getFullPathName());
    ASSERT_EQ(types.size(), 1) << builtBundle().getFullPathName();
    juce::String error;
    instance = format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
    ASSERT_NE(instance, nullptr) << error;
    instance->prepareToPlay(48000.0, 256);
  }

  void TearDown() override {
    if (instance != nullptr) instance->releaseResources();
    instance.reset();
  }

  // The host's editor window, on the desktop.
  std::unique_ptr<juce::AudioProcessorEditor> openEditor() {
    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    if (editor == nullptr) return editor;
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor->setVisible(true);
    return editor;
  }

  juce::AudioProcessorParameter* parameterNamed(const juce::String& name) {
    for (auto* parameter : instance->getParameters())
      if (parameter->getName(100) == name) return parameter;
    return nullptr;
  }

  // Waits until the window shows what the predicate wants, or a few seconds.
  template <typename Predicate>
  bool waitForScreen(juce::AudioProcessorEditor& editor, Predicate predicate) {
    for (int attempt = 0; attempt < 60; ++attempt) {
      pumpMessages(50);
      auto* peer = editor.getPeer();
      if (peer == nullptr) continue;
      ScreenGrab grab(reinterpret_cast<::Window>(peer->getNativeHandle()));
      if (grab.valid() && predicate(grab)) return true;
    }
    return false;
  }

  juce::VST3PluginFormat format;
  std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F(HostedEditor, OpensAtTheDesignSizeShowingTheSkin) {
  auto editor = openEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->getWidth(), 1000);
  EXPECT_EQ(editor->getHeight(), 800);

  // Pedal A plays (lit lamp), pedal B starts bypassed (dark lamp).
  EXPECT_TRUE(waitForScreen(*editor, [](const ScreenGrab& grab) {
    return grab.meanBlue(lampA) > grab.meanBlue(lampB) + 60.0f;
  })) << "the skin's lamps never showed";
}

TEST_F(HostedEditor, FollowsAParameterTheHostSets) {
  auto editor = openEditor();
  ASSERT_NE(editor, nullptr);
  auto* bypassB = parameterNamed("B Bypass");
  ASSERT_NE(bypassB, nullptr);
  ASSERT_TRUE(waitForScreen(
      *editor, [](const ScreenGrab& grab) { return grab.meanBlue(lampA) > grab.meanBlue(lampB) + 60.0f; }));

  // The host switches pedal B on: its lamp lights like pedal A's.
  bypassB->setValueNotifyingHost(0.0f);
  EXPECT_TRUE(waitForScreen(*editor, [](const ScreenGrab& grab) {
    return std::abs(grab.meanBlue(lampA) - grab.meanBlue(lampB)) < 4.0f;
  })) << "lamp B did not light";

  bypassB->setValueNotifyingHost(1.0f);
  EXPECT_TRUE(waitForScreen(*editor, [](const ScreenGrab& grab) {
    return grab.meanBlue(lampA) > grab.meanBlue(lampB) + 60.0f;
  })) << "lamp B did not go dark again";
}

TEST_F(HostedEditor, SurvivesThirtyOpenCloseCyclesWhileAudioRuns) {
  SineAudioThread audio(*instance, 110.0, 0.3f, 48000.0, 256, std::chrono::microseconds(500));

  for (int cycle = 0; cycle < 30; ++cycle) {
    auto editor = openEditor();
    ASSERT_NE(editor, nullptr) << cycle;
    EXPECT_EQ(editor->getWidth(), 1000) << cycle;
    // Long enough for a few meter ticks and repaints.
    pumpMessages(120);
    editor.reset();
    pumpMessages(10);
  }

  audio.stop();
  EXPECT_GT(audio.blocks(), 100);

  // The plug-in still opens and shows its skin afterwards.
  auto editor = openEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(waitForScreen(
      *editor, [](const ScreenGrab& grab) { return grab.meanBlue(lampA) > grab.meanBlue(lampB) + 60.0f; }));
}

}  // namespace
