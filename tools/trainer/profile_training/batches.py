"""The training batch: segments of the training DI at random levels and tones, and the
virtual amplifier's output for exactly that input."""

import numpy as np

from . import dsp
from . import model as shape

AMP_WARMUP = 8192  # samples the amplifier runs before a segment's model window


def level_gain(db):
    return 10.0 ** (db / 20.0)


def tone_variant(rng):
    """None, or a random tone-control filter (a cascade of sections): a low-pass as a
    guitar's tone knob makes, or a tilt (low shelf one way, high shelf the other)."""
    u = rng.random()
    if u < 0.5:
        return None
    if u < 0.75:
        if rng.random() < 0.5:
            return [dsp.one_pole("lowpass", float(np.exp(rng.uniform(np.log(600), np.log(6000)))))]
        return [dsp.biquad("lowpass", float(np.exp(rng.uniform(np.log(900), np.log(7000)))), rng.uniform(0.6, 1.4))]
    tilt = rng.uniform(-8.0, 8.0)
    return [dsp.biquad("lowshelf", rng.uniform(150, 400), 0.7071, tilt),
            dsp.biquad("highshelf", rng.uniform(1200, 3000), 0.7071, -tilt)]


def make_batch(rng, x_train, amp, n, batch, level_range):
    """Model inputs (batch, n + RF - 1) and amplifier targets (batch, n), float32; each
    segment at a level drawn uniformly in dB from level_range, half of them through a
    tone variant at matched loudness."""
    rf = shape.RECEPTIVE_FIELD - 1
    span = AMP_WARMUP + rf + n
    xs = np.empty((batch, span))
    for b in range(batch):
        s = int(rng.integers(0, len(x_train) - span))
        x = x_train[s:s + span].astype(np.float64)
        sections = tone_variant(rng)
        if sections is not None:
            ref = np.sqrt(np.mean(x[AMP_WARMUP:] ** 2)) + 1e-12
            x = dsp.fft_convolve(x, dsp.impulse_response(sections, 8192))
            x *= ref / (np.sqrt(np.mean(x[AMP_WARMUP:] ** 2)) + 1e-12)  # matched loudness
        xs[b] = x * level_gain(rng.uniform(*level_range))
    xs = xs.astype(np.float32)
    ys = amp(xs.astype(np.float64))
    return xs[:, AMP_WARMUP:], ys[:, AMP_WARMUP + rf:].astype(np.float32)
