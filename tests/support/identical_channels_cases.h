#pragma once

// The cases of the one-run-for-identical-channels comparison, shared by the
// processor-level and the hosted test: a plan of stretches in which the two
// input channels carry the same samples or not, with profile changes and
// state restores between them, played through a processor in host blocks.
// The processor under test runs one model per pedal while it may; the
// reference, a processor forced to run both channels always, must give the
// same output bit for bit.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/guitar_test_signal.h"

namespace identical_channels_cases {

// What happens at the start of a stretch, at a block boundary.
enum class Event { none, profileChange, stateRestore };

// `length` samples in which the second channel carries the first channel's
// samples (identical) or a signal of its own.
struct Stretch {
  int length;
  bool identical;
  Event before = Event::none;
};

struct Scenario {
  std::string name;
  bool mono = false;
  bool pedalBBypassed = false;
  // The stretches for a host block size (boundaries placed on or between
  // block boundaries as the scenario wants).
  std::function<std::vector<Stretch>(int block)> plan;
};

// n samples rounded up to whole blocks: the next stretch starts at a block
// boundary.
inline int wholeBlocks(int n, int block) { return (n + block - 1) / block * block; }
// n samples rounded up to whole blocks and half a block more: the next
// stretch starts inside a block.
inline int intoABlock(int n, int block) { return wholeBlocks(n, block) + block / 2 + 1; }

inline std::vector<Scenario> scenarios() {
  constexpr int kStretch = 3000;
  const auto switchAtBoundaries = [](int block) {
    return std::vector<Stretch>{{wholeBlocks(kStretch, block), true},
                                {wholeBlocks(kStretch, block), false},
                                {wholeBlocks(kStretch, block), true}};
  };
  const auto switchInsideBlocks = [](int block) {
    return std::vector<Stretch>{
        {intoABlock(kStretch, block), true}, {wholeBlocks(kStretch, block), false}, {kStretch, true}};
  };
  // Each event comes while the channels are in step, once on a pair that has
  // only seen identical samples and once after they parted, so the new pair
  // starts in step and parts again.
  const auto withEvents = [](Event event) {
    return [event](int block) {
      return std::vector<Stretch>{{wholeBlocks(kStretch, block), true},
                                  {wholeBlocks(kStretch, block), true, event},
                                  {wholeBlocks(kStretch, block), false},
                                  {wholeBlocks(kStretch, block), true, event},
                                  {wholeBlocks(kStretch, block), false}};
    };
  };
  return {
      {"IdenticalThroughout", false, false,
       [](int block) {
         return std::vector<Stretch>{{3 * kStretch + block, true}};
       }},
      {"SwitchAtBlockBoundaries", false, false, switchAtBoundaries},
      {"SwitchInsideBlocks", false, false, switchInsideBlocks},
      {"MonoLayout", true, false, switchAtBoundaries},
      {"PedalBBypassed", false, true, switchInsideBlocks},
      {"ProfileChanges", false, false, withEvents(Event::profileChange)},
      {"StateRestores", false, false, withEvents(Event::stateRestore)},
  };
}

// Pedal A's profile after the k-th profile change of a run (k from 0); the
// processors start on profile 0.
inline int profileAfterChange(int k) { return k % 2 == 0 ? 3 : 0; }

struct Input {
  std::vector<float> channels[2];
  // The sample positions (block boundaries) where events happen, in order.
  std::vector<std::pair<int, Event>> events;
};

inline Input makeInput(const std::vector<Stretch>& plan, double rate) {
  int total = 0;
  for (const auto& s : plan) total += s.length;
  const auto guitar = hollowmere_tools::makeGuitarTestSignal(rate, static_cast<double>(total) / rate + 0.01);
  Input input;
  input.channels[0].assign(guitar.begin(), guitar.begin() + total);
  input.channels[1] = input.channels[0];
  int position = 0;
  for (const auto& s : plan) {
    if (s.before != Event::none) input.events.emplace_back(position, s.before);
    // The other channel: the same guitar, quieter, so every sample differs.
    if (!s.identical)
      for (int i = position; i < position + s.length; ++i)
        input.channels[1][static_cast<size_t>(i)] = 0.6f * input.channels[0][static_cast<size_t>(i)];
    position += s.length;
  }
  return input;
}

// Plays the input through the processors side by side, each block through
// each of them in turn, in blocks of `block` samples on `channels` channels
// (1 or 2; a mono run plays the first channel), and returns each processor's
// output channels one after the other. `onEvent` runs before the block that
// starts at an event's position; `afterBlock` after every block, with the
// position the next block starts at.
inline std::vector<std::vector<float>> play(const std::vector<juce::AudioProcessor*>& processors, const Input& input,
                                            int channels, int block, const std::function<void(Event)>& onEvent,
                                            const std::function<void(int)>& afterBlock = {}) {
  const int total = static_cast<int>(input.channels[0].size());
  std::vector<std::vector<float>> out(processors.size(), std::vector<float>(static_cast<size_t>(channels * total)));
  juce::AudioBuffer<float> buffer(channels, block);
  juce::MidiBuffer midi;
  size_t nextEvent = 0;
  for (int offset = 0; offset < total; offset += block) {
    while (nextEvent < input.events.size() && input.events[nextEvent].first <= offset) {
      onEvent(input.events[nextEvent].second);
      ++nextEvent;
    }
    const int n = std::min(block, total - offset);
    for (size_t p = 0; p < processors.size(); ++p) {
      buffer.setSize(channels, n, false, false, true);
      for (int c = 0; c < channels; ++c) buffer.copyFrom(c, 0, input.channels[c].data() + offset, n);
      processors[p]->processBlock(buffer, midi);
      for (int c = 0; c < channels; ++c)
        std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                  out[p].begin() + static_cast<std::ptrdiff_t>(c * total + offset));
    }
    if (afterBlock) afterBlock(offset + n);
  }
  return out;
}

// Where two outputs first differ (their size when nowhere).
inline size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && std::memcmp(&a[i], &b[i], sizeof(float)) == 0) ++i;
  return i;
}

// The rates and block sizes every scenario runs at.
struct Setting {
  double rate;
  int block;
};

inline std::vector<Setting> settings() {
  std::vector<Setting> all;
  for (double rate : {44100.0, 48000.0})
    for (int block : {32, 64, 256, 279}) all.push_back({rate, block});
  return all;
}

inline std::string caseName(const Scenario& scenario, const Setting& setting) {
  return scenario.name + "_Rate" + std::to_string(static_cast<int>(setting.rate)) + "_Block" +
         std::to_string(setting.block);
}

}  // namespace identical_channels_cases
