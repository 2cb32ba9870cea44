/*
 * Applies one FIR filter, with an optional bias, to each channel that has both an input and an
 * output; output channels beyond min(in, out) are zeroed. The constructor validates the document's
 * sizes before the Buffer base allocates and stores the taps. select_implementation then picks
 * either a direct dot product per frame or a uniformly partitioned FFT convolution. The FFT path
 * still applies the first H taps directly, adding no latency, while the other taps act on blocks
 * of B input samples whose results are overlap-added into a per-channel output ring read one slot
 * per frame. Both paths call update_input_buffers before reading the history and
 * advance_input_buffer after.
 */
#include "engine/linear/linear.h"

#include <algorithm>
#include <stdexcept>

namespace amp {

namespace {

// Every size the document controls is checked before the input history (32
// blocks plus the receptive field per channel) is allocated.
int checked_receptive_field(int in_channels, int out_channels, int receptive_field, bool bias,
                            const std::vector<float>& weights) {
  if (in_channels < 1 || out_channels < 1) throw std::runtime_error("Channel counts must be positive");
  if (receptive_field < 0) throw std::runtime_error("Linear: \"receptive_field\" must not be negative");
  // One value per tap plus one for the bias: receptive_field 4 with a bias needs 5 weights.
  if (weights.size() != static_cast<size_t>(receptive_field) + (bias ? 1u : 0u))
    throw std::runtime_error("Params vector does not match expected size based on architecture parameters");
  if (in_channels > linear::max_channels || out_channels > linear::max_channels)
    throw std::runtime_error("Linear: \"in_channels\" and \"out_channels\" must not exceed " +
                             std::to_string(linear::max_channels));
  // The product is taken in long long so that it cannot overflow, and a zero receptive field still
  // counts one tap per channel.
  if (static_cast<long long>(in_channels) * std::max(receptive_field, 1) > linear::max_history_taps)
    throw std::runtime_error("Linear: \"in_channels\" x \"receptive_field\" must not exceed " +
                             std::to_string(linear::max_history_taps));
  return receptive_field;
}

}  // namespace

Linear::Linear(int in_channels_, int out_channels_, int receptive_field_, bool has_bias,
               const std::vector<float>& weights, double expected_sample_rate_,
               linear::LinearImplementation implementation)
    : Buffer(in_channels_, out_channels_,
             checked_receptive_field(in_channels_, out_channels_, receptive_field_, has_bias, weights),
             expected_sample_rate_),
      requested_implementation(implementation) {
  const int T = receptive_field_;
  taps.assign(weights.begin(), weights.begin() + T);
  reversed_taps.resize(T);
  // Reversed so that a dot product with an oldest-first window gives y[j] = sum of taps[m] x[j -
  // m]; with T = 3, (w2, w1, w0) meets (x[j-2], x[j-1], x[j]).
  for (int i = 0; i < T; ++i) reversed_taps(i) = weights[T - 1 - i];
  bias = has_bias ? weights[T] : 0.0f;
  input_slices.resize(static_cast<size_t>(in_channels));
  output_slices.resize(static_cast<size_t>(out_channels));
  effective_implementation = linear::LinearImplementation::Direct;
  select_implementation();
}

void Linear::set_max_buffer_size(int size) {
  DSP::set_max_buffer_size(size);
  reserve_input_history(size);
  // Reselecting builds the FFT state anew, so any partly filled block and pending ring output are
  // dropped.
  select_implementation();
}

void Linear::select_implementation() {
  using linear::LinearImplementation;
  switch (requested_implementation) {
    case LinearImplementation::Direct:
      effective_implementation = LinearImplementation::Direct;
      break;
    case LinearImplementation::PartitionedFft:
      effective_implementation = LinearImplementation::PartitionedFft;
      break;
    case LinearImplementation::Auto:
      // Under Auto, 300 taps go to the FFT path and 256 stay direct.
      effective_implementation =
          receptive_field > 256 ? LinearImplementation::PartitionedFft : LinearImplementation::Direct;
      break;
  }
  if (effective_implementation == LinearImplementation::PartitionedFft)
    build_partitioned_fft();
  else
    fft_state.reset();
}

void Linear::build_partitioned_fft() {
  auto state = std::make_unique<linear::PartitionedFftState>();
  const int T = receptive_field;
  const int B = linear::partitioned_fft_block_size(T);
  const int N = 2 * B;
  const int H = std::min(B, T);
  // For T = 1000: B = 256, N = 512, H = 256, and the remaining 744 taps form P = 3 partitions of
  // 256, 256 and 232 taps. P is nonzero only when T exceeds B, so H then equals B.
  const int P = T > H ? linear::ceil_div(T - H, B) : 0;
  state->block_size = B;
  state->fft_size = N;
  state->head_length = H;
  state->partition_count = P;
  state->ring_size = 4 * B;
  state->frame_counter = 0;

  fft_head_taps.resize(H);
  for (int i = 0; i < H; ++i) fft_head_taps(i) = taps[H - 1 - i];

  std::vector<float> signal(static_cast<size_t>(N));
  state->partition_spectra.assign(static_cast<size_t>(P), std::vector<std::complex<float>>(static_cast<size_t>(N)));
  for (int p = 0; p < P; ++p) {
    std::fill(signal.begin(), signal.end(), 0.0f);
    const int first = H + p * B;
    const int count = std::min(B, T - first);
    // Each partition is zero-padded to N = 2B, so its product with a block of B samples yields the
    // 2B - 1 values of the linear convolution without wrap-around.
    std::copy(taps.begin() + first, taps.begin() + first + count, signal.begin());
    state->fft.fwd(state->partition_spectra[p].data(), signal.data(), N);
  }

  const int processed = std::min(in_channels, out_channels);
  state->channels.resize(static_cast<size_t>(processed));
  for (auto& channel : state->channels) {
    channel.block.assign(static_cast<size_t>(N), 0.0f);
    channel.spectrum_history.assign(static_cast<size_t>(P), std::vector<std::complex<float>>(static_cast<size_t>(N)));
    channel.output_ring.assign(static_cast<size_t>(state->ring_size), 0.0f);
    channel.fill = 0;
    channel.history_slot = 0;
  }
  state->accumulator.assign(static_cast<size_t>(N), std::complex<float>(0.0f, 0.0f));
  state->time_buffer.assign(static_cast<size_t>(N), 0.0f);

  if (P > 0) {
    // The transforms create their plans and scratch buffers on first use;
    // running them once here keeps that off the audio thread.
    state->fft.fwd(state->accumulator.data(), state->time_buffer.data(), N);
    state->fft.inv(state->time_buffer.data(), state->accumulator.data(), N);
  }
  fft_state = std::move(state);
}

void Linear::process(double** input, double** output, int num_frames) {
  if (num_frames <= 0) return;
  // A block longer than the announced maximum runs in slices of that size, so
  // the input history sized in set_max_buffer_size never has to grow here.
  // In place, a slice writes only frames that no later slice reads.
  const int slice = max_buffer_size > 0 && num_frames > max_buffer_size ? max_buffer_size : num_frames;
  for (int start = 0; start < num_frames; start += slice) {
    const int n = std::min(slice, num_frames - start);
    for (int c = 0; c < in_channels; ++c) input_slices[c] = input[c] + start;
    for (int c = 0; c < out_channels; ++c) output_slices[c] = output[c] + start;
    if (effective_implementation == linear::LinearImplementation::PartitionedFft && fft_state)
      process_partitioned_fft(input_slices.data(), output_slices.data(), n);
    else
      process_direct(input_slices.data(), output_slices.data(), n);
  }
}

void Linear::process_direct(double** input, double** output, int num_frames) {
  if (num_frames <= 0) return;
  update_input_buffers(input, num_frames);
  const int T = receptive_field;
  const int offset = input_buffer_offset;
  const int processed = std::min(in_channels, out_channels);
  for (int c = 0; c < processed; ++c) {
    const float* history = input_buffers[c].data();
    for (int j = 0; j < num_frames; ++j) {
      // The window ends at the current frame. With receptive_field 0 it is empty, the dot product
      // is 0 and every output is the bias.
      const Eigen::Map<const Eigen::VectorXf> window(history + offset + j - T + 1, T);
      const float y = reversed_taps.dot(window);
      output[c][j] = static_cast<double>(y + bias);
    }
  }
  for (int c = processed; c < out_channels; ++c) std::fill(output[c], output[c] + num_frames, 0.0);
  // Advanced once after all channels, which share the same offset.
  advance_input_buffer(num_frames);
}

void Linear::process_partitioned_fft(double** input, double** output, int num_frames) {
  if (num_frames <= 0) return;
  update_input_buffers(input, num_frames);
  linear::PartitionedFftState& state = *fft_state;
  const int H = state.head_length;
  const int B = state.block_size;
  const int P = state.partition_count;
  const int R = state.ring_size;
  const int offset = input_buffer_offset;
  const int processed = std::min(in_channels, out_channels);
  for (int j = 0; j < num_frames; ++j) {
    const int slot = static_cast<int>(state.frame_counter % R);
    for (int c = 0; c < processed; ++c) {
      linear::PartitionedFftChannel& channel = state.channels[c];
      // e holds what earlier FFT blocks contributed to this frame. Its slot is cleared so the ring
      // can reuse it R frames later.
      const float e = channel.output_ring[slot];
      channel.output_ring[slot] = 0.0f;
      const float* history = input_buffers[c].data();
      const Eigen::Map<const Eigen::VectorXf> window(history + offset + j - H + 1, H);
      const float d = fft_head_taps.dot(window);
      output[c][j] = static_cast<double>((d + bias) + e);
      if (P > 0) {
        // The block takes the sample from the stored history, not from the
        // input buffer: when the model runs in place, output[c][j] written
        // just above is the same memory as input[c][j].
        channel.block[channel.fill] = history[offset + j];
        // frame_counter has not moved yet, so the block ends at the current frame.
        if (++channel.fill == B) process_fft_block(c);
      }
    }
    for (int c = processed; c < out_channels; ++c) output[c][j] = 0.0;
    // One counter for all channels keeps their slots and block boundaries aligned.
    ++state.frame_counter;
  }
  advance_input_buffer(num_frames);
}

void Linear::process_fft_block(int c) {
  linear::PartitionedFftState& state = *fft_state;
  linear::PartitionedFftChannel& channel = state.channels[c];
  const int B = state.block_size;
  const int N = state.fft_size;
  const int P = state.partition_count;
  const int H = state.head_length;
  const int R = state.ring_size;
  const int s = channel.history_slot;

  // The newest spectrum overwrites the slot of the oldest one, P blocks back.
  state.fft.fwd(channel.spectrum_history[s].data(), channel.block.data(), N);

  std::fill(state.accumulator.begin(), state.accumulator.end(), std::complex<float>(0.0f, 0.0f));
  for (int p = 0; p < P; ++p) {
    int h = s - p;
    // Partition p meets the spectrum from p blocks ago: with P = 3 and s = 0, p = 1 reads slot 2.
    if (h < 0) h += P;
    const std::complex<float>* a = channel.spectrum_history[h].data();
    const std::complex<float>* b = state.partition_spectra[p].data();
    std::complex<float>* acc = state.accumulator.data();
    for (int k = 0; k < N; ++k) {
      const float ar = a[k].real(), ai = a[k].imag();
      const float br = b[k].real(), bi = b[k].imag();
      acc[k] += std::complex<float>(ar * br - ai * bi, ai * br + ar * bi);
    }
  }

  state.fft.inv(state.time_buffer.data(), state.accumulator.data(), N);

  // The block's first sample is frame frame_counter - B + 1, and partition p starts at delay H +
  // pB for a block p older, so value k lands at frame_counter + H - B + 1 + k for every p. With H
  // = B = 256 that is 1 to 511 frames after the current one: never the slot already read this
  // frame, and always less than R = 4B ahead.
  for (int k = 0; k < N - 1; ++k) {
    const std::int64_t target = state.frame_counter + k + H - B + 1;
    channel.output_ring[static_cast<size_t>(target % R)] += state.time_buffer[k];
  }

  // Only the first B values are cleared; the rest of the N are never written and stay as zero
  // padding.
  std::fill(channel.block.begin(), channel.block.begin() + B, 0.0f);
  channel.fill = 0;
  channel.history_slot = (s + 1) % P;
}

namespace linear {

int partitioned_fft_block_size(int taps) {
  // 3000 taps give blocks of 512 and an FFT size of 1024.
  if (taps <= 2048) return 256;
  if (taps <= 8192) return 512;
  return 1024;
}

}  // namespace linear

}  // namespace amp
