#pragma once

// How the signal chain keeps absurd samples out of its state. A host may hand
// over any float at all (a corrupted buffer, an overflowing plug-in before this
// one), and a model may answer something absurd for it. Filters, the gate's
// detector, the resampler and the models carry what they were given from block
// to block: one sample of 1e37 left the equaliser, the output high-pass and the
// models non-finite for good, and 1e20 left the meters' sums useless. So:
//
// - A host sample beyond kInputSampleLimit is not audio: it enters as silence,
//   as NaN and infinities do, and reaches no filter, gate, model or meter.
// - A model output beyond kModelSampleLimit, or not finite, is a fault: the
//   resampling wrapper silences that chunk and brings itself and its model
//   back to the state they start from (ResamplingModel).
// - Whatever stage still ends up with a state that is not finite is reset at
//   the end of the block (the per-block checks of the signal chain).
// - The host never receives a sample beyond kOutputSampleLimit, nor one that
//   is not finite.
//
// The limits lie far above anything ordinary input produces, so for ordinary
// input every value stays exactly what it was without them. The per-sample
// parts are selects and comparisons without branches, which vectorise; what
// costs more runs once per block. Plain C++ for the audio thread.

#include <cmath>

// +36 dBFS: 64 times full scale. No interface or file delivers more; the
// loudest ordinary input, a full-scale signal at the input knob's +24 dB,
// reaches 16 inside the chain, and the limit lets four times that through.
inline constexpr float kInputSampleLimit = 64.0f;

// +96 dBFS. What the host's input brings a model is at most about 2000 (the
// input limit times the input gain, with the tight high-pass's overshoot);
// amplifier models answer within a few times full scale, and even a model
// that only amplified would stay below this.
inline constexpr double kModelSampleLimit = 65536.0;

// +60 dBFS: the most the host ever receives. Full-scale input with every
// control at its loudest (input +24 dB, tone and mid at their tops, output
// +12 dB) stays below about +50 dBFS, so only a fault ever reaches it.
inline constexpr float kOutputSampleLimit = 1024.0f;

// The sample itself when it lies within +-limit, else silence (also for NaN
// and infinities, which fail every comparison).
inline float admittedSample(float x, float limit) { return std::fabs(x) <= limit ? x : 0.0f; }

// The sample held within +-limit; NaN becomes silence.
inline float limitedSample(float y, float limit) {
  const float held = y < -limit ? -limit : (y > limit ? limit : y);
  return y == y ? held : 0.0f;
}

// True when every sample lies within +-limit (so none is NaN or infinite).
// One pass without a branch: the samples outside are counted in the samples'
// own type (exact, in any order, for far more samples than a block holds),
// which the compiler vectorises for floats and doubles alike; a flag or-ed in
// a bool or an int it does not.
template <typename Sample>
bool allWithin(const Sample* samples, int n, Sample limit) {
  Sample outside = 0;
  for (int i = 0; i < n; ++i) outside += std::fabs(samples[i]) <= limit ? Sample(0) : Sample(1);
  return outside == Sample(0);
}
