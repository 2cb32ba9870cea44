// hollowmere_render: plays a WAV file (or a generated guitar-like test signal)
// through the built HOLLOWMERE VST3 bundle, hosted like a DAW would, and writes
// the result as a WAV file, so that a person can listen to every profile.
//
//   hollowmere_render --plugin <HOLLOWMERE.vst3> --output out.wav
//                     [--input in.wav | --seconds 8] [--rate 48000] [--block 512]
//                     [--state saved.bin] [--set id=value]...
//   hollowmere_render --plugin <HOLLOWMERE.vst3> --every-profile <folder> [...]
//
// --set takes the plug-in's parameter IDs and real values (dB, 0..1, Q); the
// profile parameters take an index 0..19 or a profile name. --every-profile
// writes one file per profile, played by pedal A alone and fully wet (pedal A's
// mix at 1 unless --set pedalAMix=... chooses another).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "tools/render/guitar_test_signal.h"
#include "tools/render/hosted_render.h"
#include "tools/render/hosted_settings.h"

namespace {

using hollowmere_tools::kProfileCount;
using hollowmere_tools::kProfileNames;

struct Options {
  juce::String plugin, input, output, state, everyProfile;
  double seconds = 8.0;
  double rate = 48000.0;
  int block = 512;
  juce::StringPairArray settings;
  juce::StringArray settingOrder;
};

void usage() {
  std::cerr << "usage: hollowmere_render --plugin <HOLLOWMERE.vst3> (--output out.wav | --every-profile <folder>)\n"
               "       [--input in.wav | --seconds 8] [--rate 48000] [--block 512] [--state saved.bin]\n"
               "       [--set id=value]...   e.g. --set pedalAProfile=Oakenshade --set output=-6\n";
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const juce::String arg(argv[i]);
    auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
    if (arg == "--plugin")
      o.plugin = next();
    else if (arg == "--input")
      o.input = next();
    else if (arg == "--output")
      o.output = next();
    else if (arg == "--state")
      o.state = next();
    else if (arg == "--every-profile")
      o.everyProfile = next();
    else if (arg == "--seconds")
      o.seconds = next().getDoubleValue();
    else if (arg == "--rate")
      o.rate = next().getDoubleValue();
    else if (arg == "--block")
      o.block = next().getIntValue();
    else if (arg == "--set") {
      const auto pair = next();
      if (!pair.contains("=")) return std::nullopt;
      o.settings.set(pair.upToFirstOccurrenceOf("=", false, false), pair.fromFirstOccurrenceOf("=", false, false));
      o.settingOrder.add(pair.upToFirstOccurrenceOf("=", false, false));
    } else
      return std::nullopt;
  }
  if (o.plugin.isEmpty() || (o.output.isEmpty() && o.everyProfile.isEmpty()) || o.block < 1 || !(o.rate > 1.0))
    return std::nullopt;
  return o;
}

bool setParameter(juce::AudioProcessor& instance, const juce::String& id, const juce::String& text) {
  juce::String error;
  if (hollowmere_tools::setParameterFromText(instance, id, text, error)) return true;
  std::cerr << error << "\n";
  return false;
}

juce::AudioBuffer<float> readInput(const Options& o, double& rate) {
  if (o.input.isEmpty()) {
    auto mono = hollowmere_tools::makeGuitarTestSignal(rate, o.seconds);
    juce::AudioBuffer<float> buffer(2, static_cast<int>(mono.size()));
    for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, mono.data(), static_cast<int>(mono.size()));
    return buffer;
  }
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::unique_ptr<juce::AudioFormatReader> reader(
      formats.createReaderFor(juce::File::getCurrentWorkingDirectory().getChildFile(o.input)));
  if (reader == nullptr) return {};
  rate = reader->sampleRate;
  juce::AudioBuffer<float> buffer(2, static_cast<int>(reader->lengthInSamples));
  reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
  return buffer;
}

bool writeOutput(const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate) {
  file.deleteFile();
  std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
  if (stream == nullptr) return false;
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
  if (writer == nullptr) return false;
  stream.release();  // the writer owns it now
  return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& path, double rate, int block) {
  juce::String error;
  auto instance = hollowmere_tools::loadPluginBundle(juce::File::getCurrentWorkingDirectory().getChildFile(path), rate,
                                                     block, error);
  if (instance == nullptr) std::cerr << error << "\n";
  return instance;
}

int run(const Options& o) {
  double rate = o.rate;
  const auto input = readInput(o, rate);
  if (input.getNumSamples() == 0) {
    std::cerr << "cannot read " << o.input << "\n";
    return 1;
  }
  auto instance = load(o.plugin, rate, o.block);
  if (instance == nullptr) {
    std::cerr << "cannot load " << o.plugin << "\n";
    return 1;
  }
  if (o.state.isNotEmpty()) {
    juce::MemoryBlock blob;
    if (!juce::File::getCurrentWorkingDirectory().getChildFile(o.state).loadFileAsData(blob)) {
      std::cerr << "cannot read " << o.state << "\n";
      return 1;
    }
    instance->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
  }
  for (const auto& id : o.settingOrder)
    if (!setParameter(*instance, id, o.settings[id])) return 1;

  if (o.everyProfile.isEmpty()) {
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(o.output);
    if (!writeOutput(file, hollowmere_tools::renderAligned(*instance, input, rate, o.block), rate)) return 1;
    std::cout << file.getFullPathName() << "\n";
    return 0;
  }

  const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(o.everyProfile);
  folder.createDirectory();
  setParameter(*instance, "pedalBBypass", "1");
  setParameter(*instance, "pedalABypass", "0");
  // Fully wet, so that a listener hears the amp alone (the mix defaults to half dry),
  // unless the mix was chosen on the command line.
  if (!o.settings.containsKey("pedalAMix") && !setParameter(*instance, "pedalAMix", "1")) return 1;
  for (int p = 0; p < kProfileCount; ++p) {
    setParameter(*instance, "pedalAProfile", juce::String(p));
    const auto file = folder.getChildFile(juce::String(p).paddedLeft('0', 2) + "_" + kProfileNames[p] + ".wav");
    if (!writeOutput(file, hollowmere_tools::renderAligned(*instance, input, rate, o.block), rate)) return 1;
    std::cout << file.getFullPathName() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  juce::ScopedJuceInitialiser_GUI juce;
  return run(*options);
}
