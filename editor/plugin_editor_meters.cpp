#include "editor/plugin_editor.h"

#include <cmath>

namespace {
constexpr float peakFallPerTickDb = 1.8f;
constexpr float rmsFallDbPerSecond = 40.0f;
// A late tick moves the RMS display by at most a quarter second's fall.
constexpr double longestTickSeconds = 0.25;
}  // namespace

float QuillforgeAudioProcessorEditor::meterProportion(float db) noexcept {
  if (!std::isfinite(db)) return db > 0.0f ? 1.0f : 0.0f;

  // The lower half of the meter spans the 48 dB from the floor to -12 dB, the
  // upper half the last 12.
  if (db <= -12.0f) return juce::jlimit(0.0f, 1.0f, (db - kMeterFloorDb) / (-12.0f - kMeterFloorDb)) * 0.5f;

  return juce::jlimit(0.0f, 1.0f, (db + 12.0f) / 12.0f) * 0.5f + 0.5f;
}

void QuillforgeAudioProcessorEditor::updatePeakDisplay(std::atomic<float>& processorPeakDb, float& displayDb) noexcept {
  // Taking the running maximum restarts it at the floor, so no peak between
  // two ticks is lost and none is shown twice.
  auto v = processorPeakDb.exchange(kMeterFloorDb);

  if (std::isnan(v)) v = kMeterFloorDb;

  if (v >= displayDb)
    displayDb = v;
  else
    displayDb = juce::jmax(kMeterFloorDb, displayDb - peakFallPerTickDb);
}

void QuillforgeAudioProcessorEditor::updateRmsDisplay(float elapsedSeconds, float levelDb, float& displayDb) noexcept {
  if (std::isnan(levelDb)) levelDb = kMeterFloorDb;

  if (levelDb >= displayDb)
    displayDb = levelDb;
  else
    displayDb = juce::jmax(levelDb, displayDb - rmsFallDbPerSecond * elapsedSeconds);
}

void QuillforgeAudioProcessorEditor::timerCallback() { advanceMeters(juce::Time::getMillisecondCounterHiRes()); }

void QuillforgeAudioProcessorEditor::advanceMeters(double nowMs) {
  const auto dt = static_cast<float>(juce::jlimit(0.0, longestTickSeconds, (nowMs - lastTimerMs) * 0.001));
  lastTimerMs = nowMs;

  std::atomic<float>* peaks[4] = {&audioProcessor.inputPeakDb[0], &audioProcessor.inputPeakDb[1],
                                  &audioProcessor.outputPeakDb[0], &audioProcessor.outputPeakDb[1]};
  for (int i = 0; i < 4; ++i) updatePeakDisplay(*peaks[i], peakDisplayDb[i]);

  const std::atomic<float>* levels[4] = {&audioProcessor.inputRmsDb[0], &audioProcessor.inputRmsDb[1],
                                         &audioProcessor.outputRmsDb[0], &audioProcessor.outputRmsDb[1]};
  for (int i = 0; i < 4; ++i) updateRmsDisplay(dt, levels[i]->load(), rmsDisplayDb[i]);

  // The profiles are polled too: a change from the host or the drop-down shows
  // within a tick.
  repaintWhatChanged();
}
