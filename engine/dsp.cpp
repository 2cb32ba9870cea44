/*
 * Supplies the behaviour every model shares: a per-thread default for prewarming on reset, a
 * pass-through process, and reset, which records the host rate, announces the block size through
 * the virtual setter and then prewarms. Buffer keeps one float history per input channel whose
 * write position input_buffer_offset never falls below receptive_field, so that many past samples
 * precede it. For each block update_input_buffers grows, rewinds and fills the history; the
 * subclass reads from the offset and then calls advance_input_buffer. reserve_input_history grows
 * it ahead of time while keeping the past samples.
 */
#include "engine/dsp.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace amp {

namespace {
// thread_local, so a build on one thread that changes the default leaves models built on other
// threads as they are.
thread_local bool default_prewarm_on_reset = true;
}

// Returns the old value so the caller can put it back with restore_default_prewarm_on_reset when
// its build ends.
bool exchange_default_prewarm_on_reset(bool value) {
  const bool previous = default_prewarm_on_reset;
  default_prewarm_on_reset = value;
  return previous;
}

void restore_default_prewarm_on_reset(bool value) { default_prewarm_on_reset = value; }

bool get_default_prewarm_on_reset() { return default_prewarm_on_reset; }

// The prewarm flag is copied from this thread's default here; later changes to the default leave
// existing models alone.
DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate(expected_sample_rate_),
      prewarm_on_reset(default_prewarm_on_reset),
      in_channels(in_channels_),
      out_channels(out_channels_) {
  if (in_channels < 1 || out_channels < 1) throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm() {
  // With no size announced, 4096 goes through the virtual setter so a subclass sizes its buffers
  // before the zero blocks run.
  if (max_buffer_size == 0) set_max_buffer_size(4096);
  const int count = prewarm_samples();
  if (count == 0) return;
  const int block = std::max(1, max_buffer_size);

  std::vector<std::vector<double>> inputs(in_channels, std::vector<double>(block, 0.0));
  std::vector<std::vector<double>> outputs(out_channels, std::vector<double>(block, 0.0));
  std::vector<double*> input_ptrs(in_channels);
  std::vector<double*> output_ptrs(out_channels);
  for (int c = 0; c < in_channels; ++c) input_ptrs[c] = inputs[c].data();
  for (int c = 0; c < out_channels; ++c) output_ptrs[c] = outputs[c].data();

  // Runs whole blocks, so the count rounds up: 5000 samples with 4096-frame blocks runs two
  // blocks, 8192 frames. done is long long so the last addition cannot overflow.
  for (long long done = 0; done < count; done += block) process(input_ptrs.data(), output_ptrs.data(), block);
}

void DSP::process(double** input, double** output, int num_frames) {
  if (num_frames <= 0) return;
  // The first min(in, out) channels are copied and any further output is zeroed: one input and two
  // outputs copy channel 0 and zero channel 1.
  const int shared = std::min(in_channels, out_channels);
  for (int c = 0; c < shared; ++c) {
    // memmove: the wrapper runs models in place, so the ranges may coincide.
    if (input[c] != output[c]) std::memmove(output[c], input[c], sizeof(double) * static_cast<size_t>(num_frames));
  }
  for (int c = shared; c < out_channels; ++c) std::fill(output[c], output[c] + num_frames, 0.0);
}

void DSP::reset(double sample_rate, int size) {
  host_sample_rate = sample_rate;
  has_host_sample_rate = true;
  // Goes through the virtual setter so a subclass resizes before prewarm runs blocks of that size.
  set_max_buffer_size(size);
  if (prewarm_on_reset) prewarm();
}

bool DSP::copy_state_from(const DSP& /*other*/) { return false; }

void DSP::set_loudness(double value) {
  loudness = value;
  loudness_known = true;
}

double DSP::get_loudness() const {
  if (!loudness_known) throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
  return loudness;
}

void DSP::set_input_level(double value) {
  input_level.value = static_cast<float>(value);
  input_level.known = true;
}

void DSP::set_output_level(double value) {
  output_level.value = static_cast<float>(value);
  output_level.known = true;
}

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_) {
  // A receptive field of 8 starts each channel with 256 zeros.
  set_receptive_field(receptive_field_, input_buffer_safety_factor * receptive_field_);
}

Buffer::~Buffer() {
  outputs.clear();
  input_buffers.clear();
}

void Buffer::set_receptive_field(int receptive_field_, int buffer_size) {
  receptive_field = receptive_field_;
  input_buffers.resize(in_channels);
  // The zeros stand for silence before the first block; a negative size leaves the history empty.
  for (auto& history : input_buffers) history.assign(static_cast<size_t>(std::max(0, buffer_size)), 0.0f);
  outputs.resize(out_channels);
  // The first receptive_field slots hold that silence, so writing starts right after them.
  input_buffer_offset = receptive_field;
}

void Buffer::set_receptive_field(int receptive_field_) {
  set_receptive_field(receptive_field_, input_buffer_safety_factor * receptive_field_);
}

void Buffer::update_input_buffers(double** input, int num_frames) {
  // Example: 512 frames with a receptive field of 8 need 32*512 + 8 = 16392 slots, so the history
  // grows to 32768, the next power of two.
  const long long minimum = static_cast<long long>(input_buffer_safety_factor) * num_frames + receptive_field;
  for (auto& history : input_buffers) {
    if (static_cast<long long>(history.size()) < minimum) {
      long long length = 2;
      while (length < minimum) length *= 2;
      // Growing here discards the old samples, unlike reserve_input_history, which keeps the
      // receptive field.
      history.assign(static_cast<size_t>(length), 0.0f);
    }
  }
  // Rewinds when the block would run past the end; every channel's history has the same length, so
  // channel 0 decides for all.
  if (!input_buffers.empty() &&
      static_cast<size_t>(input_buffer_offset) + static_cast<size_t>(num_frames) > input_buffers[0].size())
    rewind_input_buffers();

  for (int c = 0; c < in_channels; ++c) {
    float* history = input_buffers[c].data() + input_buffer_offset;
    for (int k = 0; k < num_frames; ++k) history[k] = static_cast<float>(input[c][k]);
  }
  // assign within the capacity set by reserve_input_history does not reallocate.
  for (auto& out : outputs) out.assign(static_cast<size_t>(std::max(0, num_frames)), 0.0f);
}

void Buffer::reserve_input_history(int max_frames) {
  const long long minimum =
      static_cast<long long>(input_buffer_safety_factor) * std::max(max_frames, 0) + receptive_field;
  bool grown = false;
  for (auto& history : input_buffers) {
    if (static_cast<long long>(history.size()) >= minimum) continue;
    long long length = 2;
    while (length < minimum) length *= 2;
    std::vector<float> larger(static_cast<size_t>(length), 0.0f);
    // Carries the receptive_field samples just before the write position to the front of the new
    // history, so the next block still sees its past.
    std::copy(history.begin() + (input_buffer_offset - receptive_field), history.begin() + input_buffer_offset,
              larger.begin());
    history.swap(larger);
    grown = true;
  }
  // The offset moves only when a history was replaced; otherwise the current position stays valid.
  if (grown) input_buffer_offset = receptive_field;
  for (auto& out : outputs) out.reserve(static_cast<size_t>(std::max(max_frames, 0)));
}

void Buffer::rewind_input_buffers() {
  for (auto& history : input_buffers) {
    if (receptive_field > 0) {
      const int from = input_buffer_offset - receptive_field;
      // A forward copy is correct even when the ranges overlap, because each sample moves to an
      // equal or lower index. Example: receptive field 8 at offset 200 copies slots 192 to 199
      // into 0 to 7, and the next write starts at 8.
      for (int k = 0; k < receptive_field; ++k) history[k] = history[from + k];
    }
  }
  input_buffer_offset = receptive_field;
}

}  // namespace amp
