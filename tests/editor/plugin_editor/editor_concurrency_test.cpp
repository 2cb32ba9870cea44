// Editors opened, ticked, painted and closed on the message thread while
// another thread keeps processing audio, as a host does when the user opens
// and closes the plug-in's window during playback.

#include <thread>

#include <gtest/gtest.h>

#include "editor/plugin_editor.h"
#include "plugin/plugin_processor.h"
#include "tests/support/sine_audio_thread.h"

namespace {

TEST(EditorWhileAudioRuns, ThirtyOpenCloseCyclesWithLiveMeters) {
  QuillforgeAudioProcessor processor;
  processor.prepareToPlay(48000.0, 256);

  SineAudioThread audio(processor, 220.0, 0.5f, 48000.0, 256);

  // The input meter of a -6 dB sine: its top lit segment is well above the
  // bottom of the meter.
  const auto litBottomSegment = [](const juce::Image& image) {
    return image.getPixelAt(39, 165 + 550 - 9).getBrightness() > 0.65f;
  };

  int editorsShowingLevel = 0;
  for (int cycle = 0; cycle < 30; ++cycle) {
    auto editor = std::make_unique<QuillforgeAudioProcessorEditor>(processor);
    editor->stopTimer();
    for (int tick = 0; tick < 3; ++tick) {
      // Every tick sees at least one block processed since the one before it.
      audio.waitForNextBlock();
      editor->timerCallback();
      if (cycle % 10 == 0) editor->setSize(750 + 50 * tick, (750 + 50 * tick) * 4 / 5);
    }

    editor->setSize(1000, 800);
    if (litBottomSegment(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f))) ++editorsShowingLevel;
    editor.reset();
  }

  audio.stop();
  processor.releaseResources();

  EXPECT_GT(audio.blocks(), 30);
  EXPECT_EQ(editorsShowingLevel, 30);
}

}  // namespace
