// What the editor repaints, read where its window's peer paints it. An editor
// whose timer repaints only what changed is compared, pixel for pixel after
// every tick, with one that is repainted whole at every tick, both in real
// windows and driven alike: levels through the processor's meter values, clicks
// through the windows' peers, profile and bypass changes from the host.

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/painted_areas.h"
#include "editor_fixture.h"
#include "plugin/parameter_ids.h"
#include "screen_recorder.h"

// JUCE's own message pump; MessageManager::runDispatchLoopUntil is not
// available where modal loops are not.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

// An editor in a window of its own on a processor of its own. Its timer is
// stopped: the test gives the ticks, at times it chooses.
struct EditorWindow {
  EditorWindow(int width, int height, int left = 0)
      : editor(std::make_unique<QuillforgeAudioProcessorEditor>(processor)) {
    editor->stopTimer();
    editor->setLookAndFeel(&recorder);
    editor->setTopLeftPosition(left, 0);
    editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor->setVisible(true);
    editor->setSize(width, height);
  }

  ~EditorWindow() {
    editor->setLookAndFeel(nullptr);
    editor.reset();
  }

  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  juce::Component& child(Child which) { return *editorChildren(*editor).at(static_cast<size_t>(which)); }

  // The mouse, through the window's peer.
  void mouse(juce::Point<int> position, bool buttonDown) {
    const auto mods = buttonDown ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    juce::ModifierKeys::currentModifiers = mods;
    // Events are spaced further apart than a double-click, in every window.
    static juce::int64 eventTime = juce::Time::currentTimeMillis();
    eventTime += 1000;
    editor->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), mods,
                                        juce::MouseInputSource::defaultPressure, 0.0f, eventTime);
  }

  // A click, then the mouse rests on the bare canvas, where no control shows
  // that it is under the mouse.
  void click(juce::Point<int> position) {
    mouse(position, false);
    mouse(position, true);
    mouse(position, false);
    mouse(editor->designToScreen(500, 770, 501, 771).getPosition(), false);
  }

  void storeLevels(const float (&peaks)[4], const float (&rms)[4]) {
    for (int c = 0; c < 2; ++c) {
      processor.inputPeakDb[c].store(peaks[c]);
      processor.outputPeakDb[c].store(peaks[2 + c]);
      processor.inputRmsDb[c].store(rms[c]);
      processor.outputRmsDb[c].store(rms[2 + c]);
    }
  }

  juce::AudioProcessorParameter& parameter(const char* id) { return *processor.getValueTreeState().getParameter(id); }

  ScreenRecorder recorder;
  QuillforgeAudioProcessor processor;
  std::unique_ptr<QuillforgeAudioProcessorEditor> editor;
};

void pumpMessages(int milliseconds) {
  const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
  while (juce::Time::getMillisecondCounter() < end)
    if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
}

// Serves the message loop until no window has painted for a few rounds: every
// repaint asked for so far has reached the screen.
void settle(std::initializer_list<EditorWindow*> windows) {
  int quietRounds = 0;

  for (int round = 0; round < 300 && quietRounds < 3; ++round) {
    int paintsBefore = 0;
    for (auto* window : windows) paintsBefore += window->recorder.paints();

    for (auto* window : windows) window->editor->getPeer()->performAnyPendingRepaintsNow();
    pumpMessages(15);

    int paintsAfter = 0;
    for (auto* window : windows) paintsAfter += window->recorder.paints();
    quietRounds = paintsAfter == paintsBefore ? quietRounds + 1 : 0;
  }
}

// Waits for a new window's first paints, the window system's exposure of it
// included, so that what follows starts from a window painted whole.
void settleNewWindows(std::initializer_list<EditorWindow*> windows) {
  settle(windows);
  pumpMessages(400);
  for (auto* window : windows) window->editor->repaint();
  settle(windows);
}

// The pixels in which two screens differ: their number and bounds.
struct ScreenDifference {
  juce::int64 pixels = 0;
  juce::Rectangle<int> bounds;
};

ScreenDifference compareScreens(const juce::Image& a, const juce::Image& b) {
  ScreenDifference difference;

  if (a.isNull() || b.isNull() || a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat()) {
    difference.pixels = -1;
    return difference;
  }

  const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
  const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
  const auto rowBytes = static_cast<size_t>(a.getWidth() * da.pixelStride);

  for (int y = 0; y < a.getHeight(); ++y) {
    if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), rowBytes) == 0) continue;
    for (int x = 0; x < a.getWidth(); ++x)
      if (std::memcmp(da.getPixelPointer(x, y), db.getPixelPointer(x, y), static_cast<size_t>(da.pixelStride)) != 0) {
        ++difference.pixels;
        difference.bounds =
            difference.bounds.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : difference.bounds.getUnion({x, y, 1, 1});
      }
  }

  return difference;
}

//==== The sequence both editors go through

enum class Action {
  none,
  clickBypassA,
  clickBypassB,
  clickNextProfileA,
  clickPreviousProfileB,
  hostSetsProfileB,
  hostTogglesBypassA,
  clickInfo,
  clickOverlay,
};

struct Step {
  std::string what;
  float peaks[4];
  float rms[4];
  Action action = Action::none;
  double elapsedMs = QuillforgeAudioProcessorEditor::timerIntervalMs;
};

std::vector<Step> sequence() {
  std::vector<Step> steps;
  const auto levels = [&steps](std::string what, float peak, float rms, Action action = Action::none,
                               double elapsedMs = QuillforgeAudioProcessorEditor::timerIntervalMs) {
    // The four meters apart by a little, so each lights and marks its own.
    steps.push_back({std::move(what),
                     {peak, peak - 1.3f, peak + 0.4f, peak - 2.1f},
                     {rms, rms - 0.7f, rms + 1.1f, rms - 1.9f},
                     action,
                     elapsedMs});
  };

  for (int i = 0; i < 3; ++i) levels("silence", -60.0f, -60.0f);
  for (const auto db : {-57.0f, -50.0f, -44.5f, -36.0f, -30.0f, -24.0f, -18.2f, -12.0f, -9.0f, -6.0f, -3.3f, -1.0f})
    levels("rising " + std::to_string(db), db, db - 6.0f);
  for (int i = 0; i < 4; ++i) levels("held", -1.0f, -7.0f);
  for (const auto rms : {-7.004f, -7.011f, -6.998f, -7.03f}) levels("held, RMS within a pixel", -1.0f, rms);
  for (const auto db : {0.0f, 2.0f, 6.0f, 6.0f}) levels("clipping " + std::to_string(db), db, db - 4.5f);
  levels("foot switch A", 6.0f, 1.5f, Action::clickBypassA);
  for (int i = 0; i < 10; ++i) levels("falling", -60.0f, -60.0f);
  levels("a late tick", -60.0f, -60.0f, Action::none, 300.0);
  levels("next profile A", -60.0f, -60.0f, Action::clickNextProfileA);
  levels("previous profile B", -20.0f, -26.0f, Action::clickPreviousProfileB);
  levels("host sets profile B", -20.0f, -26.0f, Action::hostSetsProfileB);
  levels("host toggles bypass A", -15.0f, -21.0f, Action::hostTogglesBypassA);
  levels("foot switch B", -15.0f, -21.0f, Action::clickBypassB);
  levels("About shown", -8.0f, -14.0f, Action::clickInfo);
  for (const auto db : {-4.0f, -9.0f, -30.0f}) levels("under the About panel " + std::to_string(db), db, db - 6.0f);
  levels("About hidden", -60.0f, -60.0f, Action::clickOverlay);
  for (int i = 0; i < 6; ++i) levels("falling to silence", -60.0f, -60.0f, Action::none, 250.0);
  for (int i = 0; i < 30; ++i) levels("peaks falling to the floor", -60.0f, -60.0f);
  for (int i = 0; i < 2; ++i) levels("silence again", -60.0f, -60.0f);
  return steps;
}

void perform(EditorWindow& window, Action action) {
  const auto centre = [&window](Child which) { return window.child(which).getBounds().getCentre(); };

  switch (action) {
    case Action::none:
      break;
    case Action::clickBypassA:
      window.click(centre(Child::pedalABypassSwitch));
      break;
    case Action::clickBypassB:
      window.click(centre(Child::pedalBBypassSwitch));
      break;
    case Action::clickNextProfileA:
      window.click(centre(Child::nextProfileAButton));
      break;
    case Action::clickPreviousProfileB:
      window.click(centre(Child::prevProfileBButton));
      break;
    case Action::clickInfo:
      window.click(centre(Child::infoButton));
      break;
    case Action::clickOverlay:
      window.click(window.editor->designToScreen(60, 60, 61, 61).getPosition());
      break;
    case Action::hostSetsProfileB: {
      auto& profile = window.parameter(ParamIDs::pedalBProfile);
      profile.setValueNotifyingHost(7.0f / 19.0f);
      break;
    }
    case Action::hostTogglesBypassA: {
      auto& bypass = window.parameter(ParamIDs::pedalABypass);
      bypass.setValueNotifyingHost(bypass.getValue() < 0.5f ? 1.0f : 0.0f);
      break;
    }
  }
}

struct WindowSize {
  int width;
  int height;
};

void PrintTo(const WindowSize& size, std::ostream* os) { *os << size.width << " x " << size.height; }

class PartialRepaints : public testing::TestWithParam<WindowSize> {
 protected:
  void SetUp() override { SKIP_WITHOUT_DISPLAY(); }
};

TEST_P(PartialRepaints, ShowAfterEveryTickWhatRepaintingEverythingShows) {
  EditorWindow partial(GetParam().width, GetParam().height);
  // Side by side: the mouse finds each window's controls where it clicks.
  EditorWindow whole(GetParam().width, GetParam().height, GetParam().width + 20);
  settleNewWindows({&partial, &whole});

  // Both editors tick at the same times, so their ballistics agree.
  auto now = juce::Time::getMillisecondCounterHiRes() + 1000.0;
  juce::int64 partialPixels = 0;
  juce::int64 wholePixels = 0;
  int index = 0;

  for (const auto& step : sequence()) {
    partial.recorder.resetCounts();
    whole.recorder.resetCounts();

    for (auto* window : {&partial, &whole}) {
      perform(*window, step.action);
      window->storeLevels(step.peaks, step.rms);
    }

    now += step.elapsedMs;
    partial.editor->advanceMeters(now);
    whole.editor->advanceMeters(now);
    whole.editor->repaint();
    settle({&partial, &whole});

    const auto difference = compareScreens(partial.recorder.screen(), whole.recorder.screen());
    ASSERT_EQ(difference.pixels, 0) << "step " << index << " (" << step.what << "): the screens differ in "
                                    << difference.bounds.toString() << "; the partial editor painted "
                                    << partial.recorder.paintedAreas().getBounds().toString();
    partialPixels += partial.recorder.paintedPixels();
    wholePixels += whole.recorder.paintedPixels();
    ++index;
  }

  // The clicks and the host's changes reached both editors' parameters.
  for (auto* window : {&partial, &whole}) {
    const auto& state = window->processor.getValueTreeState();
    EXPECT_EQ(state.getRawParameterValue(ParamIDs::pedalAProfile)->load(), 1.0f);
    EXPECT_EQ(state.getRawParameterValue(ParamIDs::pedalBProfile)->load(), 7.0f);
    EXPECT_EQ(state.getRawParameterValue(ParamIDs::pedalABypass)->load(), 0.0f);
    EXPECT_EQ(state.getRawParameterValue(ParamIDs::pedalBBypass)->load(), 0.0f);
  }

  // The comparison is between two different ways of painting: the partial
  // editor painted far less than the whole window at every tick.
  EXPECT_LT(partialPixels * 10, wholePixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PartialRepaints,
                         testing::Values(WindowSize{1000, 800}, WindowSize{2000, 1600}, WindowSize{1331, 1043}),
                         [](const testing::TestParamInfo<WindowSize>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

//==== What a tick repaints

class TickRepaints : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    window = std::make_unique<EditorWindow>(1000, 800);
    settleNewWindows({window.get()});
    // On a loaded machine the window system's exposure of the new window can
    // come after its first paints have settled, and would then count as the
    // tick's. Wait (at most a few seconds) for 600 ms in which nothing paints.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int paintsBefore = window->recorder.paints();
      pumpMessages(600);
      settle({window.get()});
      if (window->recorder.paints() == paintsBefore) break;
    }
    now = juce::Time::getMillisecondCounterHiRes() + 1000.0;
  }

  void TearDown() override { window.reset(); }

  // One tick with the given levels on every meter; returns once its repaints
  // have reached the screen.
  void tick(float peak, float rms) {
    const float peaks[4] = {peak, peak, peak, peak};
    const float levels[4] = {rms, rms, rms, rms};
    window->storeLevels(peaks, levels);
    now += QuillforgeAudioProcessorEditor::timerIntervalMs;
    window->editor->advanceMeters(now);
    settle({window.get()});
  }

  std::unique_ptr<EditorWindow> window;
  double now = 0.0;
};

TEST_F(TickRepaints, NothingWhileTheEditorsOwnTimerRunsInSilence) {
  window->recorder.resetCounts();
  window->editor->startTimer(QuillforgeAudioProcessorEditor::timerIntervalMs);
  pumpMessages(600);
  settle({window.get()});

  EXPECT_EQ(window->recorder.paints(), 0) << window->recorder.paintedAreas().getBounds().toString();
}

TEST_F(TickRepaints, NothingWhileALevelIsHeldOrMovesByLessThanAPixel) {
  tick(-12.0f, -18.0f);
  window->recorder.resetCounts();

  tick(-12.0f, -18.0f);
  tick(-12.0f, -18.0f);
  tick(-12.0f, -18.01f);
  tick(-12.0f, -17.995f);

  EXPECT_EQ(window->recorder.paints(), 0) << window->recorder.paintedAreas().getBounds().toString();
}

TEST_F(TickRepaints, OneMetersChangeOnlyWithinThatMeterAndItsReadout) {
  tick(-12.0f, -18.0f);
  window->recorder.resetCounts();

  // Input left rises by a segment and a half; the readout's text follows it.
  window->processor.inputPeakDb[0].store(-10.0f);
  for (auto* peak :
       {&window->processor.inputPeakDb[1], &window->processor.outputPeakDb[0], &window->processor.outputPeakDb[1]})
    peak->store(-12.0f);
  now += QuillforgeAudioProcessorEditor::timerIntervalMs;
  window->editor->advanceMeters(now);
  settle({window.get()});

  auto& editor = *window->editor;
  const auto meterColumn = editor.designToScreen(32, 165, 46, 715).expanded(4);
  const auto readout = editor.designToScreen(16, 730, 82, 764);
  const auto painted = window->recorder.paintedAreas();

  ASSERT_GT(window->recorder.paints(), 0);
  for (const auto& area : painted) EXPECT_TRUE(meterColumn.contains(area) || readout.contains(area)) << area.toString();

  // The segments between the old and the new peak, the two peak lines and the
  // readout: a fraction of the meter.
  EXPECT_LT(window->recorder.paintedPixels(),
            (meterColumn.getWidth() * meterColumn.getHeight()) / 2 + readout.getWidth() * readout.getHeight());
}

TEST_F(TickRepaints, AProfileChangeFromTheHostOnlyWithinThatName) {
  // The host changes the profile between two ticks; the processor loads it
  // meanwhile.
  window->parameter(ParamIDs::pedalBProfile).setValueNotifyingHost(3.0f / 19.0f);
  pumpMessages(600);
  settle({window.get()});
  window->recorder.resetCounts();
  tick(-60.0f, -60.0f);

  auto& editor = *window->editor;
  const auto name = editor.designToScreen(656, 526, 812, 604).expanded(4);
  ASSERT_GT(window->recorder.paints(), 0);
  for (const auto& area : window->recorder.paintedAreas()) EXPECT_TRUE(name.contains(area)) << area.toString();
}

}  // namespace
