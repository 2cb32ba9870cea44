// hollowmere_editor_cpu: what the plug-in's editor costs a host while its window
// is open. The built bundle is hosted the way a DAW hosts it: an audio thread
// plays a signal through it in real time (48 kHz, 256-sample blocks, one block
// every 5.3 ms) while the message thread serves the plug-in's window. The
// process's CPU time (every thread, user and system) is measured over equal
// spans of wall time with the editor closed and then open; the difference, as a
// share of one core, is what the open window costs. Each run measures a closed
// and an open span; the summary gives the minimum and the median over the runs.
//
//   xvfb-run -a -s "-screen 0 2560x2048x24" hollowmere_editor_cpu
//       --plugin <HOLLOWMERE.vst3> [--width 2000] [--signal guitar|silence]
//       [--seconds 10] [--runs 5]
//
// --width sets the window's width; its height is four fifths of it. The guitar
// signal is the generated test signal of the listening tool, the same in both
// channels, looped.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tools/render/guitar_test_signal.h"
#include "tools/render/hosted_render.h"

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

struct Options {
  juce::String plugin;
  int width = 2000;
  bool silence = false;
  double seconds = 10.0;
  int runs = 5;
};

void usage() {
  std::cerr << "usage: hollowmere_editor_cpu --plugin <HOLLOWMERE.vst3> [--width 2000]\n"
               "       [--signal guitar|silence] [--seconds 10] [--runs 5]\n";
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const juce::String arg(argv[i]);
    auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
    if (arg == "--plugin")
      o.plugin = next();
    else if (arg == "--width")
      o.width = next().getIntValue();
    else if (arg == "--signal") {
      const auto signal = next();
      if (signal != "guitar" && signal != "silence") return std::nullopt;
      o.silence = signal == "silence";
    } else if (arg == "--seconds")
      o.seconds = next().getDoubleValue();
    else if (arg == "--runs")
      o.runs = next().getIntValue();
    else
      return std::nullopt;
  }
  if (o.plugin.isEmpty() || o.width < 100 || !(o.seconds > 0.0) || o.runs < 1) return std::nullopt;
  return o;
}

// Under a bare virtual X server JUCE's window creation sets off a harmless X
// protocol error, which Xlib's default handler would turn into an exit. JUCE
// loads libX11 at run time, so the non-fatal handler is installed the same way.
int ignoreXError(void*, void*) { return 0; }

void installNonFatalXErrorHandler() {
  using Handler = int (*)(void*, void*);
  using SetHandler = Handler (*)(Handler);
  if (auto* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
    if (auto* setHandler = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler"))) setHandler(&ignoreXError);
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Plays the signal through the processor one block per block period, as a
// host's audio callback does; a late block does not make the next ones early.
class RealTimeAudioThread {
 public:
  RealTimeAudioThread(juce::AudioProcessor& processor, std::vector<float> signal)
      : thread([this, &processor, signal = std::move(signal)] {
          juce::AudioBuffer<float> buffer(2, blockSize);
          juce::MidiBuffer midi;
          const auto period = std::chrono::duration<double>(blockSize / sampleRate);
          auto deadline = std::chrono::steady_clock::now();
          size_t position = 0;
          while (running.load()) {
            for (int i = 0; i < blockSize; ++i) {
              const auto sample = signal.empty() ? 0.0f : signal[position];
              position = signal.empty() ? 0 : (position + 1) % signal.size();
              buffer.setSample(0, i, sample);
              buffer.setSample(1, i, sample);
            }
            processor.processBlock(buffer, midi);
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            const auto now = std::chrono::steady_clock::now();
            if (deadline < now) deadline = now;
            std::this_thread::sleep_until(deadline);
          }
        }) {}

  ~RealTimeAudioThread() {
    running.store(false);
    thread.join();
  }
  RealTimeAudioThread(const RealTimeAudioThread&) = delete;
  RealTimeAudioThread& operator=(const RealTimeAudioThread&) = delete;

 private:
  std::atomic<bool> running{true};
  std::thread thread;  // last: starts after the flag it reads exists
};

void pumpMessages(double seconds) {
  juce::MessageManager::getInstance()->runDispatchLoopUntil(static_cast<int>(seconds * 1000.0));
}

// The process's CPU time over a span of wall time spent serving the message
// loop, as a share of one core.
double coreShareWhilePumping(double seconds) {
  const auto wallStart = std::chrono::steady_clock::now();
  const auto cpuStart = processCpuSeconds();
  pumpMessages(seconds);
  const auto cpu = processCpuSeconds() - cpuStart;
  const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return cpu / wall;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

int run(const Options& options) {
  const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(options.plugin);
  juce::String error;
  auto instance = hollowmere_tools::loadPluginBundle(bundle, sampleRate, blockSize, error);
  if (instance == nullptr) {
    std::cerr << "could not load the plug-in: " << error << "\n";
    return 1;
  }
  instance->prepareToPlay(sampleRate, blockSize);

  const auto height = options.width * 4 / 5;
  std::vector<float> signal;
  if (!options.silence) signal = hollowmere_tools::makeGuitarTestSignal(sampleRate, 20.0);

  std::printf("editor %d x %d, %s, %.1f s spans, %d runs\n", options.width, height,
              options.silence ? "silence" : "guitar", options.seconds, options.runs);
  std::printf("run  closed %%  open %%  editor %%\n");

  std::vector<double> differences;
  {
    RealTimeAudioThread audio(*instance, std::move(signal));
    // The models load and the caches fill before anything is measured.
    pumpMessages(2.0);

    for (int r = 0; r < options.runs; ++r) {
      const auto closed = coreShareWhilePumping(options.seconds);

      std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
      if (editor == nullptr) {
        std::cerr << "the plug-in made no editor\n";
        return 1;
      }
      editor->setTopLeftPosition(0, 0);
      editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
      editor->setVisible(true);
      editor->setSize(options.width, height);
      pumpMessages(1.5);
      if (editor->getWidth() != options.width || editor->getHeight() != height) {
        std::cerr << "the window is " << editor->getWidth() << " x " << editor->getHeight() << ", not " << options.width
                  << " x " << height << "\n";
        return 1;
      }

      const auto open = coreShareWhilePumping(options.seconds);
      editor.reset();
      pumpMessages(0.5);

      differences.push_back(open - closed);
      std::printf("%3d  %8.2f  %6.2f  %8.2f\n", r + 1, 100.0 * closed, 100.0 * open, 100.0 * (open - closed));
      std::fflush(stdout);
    }
  }

  instance->releaseResources();
  std::printf("editor %% of a core: min %.2f, median %.2f\n",
              100.0 * *std::min_element(differences.begin(), differences.end()), 100.0 * median(differences));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  installNonFatalXErrorHandler();
  juce::ScopedJuceInitialiser_GUI juceRuntime;
  return run(*options);
}
