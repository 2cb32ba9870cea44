"""Synthetic guitar DI signal for training and testing.

Plucked strings (a Karplus-Strong loop with a loss filter, pick-position comb and
dynamics-dependent pick brightness) played as single notes, strummed chords and
palm-muted chugs over the whole neck at several dynamics, then coloured by a pickup
resonance; between the phrases come sine sweeps and noise bursts at several levels and
short silences. Everything is drawn from a seeded generator, so a seed gives the same
signal on every run.
"""

import numpy as np

from . import dsp, strings

SR = dsp.SR
OPEN_STRINGS = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63]  # E2 A2 D3 G3 B3 E4
# Peak level of a single pluck at each dynamic (DI level, full scale 1.0).
DYNAMICS = {"pp": 0.03, "p": 0.07, "mf": 0.15, "f": 0.3, "ff": 0.5}


def pluck(rng, freq, duration, level, muted=False):
    """One plucked string: returns a buffer of `duration` seconds."""
    n_total = int(duration * SR)
    period = SR / freq
    N = max(2, int(round(period)))
    # Excitation: noise burst one period long, brighter for harder picking, with a
    # comb for the pick position along the string.
    exc = rng.uniform(-1, 1, N)
    brightness = 0.35 + 0.5 * min(1.0, level / 0.5)
    for _ in range(int(3 * (1 - brightness)) + 1):
        exc = 0.5 * (exc + np.concatenate(([exc[-1]], exc[:-1])))
    pick_pos = rng.uniform(0.08, 0.3)
    shift = max(1, int(pick_pos * N))
    exc = exc - np.concatenate((np.zeros(shift), exc[:-shift]))[:N]
    exc -= exc.mean()
    # Loop loss: per-period decay from the sustain time (much shorter when muted).
    t60 = rng.uniform(0.08, 0.2) if muted else rng.uniform(1.5, 4.0) * (110.0 / freq) ** 0.3
    s = 0.6 if muted else rng.uniform(0.5, 0.52)  # loop low-pass mix (damping of highs)
    y = strings.karplus_strong(exc, n_total, strings.loop_gain(N, t60, SR), s)
    # Release: short fade at the end of the note (a finger lifting).
    fade = min(len(y), int(0.01 * SR))
    if fade > 0:
        y[-fade:] *= np.linspace(1, 0, fade)
    peak = np.max(np.abs(y)) + 1e-12
    return y * (level / peak)


def note_freq(string, fret):
    return OPEN_STRINGS[string] * 2.0 ** (fret / 12.0)


CHORD_SHAPES = [  # fret per string (None = not played), relative to a base fret
    [0, 2, 2, 1, 0, 0],  # E shape
    [None, 0, 2, 2, 2, 0],  # A shape
    [0, 2, 2, 0, 0, 0],  # Em shape
    [None, 0, 2, 2, 1, 0],  # Am shape
    [0, 2, 2, None, None, None],  # power chord
    [None, 0, 2, 2, None, None],  # power chord on A
    [None, None, 0, 2, 3, 2],  # D shape
]


def add(buf, pos, sig):
    end = min(len(buf), pos + len(sig))
    if end > pos:
        buf[pos:end] += sig[:end - pos]


def phrase_single_notes(rng, dyn):
    length = rng.uniform(2.0, 4.0)
    buf = np.zeros(int(length * SR))
    t = 0.0
    while t < length - 0.2:
        dur = rng.choice([0.12, 0.2, 0.3, 0.5, 0.8, 1.2])
        string = rng.integers(0, 6)
        fret = rng.integers(0, 20)
        lvl = DYNAMICS[dyn] * rng.uniform(0.7, 1.2)
        add(buf, int(t * SR), pluck(rng, note_freq(string, fret), min(dur * 1.5, length - t), lvl))
        t += dur
    return buf


def phrase_chords(rng, dyn):
    length = rng.uniform(2.5, 4.5)
    buf = np.zeros(int(length * SR))
    t = 0.0
    while t < length - 0.3:
        shape = CHORD_SHAPES[rng.integers(0, len(CHORD_SHAPES))]
        base = rng.integers(0, 12)
        dur = rng.choice([0.4, 0.8, 1.2, 2.0])
        down = rng.random() < 0.7
        spread = rng.uniform(0.004, 0.03)
        strings = [s for s in range(6) if shape[s] is not None]
        if not down:
            strings = strings[::-1]
        lvl = DYNAMICS[dyn] * rng.uniform(0.6, 1.0)
        for k, s in enumerate(strings):
            f = note_freq(s, base + shape[s])
            start = t + k * spread
            add(buf, int(start * SR), pluck(rng, f, max(0.05, min(dur * 1.3, length - start)), lvl))
        t += dur
    return buf


def phrase_muted(rng, dyn):
    length = rng.uniform(1.5, 3.0)
    buf = np.zeros(int(length * SR))
    bpm = rng.uniform(90, 180)
    step = 60.0 / bpm / 2.0
    t = 0.0
    base = rng.integers(0, 8)
    while t < length - 0.1:
        accent = 1.3 if rng.random() < 0.25 else 1.0
        lvl = DYNAMICS[dyn] * accent * rng.uniform(0.7, 1.0)
        for s, df in ((0, 0), (1, 2)):
            if s == 1 and rng.random() < 0.5:
                continue
            add(buf, int((t + 0.003 * s) * SR), pluck(rng, note_freq(s, base + df), min(step * 1.2, length - t), lvl, muted=True))
        t += step
    return buf


def sweep(rng, level):
    return dsp.log_sweep(rng.uniform(1.5, 2.5), level, 40.0)


def noise_burst(rng, level):
    # pink-ish: a gentle low-pass tilt
    return dsp.noise_burst(rng, level, (300, 3000), 4096)


def make_di(seed, seconds):
    """The DI signal: float64 numpy array of about `seconds` seconds."""
    rng = np.random.default_rng(seed)
    parts = []
    total = 0
    target = int(seconds * SR)
    kinds = ["single", "chords", "muted", "single", "chords", "sweep", "noise"]
    dyn_names = list(DYNAMICS.keys())
    i = 0
    while total < target:
        kind = kinds[i % len(kinds)] if i < len(kinds) else kinds[rng.integers(0, len(kinds))]
        dyn = dyn_names[rng.integers(0, len(dyn_names))]
        if kind == "single":
            seg = phrase_single_notes(rng, dyn)
        elif kind == "chords":
            seg = phrase_chords(rng, dyn)
        elif kind == "muted":
            seg = phrase_muted(rng, dyn)
        elif kind == "sweep":
            seg = sweep(rng, 10.0 ** (rng.uniform(-36, -6) / 20.0))
        else:
            seg = np.concatenate([np.concatenate((noise_burst(rng, 10.0 ** (rng.uniform(-40, -4) / 20.0)),
                                                  np.zeros(int(rng.uniform(0.05, 0.3) * SR))))
                                  for _ in range(rng.integers(2, 5))])
        parts.append(seg)
        parts.append(np.zeros(int(rng.uniform(0.02, 0.4) * SR)))
        total += len(seg) + len(parts[-1])
        i += 1
    x = np.concatenate(parts)[:target]
    # Pickup: a resonant low-pass (coil inductance against cable capacitance) and a
    # gentle high-pass; plus a faint noise floor.
    pickup = dsp.LinearChain([dsp.biquad("lowpass", 4200.0, 2.2), dsp.one_pole("highpass", 30.0)])
    x = pickup(x)
    x += 10.0 ** (-85 / 20.0) * rng.standard_normal(len(x))
    peak = np.max(np.abs(x))
    if peak > 0.95:
        x *= 0.95 / peak
    return x


# Fixed seeds and lengths of the three signals; the test signal is never trained on
# and never used to choose weights.
TRAIN = (20261, 90.0)
VALIDATION = (20262, 12.0)
TEST = (20263, 20.0)
