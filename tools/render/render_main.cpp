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
#include "tools/render/hosted_parameters.h"

namespace {

const char* const kProfileNames[] = {"Lumenfold",  "Quietmoss",   "Saltmarsh",  "Emberline",  "Thistle",
                                     "Pinecrest",  "Hazelbrook",  "Ironbell",   "Kettleburn", "Mirecourt",
                                     "Oakenshade", "Nettlecombe", "Driftglass", "Copperfen",  "Greywillow",
                                     "Amberwick",  "Wrenhaven",   "Yarrowdale", "Foxglade",   "Umberfield"};
constexpr int kProfiles = 20;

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
  auto* parameter = hollowmere_tools::findHostedParameter(instance, id);
  if (parameter == nullptr) {
    std::cerr << "no parameter " << id << "\n";
    return false;
  }
  float normalised;
  if (id == "pedalAProfile" || id == "pedalBProfile") {
    int index = -1;
    for (int p = 0; p < kProfiles; ++p)
      if (text.equalsIgnoreCase(kProfileNames[p])) index = p;
    if (index < 0 && text.containsOnly("0123456789")) index = text.getIntValue();
    if (index < 0 || index >= kProfiles) {
      std::cerr << "no profile " << text << "\n";
      return false;
    }
    normalised = static_cast<float>(index) / static_cast<float>(kProfiles - 1);
  } else if (id == "pedalABypass" || id == "pedalBBypass" || id == "gateActive") {
    normalised = (text == "1" || text.equalsIgnoreCase("true") || text.equalsIgnoreCase("on")) ? 1.0f : 0.0f;
  } else {
    normalised = parameter->getValueForText(text);
  }
  parameter->beginChangeGesture();
  parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, normalised));
  parameter->endChangeGesture();
  return true;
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
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> types;
  format.findAllTypesForFile(types, juce::File::getCurrentWorkingDirectory().getChildFile(path).getFullPathName());
  if (types.isEmpty()) return nullptr;
  juce::String error;
  auto instance = format.createInstanceFromDescription(*types[0], rate, block, error);
  if (instance == nullptr) std::cerr << error << "\n";
  return instance;
}

// Renders the whole input in host-sized blocks, then the plug-in's latency in
// silence; the first `latency` output samples are dropped so that the file lines
// up with the input.
juce::AudioBuffer<float> render(juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, double rate,
                                int block) {
  instance.prepareToPlay(rate, block);
  const int latency = instance.getLatencySamples();
  const int total = input.getNumSamples() + latency;
  juce::AudioBuffer<float> output(2, total);
  output.clear();
  juce::AudioBuffer<float> chunk(2, block);
  juce::MidiBuffer midi;
  for (int offset = 0; offset < total; offset += block) {
    const int n = std::min(block, total - offset);
    chunk.setSize(2, n, false, false, true);
    chunk.clear();
    for (int c = 0; c < 2; ++c)
      if (offset < input.getNumSamples())
        chunk.copyFrom(c, 0, input, c, offset, std::min(n, input.getNumSamples() - offset));
    instance.processBlock(chunk, midi);
    for (int c = 0; c < 2; ++c) output.copyFrom(c, offset, chunk, c, 0, n);
  }
  instance.releaseResources();
  juce::AudioBuffer<float> aligned(2, input.getNumSamples());
  for (int c = 0; c < 2; ++c) aligned.copyFrom(c, 0, output, c, latency, input.getNumSamples());
  return aligned;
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
    if (!writeOutput(file, render(*instance, input, rate, o.block), rate)) return 1;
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
  for (int p = 0; p < kProfiles; ++p) {
    setParameter(*instance, "pedalAProfile", juce::String(p));
    const auto file = folder.getChildFile(juce::String(p).paddedLeft('0', 2) + "_" + kProfileNames[p] + ".wav");
    if (!writeOutput(file, render(*instance, input, rate, o.block), rate)) return 1;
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
