// What the editor costs to keep on screen, painted with JUCE's software renderer
// (the renderer it gets on Linux) into an image of the window's size:
//
// - EditorFullRepaint: the whole editor with every child, as after a resize or
//   a profile step.
// - EditorTimerTick: the most a meter tick costs: the timer's update and the
//   repaint of all four meter strips and both readouts (a tick repaints only
//   the parts of these whose pixels change, and nothing in silence). The
//   "core_share" counter is that cost at the timer's 24.4 ticks a second, as a
//   fraction of one core.
// - TickBackground*: the background inside those regions, drawn the way the
//   editor does (a canvas-sized copy made once, then blitted) against
//   resampling the 1000 x 800 artwork at every paint.
//
// Run pinned to one core, e.g.
//   taskset -c 3 build/bench/editor/hollowmere_editor_bench --benchmark_repetitions=10
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/asset_lookup.h"
#include "editor/plugin_editor.h"
#include "plugin/plugin_processor.h"

namespace {
constexpr double ticksPerSecond = 1000.0 / QuillforgeAudioProcessorEditor::timerIntervalMs;

struct EditorAtSize {
  explicit EditorAtSize(int width) {
    editor = std::make_unique<QuillforgeAudioProcessorEditor>(processor);
    editor->stopTimer();
    editor->setSize(width, width * 4 / 5);
    target = juce::Image(juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
    // Audio-like levels, so the meters draw lit segments and markers.
    processor.inputPeakDb[0].store(-9.0f);
    processor.inputPeakDb[1].store(-10.0f);
    processor.outputPeakDb[0].store(-4.0f);
    processor.outputPeakDb[1].store(-5.0f);
    for (auto& rms :
         {&processor.inputRmsDb[0], &processor.inputRmsDb[1], &processor.outputRmsDb[0], &processor.outputRmsDb[1]})
      rms->store(-18.0f);
    editor->timerCallback();
    paint(editor->getLocalBounds());
  }

  ~EditorAtSize() { editor.reset(); }

  void paint(const juce::RectangleList<int>& regions) {
    juce::Graphics g(target);
    g.reduceClipRegion(regions);
    editor->paintEntireComponent(g, true);
  }

  // The meter strips with their markers' overhang, and the readouts.
  juce::RectangleList<int> tickRegions() const {
    juce::RectangleList<int> regions;
    for (const auto left : {32.0f, 52.0f, 932.0f, 952.0f})
      regions.add(editor->designToScreen(left, 165, left + 14, 165 + 550).expanded(5));
    regions.add(editor->designToScreen(16, 730, 16 + 66, 730 + 34));
    regions.add(editor->designToScreen(918, 730, 918 + 66, 730 + 34));
    return regions;
  }

  juce::ScopedJuceInitialiser_GUI runtime;
  QuillforgeAudioProcessor processor;
  std::unique_ptr<QuillforgeAudioProcessorEditor> editor;
  juce::Image target;
};

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void BM_EditorFullRepaint(benchmark::State& state) {
  EditorAtSize fixture(static_cast<int>(state.range(0)));
  const juce::RectangleList<int> whole(fixture.editor->getLocalBounds());

  for (auto _ : state) fixture.paint(whole);
}

void BM_EditorTimerTick(benchmark::State& state) {
  EditorAtSize fixture(static_cast<int>(state.range(0)));
  const auto regions = fixture.tickRegions();

  for (auto _ : state) {
    fixture.processor.inputPeakDb[0].store(-9.0f);
    fixture.editor->timerCallback();
    fixture.paint(regions);
  }

  state.counters["core_share"] = benchmark::Counter(
      1.0 / ticksPerSecond, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The background alone inside the tick regions.
void backgroundInTickRegions(benchmark::State& state, bool cached) {
  EditorAtSize fixture(static_cast<int>(state.range(0)));
  const auto regions = fixture.tickRegions();
  const auto background = loadImageResource("background_new.png");
  const auto canvas = fixture.editor->getLocalBounds();

  juce::Image scaled(juce::Image::RGB, canvas.getWidth(), canvas.getHeight(), false);
  {
    juce::Graphics g(scaled);
    g.fillAll(juce::Colours::black);
    g.drawImage(background, canvas.toFloat(), juce::RectanglePlacement::stretchToFit);
  }

  for (auto _ : state) {
    juce::Graphics g(fixture.target);
    g.reduceClipRegion(regions);
    g.fillAll(juce::Colours::black);
    if (cached)
      g.drawImageAt(scaled, 0, 0);
    else
      g.drawImage(background, canvas.toFloat(), juce::RectanglePlacement::stretchToFit);
  }
}

void BM_TickBackgroundCached(benchmark::State& state) { backgroundInTickRegions(state, true); }
void BM_TickBackgroundResampledEachPaint(benchmark::State& state) { backgroundInTickRegions(state, false); }
}  // namespace

BENCHMARK(BM_EditorFullRepaint)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_EditorTimerTick)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_TickBackgroundResampledEachPaint)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_TickBackgroundCached)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
