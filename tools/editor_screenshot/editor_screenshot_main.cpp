// hollowmere_editor_screenshot: renders the plug-in's editor to a PNG file. The
// processor plays a guitar-like signal while the editor's meter timer ticks, so
// the meters and readouts show the levels of real audio.
//
//   hollowmere_editor_screenshot [--output editor.png] [--width 1000]
//                                [--seconds 1.5] [--set parameterID=value ...]
//
// The height follows the editor's fixed aspect ratio. No display is needed.

#include <cstdio>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/plugin_editor.h"
#include "plugin/plugin_processor.h"
#include "tools/render/guitar_test_signal.h"

namespace {
int usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: hollowmere_editor_screenshot [--output FILE.png] [--width 750..2000] "
               "[--seconds S] [--set parameterID=value ...]\n",
               message);
  return 2;
}

bool setParameter(QuillforgeAudioProcessor& processor, const juce::String& assignment) {
  const auto id = assignment.upToFirstOccurrenceOf("=", false, false).trim();
  const auto text = assignment.fromFirstOccurrenceOf("=", false, false).trim();
  auto* parameter = processor.getValueTreeState().getParameter(id);

  if (parameter == nullptr || text.isEmpty()) return false;

  // A profile may be given by name; everything else by its real value.
  auto normalised = parameter->getValueForText(text);
  if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
      ranged != nullptr && text.containsOnly("-+.0123456789"))
    normalised = ranged->convertTo0to1(text.getFloatValue());

  parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, normalised));
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  juce::String output = "editor.png";
  int width = 1000;
  double seconds = 1.5;
  juce::StringArray assignments;

  for (int i = 1; i < argc; ++i) {
    const juce::String arg(argv[i]);
    const auto hasValue = i + 1 < argc;

    if (arg == "--output" && hasValue)
      output = argv[++i];
    else if (arg == "--width" && hasValue)
      width = juce::String(argv[++i]).getIntValue();
    else if (arg == "--seconds" && hasValue)
      seconds = juce::String(argv[++i]).getDoubleValue();
    else if (arg == "--set" && hasValue)
      assignments.add(argv[++i]);
    else
      return usage(("unknown or incomplete argument: " + arg).toRawUTF8());
  }

  if (width < 750 || width > 2000) return usage("the width must lie between 750 and 2000");
  if (!(seconds > 0.0 && seconds <= 60.0)) return usage("the seconds must lie above 0 and at most 60");

  juce::ScopedJuceInitialiser_GUI juceRuntime;
  QuillforgeAudioProcessor processor;

  for (const auto& assignment : assignments)
    if (!setParameter(processor, assignment)) return usage(("cannot set " + assignment).toRawUTF8());

  constexpr double sampleRate = 48000.0;
  constexpr int blockSize = 492;  // four blocks make one 41 ms meter tick
  processor.prepareToPlay(sampleRate, blockSize);

  auto editor = std::make_unique<QuillforgeAudioProcessorEditor>(processor);
  editor->setSize(width, width * 4 / 5);

  const auto signal = hollowmere_tools::makeGuitarTestSignal(sampleRate, seconds);
  juce::AudioBuffer<float> buffer(2, blockSize);
  juce::MidiBuffer midi;
  int blocks = 0;

  for (size_t start = 0; start + static_cast<size_t>(blockSize) <= signal.size();
       start += static_cast<size_t>(blockSize)) {
    for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, signal.data() + start, blockSize);

    processor.processBlock(buffer, midi);

    // The meters' timer, as the message thread would run it every 41 ms.
    if (++blocks % 4 == 0) {
      juce::Thread::sleep(41);
      editor->timerCallback();
    }
  }

  const auto snapshot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
  editor.reset();
  processor.releaseResources();

  juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(output);
  file.deleteFile();
  juce::FileOutputStream stream(file);
  juce::PNGImageFormat png;

  if (!stream.openedOk() || !png.writeImageToStream(snapshot, stream)) {
    std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
    return 1;
  }

  std::printf("%s (%d x %d)\n", file.getFullPathName().toRawUTF8(), snapshot.getWidth(), snapshot.getHeight());
  return 0;
}
