// Writes the Linux build's hosted runs of the VST3 bundle (every profile in
// both pedals at 44100 and 48000 Hz) and their input signals into a folder, for
// the Windows build's test to compare against:
//   hollowmere_write_hosted_reference <folder> [<HOLLOWMERE.vst3>]
#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

#include "hosted_reference_run.h"
#include "tools/render/guitar_test_signal.h"

namespace ref = hollowmere_hosted_reference;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: hollowmere_write_hosted_reference <folder> [<HOLLOWMERE.vst3>]\n";
    return 2;
  }
  juce::ScopedJuceInitialiser_GUI juce;
  const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
  const juce::String bundle = argc == 3 ? juce::String(argv[2]) : juce::String(HOLLOWMERE_VST3_BUNDLE);
  if (!folder.createDirectory()) {
    std::cerr << "cannot create " << folder.getFullPathName() << "\n";
    return 1;
  }

  for (double rate : ref::rates) {
    ref::Audio input;
    input.rate = rate;
    input.channels = 1;
    input.samples = hollowmere_tools::makeGuitarTestSignal(rate, ref::signalSeconds);
    if (!ref::writeAudio(folder.getChildFile(ref::inputFileName(rate)), input)) {
      std::cerr << "cannot write into " << folder.getFullPathName() << "\n";
      return 1;
    }

    for (const auto& run : ref::allRuns()) {
      if (run.rate != rate) continue;
      // A fresh instance per run: the comparison must not depend on the order
      // in which either side plays its runs.
      juce::String error;
      auto plugin = ref::loadPlugin(bundle, rate, error);
      if (plugin == nullptr) {
        std::cerr << error << "\n";
        return 1;
      }
      const auto out = ref::play(*plugin, run, input.samples, error);
      if (error.isNotEmpty()) {
        std::cerr << error << "\n";
        return 1;
      }
      if (!ref::writeAudio(folder.getChildFile(ref::outputFileName(run)), out)) {
        std::cerr << "cannot write into " << folder.getFullPathName() << "\n";
        return 1;
      }
    }
  }
  std::cout << "Hosted reference runs written to " << folder.getFullPathName() << "\n";
  return 0;
}
