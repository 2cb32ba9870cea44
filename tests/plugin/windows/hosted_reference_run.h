#pragma once

// One hosted run of the VST3 bundle, the same on every platform: a profile in
// one pedal (the other bypassed) at one host rate, the guitar test signal in,
// both output channels out. The Linux build writes its runs to files; the
// Windows build plays the same runs from the same input samples and compares.
//
// Reference file (little-endian, as both x86-64 targets are):
//   "HMRF" | uint32 format version | float64 host rate | int32 latency
//   | int32 channels | int64 frames | float32 samples, channel after channel.
// The input signal is stored the same way with a latency of 0.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/render/hosted_parameters.h"

namespace hollowmere_hosted_reference {

inline constexpr int profileCount = 20;
inline constexpr double rates[] = {44100.0, 48000.0};
inline constexpr int blockSize = 512;
// Long enough for single notes and the chord of the test signal.
inline constexpr double signalSeconds = 1.8;

struct Run {
  double rate;
  int pedal;    // 0 = A, 1 = B; the other pedal is bypassed
  int profile;  // 0..19
};

inline std::vector<Run> allRuns() {
  std::vector<Run> runs;
  for (double rate : rates)
    for (int pedal = 0; pedal < 2; ++pedal)
      for (int profile = 0; profile < profileCount; ++profile) runs.push_back({rate, pedal, profile});
  return runs;
}

inline std::string rateName(double rate) { return std::to_string(static_cast<int>(rate)); }

inline std::string runName(const Run& run) {
  return "Rate" + rateName(run.rate) + "_Pedal" + (run.pedal == 0 ? "A" : "B") + "_Profile" +
         (run.profile < 10 ? "0" : "") + std::to_string(run.profile);
}

// For test reports.
inline void PrintTo(const Run& run, std::ostream* os) { *os << runName(run); }

inline std::string inputFileName(double rate) { return "input_" + rateName(rate) + ".f32"; }
inline std::string outputFileName(const Run& run) { return runName(run) + ".f32"; }

struct Audio {
  double rate = 0.0;
  int latency = 0;
  int channels = 0;
  std::vector<float> samples;  // planar
  std::int64_t frames() const { return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};

inline constexpr std::uint32_t formatVersion = 1;

inline bool writeAudio(const juce::File& file, const Audio& audio) {
  juce::MemoryOutputStream out;
  out.write("HMRF", 4);
  out.writeInt(static_cast<int>(formatVersion));
  out.writeDouble(audio.rate);
  out.writeInt(audio.latency);
  out.writeInt(audio.channels);
  out.writeInt64(audio.frames());
  out.write(audio.samples.data(), audio.samples.size() * sizeof(float));
  return file.replaceWithData(out.getData(), out.getDataSize());
}

// The file's audio, or nothing (with the reason in `error`) when the file is
// missing, truncated or not a reference file.
inline std::optional<Audio> readAudio(const juce::File& file, std::string& error) {
  juce::MemoryBlock data;
  if (!file.loadFileAsData(data)) {
    error = "cannot read " + file.getFullPathName().toStdString();
    return std::nullopt;
  }
  juce::MemoryInputStream in(data, false);
  char magic[4] = {};
  constexpr size_t headerBytes = 4 + 4 + 8 + 4 + 4 + 8;
  if (data.getSize() < headerBytes || in.read(magic, 4) != 4 || std::memcmp(magic, "HMRF", 4) != 0 ||
      static_cast<std::uint32_t>(in.readInt()) != formatVersion) {
    error = file.getFullPathName().toStdString() + " is not a reference file of this version";
    return std::nullopt;
  }
  Audio audio;
  audio.rate = in.readDouble();
  audio.latency = in.readInt();
  audio.channels = in.readInt();
  const auto frames = in.readInt64();
  const auto payload = data.getSize() - headerBytes;
  if (audio.channels <= 0 || audio.channels > 8 || frames < 0 ||
      static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(audio.channels) * sizeof(float) != payload) {
    error = file.getFullPathName().toStdString() + ": header and size disagree";
    return std::nullopt;
  }
  audio.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(audio.channels));
  in.read(audio.samples.data(), static_cast<int>(payload));
  return audio;
}

// The bundle's plug-in, prepared for nothing yet. `path` is what JUCE's VST3
// hosting wants on this platform (the bundle on Linux, the DLL inside it on
// Windows).
inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::String& path, double rate,
                                                             juce::String& error) {
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> types;
  format.findAllTypesForFile(types, path);
  if (types.isEmpty()) {
    error = "no VST3 plug-in in " + path;
    return nullptr;
  }
  return format.createInstanceFromDescription(*types[0], rate, blockSize, error);
}

// Sets the run's parameters by normalised value (the same numbers on every
// platform), prepares the plug-in and plays `input` through it in blocks, the
// same signal on both channels. Give it a freshly loaded plug-in: one that has
// played before may start from the state it was left in.
inline Audio play(juce::AudioPluginInstance& plugin, const Run& run, const std::vector<float>& input,
                  juce::String& error) {
  const int otherProfile = (run.profile + 7) % profileCount;
  const auto profileValue = [](int profile) { return static_cast<float>(profile) / (profileCount - 1); };
  const std::pair<const char*, float> settings[] = {
      {"pedalAProfile", profileValue(run.pedal == 0 ? run.profile : otherProfile)},
      {"pedalBProfile", profileValue(run.pedal == 1 ? run.profile : otherProfile)},
      {"pedalABypass", run.pedal == 0 ? 0.0f : 1.0f},
      {"pedalBBypass", run.pedal == 1 ? 0.0f : 1.0f},
      {"pedalAMix", 1.0f},
      {"pedalBMix", 1.0f},
      {"gateActive", 1.0f},
      {"tight", 0.25f},
      {"mid", 0.6f},
      {"tone", 0.55f}};
  for (const auto& [id, value] : settings) {
    auto* parameter = hollowmere_tools::findHostedParameter(plugin, id);
    if (parameter == nullptr) {
      error = juce::String("the plug-in has no parameter ") + id;
      return {};
    }
    parameter->setValueNotifyingHost(value);
  }

  plugin.releaseResources();
  plugin.prepareToPlay(run.rate, blockSize);
  // A new latency reaches the host through the VST3 component handler, which
  // the host serves on its message thread.
  for (int i = 0; i < 20; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);

  Audio out;
  out.rate = run.rate;
  out.latency = plugin.getLatencySamples();
  out.channels = 2;
  out.samples.resize(input.size() * 2);
  juce::AudioBuffer<float> buffer(2, blockSize);
  juce::MidiBuffer midi;
  for (size_t offset = 0; offset < input.size(); offset += blockSize) {
    const int n = static_cast<int>(std::min(input.size() - offset, static_cast<size_t>(blockSize)));
    buffer.setSize(2, n, false, false, true);
    for (int c = 0; c < 2; ++c) buffer.copyFrom(c, 0, input.data() + offset, n);
    plugin.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
      std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                out.samples.begin() + static_cast<std::ptrdiff_t>(c * input.size() + offset));
  }
  return out;
}

}  // namespace hollowmere_hosted_reference
