"""The training loss, per segment and then averaged, so that quiet playing counts as much
as loud playing:

    ESR + 0.5 ESR(pre-emphasised) + w (0.5 low-band ESR + 2 sub-audio error) + p peak excess

- each segment is normalised by its own energy, with a floor of -60 dBFS so that
  near-silent segments do not dominate;
- low-band ESR: the error energy below 500 Hz over the target's energy below 500 Hz
  plus a tenth of its whole energy (Hann-windowed spectra; the tenth keeps a segment
  with almost no bass from dominating); sub-audio error: the error energy below 20 Hz
  over the segment's energy. w ramps in: at full weight from the start, these terms
  drive a fresh model, whose output is all offset and rumble, to silence, a minimum it
  does not leave;
- peak excess: how far the model's short-time peak envelope rises above a margin over
  the amp's, squared and relative to the amp's envelope. The model's LeakyReLU layers
  are piecewise linear, so beyond the levels it has learnt its output grows with its
  input where an amp clips; the ESR alone weighs those rare overshoots little.
"""

import torch

from . import model as shape

LOW_BAND_HZ = 500.0
SUB_AUDIO_HZ = 20.0
ENERGY_FLOOR = 1e-6  # per-sample target energy below which a segment counts as silence (-60 dBFS)


def pre_emphasis(y, coef=0.85):
    return y[..., 1:] - coef * y[..., :-1]


def esr_terms(pred, target):
    """Per-segment ESR, pre-emphasised ESR, low-band ESR and sub-audio error ((batch,) each)."""
    n = target.shape[-1]
    floor = ENERGY_FLOOR * n
    err = target - pred
    energy = torch.sum(target ** 2, -1)
    esr = torch.sum(err ** 2, -1) / (energy + floor)
    pt, pp = pre_emphasis(target), pre_emphasis(pred)
    esr_pre = torch.sum((pt - pp) ** 2, -1) / (torch.sum(pt ** 2, -1) + floor)
    win = torch.hann_window(n, periodic=False, dtype=target.dtype)
    fe = torch.fft.rfft(err * win)
    ft = torch.fft.rfft(target * win)
    f = torch.fft.rfftfreq(n, 1.0 / shape.SAMPLE_RATE)
    low = (f < LOW_BAND_HZ).to(target.dtype)
    sub = (f < SUB_AUDIO_HZ).to(target.dtype)
    pe, pt2 = fe.abs() ** 2, ft.abs() ** 2
    wfloor = floor * float(torch.sum(win ** 2)) / 2.0  # the floor in the units of a one-sided windowed spectrum
    total = torch.sum(pt2, -1)
    esr_low = torch.sum(pe * low, -1) / (torch.sum(pt2 * low, -1) + 0.1 * total + wfloor)
    sub_audio = torch.sum(pe * sub, -1) / (total + wfloor)
    return esr, esr_pre, esr_low, sub_audio


def envelope(y, window):
    """The largest magnitude over windows of `window` samples, half overlapping."""
    return torch.nn.functional.max_pool1d(y.abs().unsqueeze(1), window, stride=window // 2).squeeze(1)


def peak_excess(pred, target, window, margin):
    """Per segment: sum of (model envelope - margin x amp envelope)+^2 over the amp
    envelope's energy."""
    et = envelope(target, window)
    ep = envelope(pred, window)
    excess = torch.relu(ep - margin * et)
    floor = ENERGY_FLOOR * et.shape[-1]
    return torch.sum(excess ** 2, -1) / (torch.sum(et ** 2, -1) + floor)


def loss(pred, target, recipe, spectral_weight):
    esr, esr_pre, esr_low, sub_audio = esr_terms(pred, target)
    total = esr + 0.5 * esr_pre + spectral_weight * (0.5 * esr_low + recipe.sub_audio_weight * sub_audio)
    if recipe.peak_weight > 0:
        total = total + recipe.peak_weight * spectral_weight * peak_excess(pred, target, recipe.peak_window,
                                                                           recipe.peak_margin)
    return torch.mean(total)
