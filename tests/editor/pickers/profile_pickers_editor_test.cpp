/*
 * Drives the whole editor in a real desktop window, the way a user would, and checks what the host
 * and processor see as a result. EditorWindow sets both profile parameters before prepareToPlay
 * and before creating the editor, so each test starts from known profiles with real model loading.
 * ParameterRecorder receives a parameter's events only after record() is called, so setup changes
 * are never counted. Tests click the arrows, scroll over the names, pick from the pop-up list and
 * toggle the about overlay. They then compare parameter indices, the begin/value/end gesture
 * sequence, the processor's requested and loaded profiles, and screen pixels.
 */
#include "editor/about_overlay.h"
#include "editor/plugin_editor.h"
#include "plugin/plugin_processor.h"
#include "popup_menu_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {
// Screen points of the editor's controls at its design size of 1000 x 800: the
// centres of their design rectangles, where a person would click.
const juce::Point<int> prevA(155, 565);
// The next arrows sit one pixel lower than the previous arrows, at the centre of their own design
// rectangles.
const juce::Point<int> nextA(365, 566);
const juce::Point<int> prevB(631, 565);
const juce::Point<int> nextB(845, 566);
const juce::Point<int> infoButton(160, 166);
const juce::Point<int> profileNameA(260, 569);
const juce::Point<int> profileNameB(734, 569);

// The profile parameters are normalised so that index 0 maps to 0 and index 19 maps to 1.
constexpr int profileCount = 20;

// Index 5 gives 5 / 19, about 0.263; profileIndex reverses this.
float normalisedProfile(int index) { return static_cast<float>(index) / static_cast<float>(profileCount - 1); }

// Everything the host would hear from one parameter, in order.
class ParameterRecorder : public juce::AudioProcessorParameter::Listener {
 public:
  // Each kind is one listener callback; gesture events carry the value 0.
  struct Event {
    enum Kind { gestureBegin, valueChange, gestureEnd } kind;
    float value;
  };

  void parameterValueChanged(int, float newValue) override { events.push_back({Event::valueChange, newValue}); }

  void parameterGestureChanged(int, bool gestureIsStarting) override {
    events.push_back({gestureIsStarting ? Event::gestureBegin : Event::gestureEnd, 0.0f});
  }

  // Events in the order the callbacks arrived.
  std::vector<Event> events;
};

// A prepared processor (so profile changes queue real model loads) and its
// editor, opened by the host's route, in a window at the screen's corner.
class EditorWindow {
 public:
  // The window is black and matches the editor size; the editor fills it.
  EditorWindow(int profileA, int profileB, juce::Point<int> size = {1000, 800})
      : window({0, 0, size.x, size.y}, juce::Colour(0xff000000u)) {
    // Runs before any listener is attached, so these changes never reach the recorder.
    setProfile("pedalAProfile", profileA);
    setProfile("pedalBProfile", profileB);
    // Prepared after the profiles are set, so the loader starts from them.
    processor.prepareToPlay(48000.0, 256);

    // Created through createEditor, the same call a host makes.
    editor.reset(processor.createEditor());
    editor->setSize(size.x, size.y);
    window.addAndMakeVisible(*editor);
    window.setWantsKeyboardFocus(true);
    window.show();
    window.grabKeyboardFocus();
    // Waits up to 2000 ms for focus; the result is not checked, so a test continues even without
    // it.
    guitest::pumpUntil([] { return juce::Process::isForegroundProcess(); }, 2000);
    // The overlay never starts a browser from a test.
    if (auto* overlay = findOverlay())
      overlay->setUrlOpener([this](const juce::URL& url) { openedUrls.add(url.toString(true)); });
    // Lets the first paint and any startup messages run before the test acts.
    guitest::pumpMessages(150);
  }

  // Menus are dismissed while the window still exists; the editor is destroyed before the
  // processor releases its resources.
  ~EditorWindow() {
    popupprobe::dismissMenus(window);
    // Detaches from both parameters because record() may have attached to either one.
    for (auto* id : {"pedalAProfile", "pedalBProfile"}) parameter(id)->removeListener(&recorder);
    editor.reset();
    processor.releaseResources();
  }

  // Null if the id is unknown, and every caller dereferences it.
  juce::AudioProcessorParameter* parameter(const char* id) { return processor.getValueTreeState().getParameter(id); }

  // Rounds back to an index: 0.263 × 19 = 5.0, which gives 5.
  int profileIndex(const char* id) {
    return static_cast<int>(std::lround(parameter(id)->getValue() * (profileCount - 1)));
  }

  void setProfile(const char* id, int index) { parameter(id)->setValueNotifyingHost(normalisedProfile(index)); }

  // Events from this point on are appended to recorder.events.
  void record(const char* id) { parameter(id)->addListener(&recorder); }

  // Searches only the editor's direct children; null if no overlay is among them.
  AboutOverlay* findOverlay() const {
    for (auto* child : editor->getChildren())
      if (auto* overlay = dynamic_cast<AboutOverlay*>(child)) return overlay;
    return nullptr;
  }

  QuillforgeAudioProcessor processor;
  guitest::TestWindow window;
  std::unique_ptr<juce::AudioProcessorEditor> editor;
  ParameterRecorder recorder;
  juce::StringArray openedUrls;
};

// Every test in this suite needs a display and is skipped without one.
class ProfilePickersEditorTest : public testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_DISPLAY(); }
};

// One arrow click: the parameter and pedal it targets, the starting index, the click point and the
// index expected afterwards.
struct StepCase {
  const char* name;
  const char* parameterID;
  int pedal;
  int start;
  juce::Point<int> arrow;
  int expected;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class ProfileStepTest : public ProfilePickersEditorTest, public testing::WithParamInterface<StepCase> {};

TEST_P(ProfileStepTest, ArrowStepsWithWrapAroundInOneGestureAndQueuesTheLoad) {
  const auto& c = GetParam();
  // The pedal under test starts at c.start; the other pedal gets a fixed start (A at 10, B at 0)
  // so any stray change to it can be detected.
  EditorWindow fixture(c.pedal == QuillforgeAudioProcessor::pedalA ? c.start : 10,
                       c.pedal == QuillforgeAudioProcessor::pedalB ? c.start : 0);
  // The processor has already loaded the starting profile, so a later load of c.expected can be
  // told apart from it.
  ASSERT_EQ(fixture.processor.getLoadedProfile(c.pedal), c.start);
  const char* otherID = c.pedal == QuillforgeAudioProcessor::pedalA ? "pedalBProfile" : "pedalAProfile";
  const int otherBefore = fixture.profileIndex(otherID);
  // Recording starts only now, so the three expected events come from the click alone.
  fixture.record(c.parameterID);

  guitest::click(*fixture.editor, c.arrow);

  EXPECT_EQ(fixture.profileIndex(c.parameterID), c.expected);
  EXPECT_EQ(fixture.profileIndex(otherID), otherBefore);

  using Event = ParameterRecorder::Event;
  const auto& events = fixture.recorder.events;
  // A single click must produce exactly one gesture that wraps one value change.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Event::gestureBegin);
  EXPECT_EQ(events[1].kind, Event::valueChange);
  EXPECT_FLOAT_EQ(events[1].value, normalisedProfile(c.expected));
  EXPECT_EQ(events[2].kind, Event::gestureEnd);

  // The processor took the new profile and its loader builds it.
  EXPECT_EQ(fixture.processor.getRequestedProfile(c.pedal), c.expected);
  // Model loading can take a while, so this polls for up to 30 seconds.
  EXPECT_TRUE(guitest::pumpUntil([&] { return fixture.processor.getLoadedProfile(c.pedal) == c.expected; }, 30000));
}

// Stepping wraps around: previous from 0 gives 19, and next from 19 gives 0.
const StepCase stepCases[] = {
    {"A_PreviousFromFirstGivesLast", "pedalAProfile", QuillforgeAudioProcessor::pedalA, 0, prevA, 19},
    {"A_NextFromLastGivesFirst", "pedalAProfile", QuillforgeAudioProcessor::pedalA, 19, nextA, 0},
    {"B_NextFromTen", "pedalBProfile", QuillforgeAudioProcessor::pedalB, 10, nextB, 11},
    {"B_PreviousFromFive", "pedalBProfile", QuillforgeAudioProcessor::pedalB, 5, prevB, 4},
};

INSTANTIATE_TEST_SUITE_P(Arrows, ProfileStepTest, testing::ValuesIn(stepCases),
                         [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(ProfilePickersEditorTest, RepeatedClicksStepOnceEach) {
  // 3 plus five nexts is 8, and one previous gives 7; six clicks at three events each make 18.
  EditorWindow fixture(3, 10);
  fixture.record("pedalAProfile");

  for (int i = 0; i < 5; ++i) guitest::click(*fixture.editor, nextA);
  guitest::click(*fixture.editor, prevA);

  EXPECT_EQ(fixture.profileIndex("pedalAProfile"), 7);
  EXPECT_EQ(fixture.recorder.events.size(), 6u * 3u);
}

// The names must ignore the wheel: neither index changes and no event at all reaches the host.
TEST_F(ProfilePickersEditorTest, WheelOverAProfileNameChangesNothing) {
  EditorWindow fixture(4, 12);
  fixture.record("pedalAProfile");
  fixture.record("pedalBProfile");

  for (auto point : {profileNameA, profileNameB})
    for (float delta : {1.0f, -1.0f, -1.0f, 0.5f}) {
      // A move comes first so the wheel arrives with the pointer over the name.
      guitest::sendMouseMove(*fixture.editor, point);
      guitest::sendWheel(*fixture.editor, point, delta);
      guitest::pumpMessages(20);
    }

  EXPECT_EQ(fixture.profileIndex("pedalAProfile"), 4);
  EXPECT_EQ(fixture.profileIndex("pedalBProfile"), 12);
  EXPECT_TRUE(fixture.recorder.events.empty());
}

// The list is in profile order, so the sixth entry (child 5) is profile 5.
TEST_F(ProfilePickersEditorTest, ChoosingTheSixthEntrySelectsProfileFive) {
  EditorWindow fixture(0, 10);

  guitest::click(*fixture.editor, profileNameA);
  auto* menu = popupprobe::waitForMenuWindow(fixture.window);
  ASSERT_NE(menu, nullptr);
  // Fails early rather than indexing children that do not exist.
  ASSERT_GE(menu->getNumChildComponents(), profileCount);

  // Every profile is listed, 18 pixels high, in profile order.
  for (int i = 0; i < profileCount; ++i) EXPECT_EQ(menu->getChildComponent(i)->getHeight(), 18) << "item " << i;

  auto* sixth = menu->getChildComponent(5);
  const auto target = sixth->getScreenBounds().getCentre();
  // The real pointer is moved so the menu highlights the item before the click.
  guitest::warpPointer(target);
  // The list ignores a release in its first quarter second.
  guitest::pumpMessages(400);
  // The target is a screen point; getLocalPoint with nullptr converts it into the menu's own
  // coordinates.
  guitest::click(*menu, menu->getLocalPoint(nullptr, target));

  // Polls for up to 3000 ms instead of reading once right after the click.
  EXPECT_TRUE(guitest::pumpUntil([&] { return fixture.profileIndex("pedalAProfile") == 5; }, 3000));
  EXPECT_EQ(fixture.profileIndex("pedalBProfile"), 10);
  EXPECT_EQ(fixture.processor.getRequestedProfile(QuillforgeAudioProcessor::pedalA), 5);
  // Choosing an item must also close the menu window.
  EXPECT_TRUE(guitest::pumpUntil([&] { return popupprobe::findMenuWindow(fixture.window) == nullptr; }, 3000));
}

// The scale is the editor width over the design width of 1000: 750 gives 0.75 and 2000 gives 2.
struct EditorSizeCase {
  const char* name;
  juce::Point<int> size;
  float scale;
};

void PrintTo(const EditorSizeCase& c, std::ostream* os) { *os << c.name; }

class ProfileListSizeTest : public ProfilePickersEditorTest, public testing::WithParamInterface<EditorSizeCase> {};

// The list keeps its 18-pixel items however large or small the editor is drawn.
TEST_P(ProfileListSizeTest, ListItemsStayEighteenPixelsHigh) {
  const auto& c = GetParam();
  EditorWindow fixture(0, 10, c.size);
  ASSERT_EQ(fixture.editor->getWidth(), c.size.x);

  // The design point scaled to this size: at a scale of 2, (734, 569) becomes (1468, 1138).
  const auto nameB = (profileNameB.toFloat() * c.scale).roundToInt();
  guitest::click(*fixture.editor, nameB);
  auto* menu = popupprobe::waitForMenuWindow(fixture.window);
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->getNumChildComponents(), profileCount);

  for (int i = 0; i < profileCount; ++i)
    EXPECT_EQ(menu->getChildComponent(i)->getScreenBounds().getHeight(), 18) << "item " << i;
}

const EditorSizeCase editorSizeCases[] = {
    {"Smallest", {750, 600}, 0.75f},
    {"Largest", {2000, 1600}, 2.0f},
};

INSTANTIATE_TEST_SUITE_P(EditorSizes, ProfileListSizeTest, testing::ValuesIn(editorSizeCases),
                         [](const testing::TestParamInfo<EditorSizeCase>& info) {
                           return std::string(info.param.name);
                         });

// Proves the profile boxes leave the editor's painted names visible, by comparing the screen with
// the editor's own paint().
TEST_F(ProfilePickersEditorTest, ProfileBoxesDrawNothingOverThePaintedNames) {
  EditorWindow fixture(2, 17);
  guitest::pumpMessages(200);

  // The editor's own painting alone, without any child.
  juce::Image ownPainting(juce::Image::RGB, 1000, 800, true);
  {
    juce::Graphics g(ownPainting);
    // Only the editor's paint() runs here; its child components are not drawn.
    fixture.editor->paint(g);
  }

  // The window sits at the screen origin, so screen and editor coordinates coincide.
  const auto screen = guitest::grabScreen({0, 0, 1000, 800});

  // The boxes' rectangles below the mix knobs, which reach down to y 539.
  for (const auto& box : {juce::Rectangle<int>(192, 540, 136, 64), juce::Rectangle<int>(666, 540, 136, 64)}) {
    // The largest channel difference seen anywhere in the box; up to 2 is allowed.
    int worst = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
      for (int x = box.getX(); x < box.getRight(); ++x)
        worst = juce::jmax(worst, guitest::channelDistance(screen.getPixelAt(x, y), ownPainting.getPixelAt(x, y)));
    EXPECT_LE(worst, 2) << box.toString();
  }
}

// Each click on the info button goes through the editor's hit testing, not a direct call on the
// button.
TEST_F(ProfilePickersEditorTest, InfoButtonShowsTheOverlayAndASecondClickHidesIt) {
  EditorWindow fixture(0, 10);
  auto* overlay = fixture.findOverlay();
  ASSERT_NE(overlay, nullptr);
  ASSERT_FALSE(overlay->isVisible());

  guitest::click(*fixture.editor, infoButton);
  ASSERT_TRUE(overlay->isVisible());
  // The overlay must cover the whole editor and no less.
  EXPECT_EQ(overlay->getBounds(), fixture.editor->getLocalBounds());
  // Above every control; only JUCE's always-on-top resize corner stays above it.
  const auto& children = fixture.editor->getChildren();
  // Every child after the overlay in the list is drawn above it, so each of them must be
  // always-on-top.
  for (int i = children.indexOf(overlay) + 1; i < children.size(); ++i)
    EXPECT_TRUE(children[i]->isAlwaysOnTop()) << "child " << i << " lies above the overlay";

  // Shown above every control: the dimming covers the arrows and names.
  const auto dimmedOverBackground = guitest::pumpUntil(
      [&] {
        // A dark pixel at the next arrow shows the dimming is drawn over it; this polls because
        // painting is asynchronous.
        const auto p = guitest::screenPixel(nextA);
        return p.getRed() < 80 && p.getGreen() < 80 && p.getBlue() < 80;
      },
      3000);
  EXPECT_TRUE(dimmedOverBackground);

  // The overlay now lies over the info button, so the second click lands on
  // it, away from its links, and hides it.
  fixture.record("pedalAProfile");
  // This lands on the overlay, not the button; it must hide the overlay without changing the
  // profile.
  guitest::click(*fixture.editor, infoButton);
  EXPECT_FALSE(overlay->isVisible());
  // The second click opened no link.
  EXPECT_TRUE(fixture.openedUrls.isEmpty());

  // With the overlay gone the controls take clicks again.
  guitest::click(*fixture.editor, nextA);
  // One step from 0 gives 1, so the arrow works again.
  EXPECT_EQ(fixture.profileIndex("pedalAProfile"), 1);
}

// A click on an arrow while the overlay shows only closes the overlay; the profile stays at 6.
TEST_F(ProfilePickersEditorTest, WhileTheOverlayShowsTheArrowsAreCovered) {
  EditorWindow fixture(6, 10);
  guitest::click(*fixture.editor, infoButton);
  ASSERT_TRUE(fixture.findOverlay()->isVisible());

  guitest::click(*fixture.editor, nextA);

  EXPECT_EQ(fixture.profileIndex("pedalAProfile"), 6);
  EXPECT_FALSE(fixture.findOverlay()->isVisible());
}

TEST_F(ProfilePickersEditorTest, OverlayLinkOpensItsPageFromTheEditor) {
  EditorWindow fixture(0, 10);
  guitest::click(*fixture.editor, infoButton);
  ASSERT_TRUE(fixture.findOverlay()->isVisible());

  // A point on the overlay's link, in design coordinates.
  guitest::click(*fixture.editor, {300, 410});

  EXPECT_FALSE(fixture.findOverlay()->isVisible());
  // The link goes to the injected opener, so exactly that one address is recorded and no browser
  // starts.
  EXPECT_EQ(fixture.openedUrls, juce::StringArray("https://www.juce.com/"));
}
}  // namespace
