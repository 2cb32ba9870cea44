"""The training DI: what a guitar pickup delivers while a guitarist plays.

Plucked strings (a Karplus-Strong loop started from the string's displacement at the
pick, a soft pick rounding the corner, plus a little pick noise for hard attacks), heard
through a pickup: the comb of its position along the string, then the resonance of its
coil against the cable (a resonant low-pass at 2.5-6 kHz). The harmonics fall off from
the fundamental, so most of the energy lies below 1 kHz, as it does for a real pickup.

Played as: single notes over the whole neck in standard and lower tunings (down to B1,
62 Hz), low palm-muted chugs, sustained chords ringing out into silence, arpeggios,
staccato strums, lead lines with bends, slides and vibrato, at dynamics from barely
touched to dug in, with soft and hard attacks; between the phrases come silences, and
sine sweeps and noise bursts (a few per cent of the time) for the frequency response.

Everything is drawn from a seeded generator, so a seed gives the same signal on every
run. The level is today's DI level (single notes up to about 0.5, strums a little
higher); the trainer adds the level range and the tone-control variants per segment.
"""

import numpy as np

from . import dsp, strings

SR = dsp.SR
TUNINGS = {  # open strings, low to high
    "standard": [82.41, 110.0, 146.83, 196.0, 246.94, 329.63],
    "drop D": [73.42, 110.0, 146.83, 196.0, 246.94, 329.63],
    "D standard": [73.42, 98.0, 130.81, 174.61, 220.0, 293.66],
    "drop C": [65.41, 98.0, 130.81, 174.61, 220.0, 293.66],
    "B standard": [61.74, 82.41, 110.0, 146.83, 185.0, 246.94],
}
TUNING_WEIGHTS = [0.45, 0.2, 0.1, 0.1, 0.15]
# Peak level of a single pluck at each dynamic (DI level, full scale 1.0).
DYNAMICS = {"pp": 0.03, "p": 0.07, "mf": 0.15, "f": 0.3, "ff": 0.5}

CHORD_SHAPES = [  # fret per string (None = not played), relative to a base fret
    [0, 2, 2, 1, 0, 0], [None, 0, 2, 2, 2, 0], [0, 2, 2, 0, 0, 0], [None, 0, 2, 2, 1, 0],
    [0, 2, 2, None, None, None], [None, 0, 2, 2, None, None], [None, None, 0, 2, 3, 2],
    [0, 2, None, None, None, None], [0, 0, None, None, None, None], [3, 2, 0, 0, 0, 3],
]


def note_freq(tuning, string, fret):
    return tuning[string] * 2.0 ** (fret / 12.0)


def _string_loop(rng, period, n_total, t60, hardness, damping):
    """The Karplus-Strong loop at an integer period; returns n_total samples."""
    N = period
    pick = rng.uniform(0.1, 0.45)  # where the string is plucked, as a share of its length
    k = np.arange(N)
    apex = max(1, int(pick * N))
    exc = np.where(k < apex, k / apex, (N - k) / max(1, N - apex))
    # a soft pick rounds the corner of the displacement; a hard one adds a little noise
    smooth = int(round((1.0 - hardness) * 6)) + 1
    for _ in range(smooth):
        exc = 0.5 * (exc + np.roll(exc, 1))
    exc = exc + 0.15 * hardness * rng.uniform(-1, 1, N)
    exc -= exc.mean()
    return strings.karplus_strong(exc, n_total, strings.loop_gain(N, t60, SR), damping)


def pluck(rng, freq, duration, level, hardness=0.5, muted=False, staccato=False, pitch=None):
    """One plucked note heard through the pickup's position comb, peak `level`.

    pitch: optional function of time (s, array) -> frequency ratio (bends, slides,
    vibrato); the note is time-warped so that its pitch follows freq * ratio(t)."""
    n_total = max(2, int(duration * SR))
    period = max(2, int(round(SR / freq)))
    base_ratio = (SR / period) / freq  # the integer loop plays this much off pitch
    t60 = rng.uniform(0.06, 0.18) if muted else rng.uniform(1.5, 4.5) * (110.0 / freq) ** 0.4
    damping = 0.5 if muted else rng.uniform(0.5, 0.56)
    t = np.arange(n_total) / SR
    ratio = np.ones(n_total) if pitch is None else pitch(t)
    read = np.concatenate(([0.0], np.cumsum(ratio[:-1] / base_ratio)))
    n_src = int(np.ceil(read[-1])) + 2
    y = _string_loop(rng, period, n_src, t60, hardness, damping)
    y = np.interp(read, np.arange(n_src), y)
    # pickup position comb: the pickup hears the string a little way from the bridge
    q = rng.uniform(0.08, 0.25)
    shift = max(1, int(q * period))
    y = y - np.concatenate((np.zeros(shift), y[:-shift]))
    if muted:  # the palm also takes the top off
        y = dsp.fft_convolve(y, dsp.impulse_response([dsp.one_pole("lowpass", rng.uniform(500, 1500))], 4096))
    if staccato:
        keep = int(rng.uniform(0.05, 0.15) * SR)
        if keep < n_total:
            fade = int(0.012 * SR)
            env = np.ones(n_total)
            env[keep:keep + fade] = np.linspace(1, 0, len(env[keep:keep + fade]))
            env[keep + fade:] = 0.0
            y = y * env
    fade = min(len(y), int(0.01 * SR))  # a finger lifting at the end of the note
    y[-fade:] *= np.linspace(1, 0, fade)
    peak = np.max(np.abs(y)) + 1e-12
    return y * (level / peak)


def add(buf, pos, sig):
    end = min(len(buf), pos + len(sig))
    if end > pos:
        buf[pos:end] += sig[:end - pos]


def _level(rng, dyn, spread=(0.7, 1.15)):
    return DYNAMICS[dyn] * rng.uniform(*spread)


def _hardness(rng, dyn):
    base = {"pp": 0.15, "p": 0.3, "mf": 0.5, "f": 0.7, "ff": 0.85}[dyn]
    return float(np.clip(base + rng.uniform(-0.25, 0.25), 0.0, 1.0))


def phrase_single_notes(rng, tuning, dyn):
    length = rng.uniform(2.0, 4.0)
    buf = np.zeros(int(length * SR))
    t = 0.0
    while t < length - 0.2:
        dur = rng.choice([0.1, 0.15, 0.2, 0.3, 0.5, 0.8, 1.2])
        string = int(rng.choice(6, p=[0.25, 0.2, 0.15, 0.15, 0.125, 0.125]))
        fret = rng.integers(0, 22)
        stacc = rng.random() < 0.2
        add(buf, int(t * SR), pluck(rng, note_freq(tuning, string, fret), min(dur * 1.6, length - t),
                                    _level(rng, dyn), _hardness(rng, dyn), staccato=stacc))
        t += dur
    return buf


def phrase_low_chugs(rng, tuning, dyn):
    length = rng.uniform(1.5, 3.5)
    buf = np.zeros(int(length * SR))
    step = 60.0 / rng.uniform(90, 200) / rng.choice([2, 4])
    base = int(rng.choice([0, 0, 0, 1, 2, 3, 5, 7]))
    power = rng.random() < 0.6
    t = 0.0
    while t < length - 0.1:
        if rng.random() < 0.12:  # a rest
            t += step
            continue
        open_ring = rng.random() < 0.15
        accent = 1.4 if rng.random() < 0.25 else 1.0
        lvl = _level(rng, dyn) * accent
        hard = _hardness(rng, dyn)
        dur = min(step * (4 if open_ring else 1.3), length - t)
        add(buf, int(t * SR), pluck(rng, note_freq(tuning, 0, base), dur, lvl, hard, muted=not open_ring))
        if power:
            add(buf, int((t + 0.003) * SR), pluck(rng, note_freq(tuning, 1, base + 2), dur, 0.8 * lvl, hard,
                                                 muted=not open_ring))
        t += step
    return buf


def _strum(rng, buf, t, tuning, shape, base, dur, lvl, hard, down=True, staccato=False, length=None):
    strings = [s for s in range(6) if shape[s] is not None]
    if not down:
        strings = strings[::-1]
    spread = rng.uniform(0.004, 0.03)
    for k, s in enumerate(strings):
        start = t + k * spread
        d = max(0.05, dur if length is None else min(dur, length - start))
        add(buf, int(start * SR), pluck(rng, note_freq(tuning, s, base + shape[s]), d, lvl * rng.uniform(0.8, 1.0),
                                        hard, staccato=staccato))


def phrase_chords(rng, tuning, dyn, sustained=False):
    length = rng.uniform(3.0, 6.0) if sustained else rng.uniform(2.0, 4.0)
    buf = np.zeros(int(length * SR))
    t = 0.0
    while t < length - 0.3:
        shape = CHORD_SHAPES[rng.integers(0, len(CHORD_SHAPES))]
        base = int(rng.integers(0, 12))
        dur = rng.uniform(1.5, 4.0) if sustained else rng.choice([0.25, 0.4, 0.8, 1.2])
        stacc = (not sustained) and rng.random() < 0.3
        _strum(rng, buf, t, tuning, shape, base, dur * 1.3, _level(rng, dyn, (0.6, 1.0)), _hardness(rng, dyn),
               down=rng.random() < 0.7, staccato=stacc, length=length)
        t += dur
    return buf


def phrase_arpeggio(rng, tuning, dyn):
    length = rng.uniform(2.5, 4.5)
    buf = np.zeros(int(length * SR))
    shape = CHORD_SHAPES[rng.integers(0, len(CHORD_SHAPES))]
    base = int(rng.integers(0, 10))
    strings = [s for s in range(6) if shape[s] is not None]
    order = strings + strings[-2:0:-1] if len(strings) > 2 else strings
    step = rng.uniform(0.12, 0.3)
    t, k = 0.0, 0
    while t < length - 0.2:
        s = order[k % len(order)]
        add(buf, int(t * SR), pluck(rng, note_freq(tuning, s, base + shape[s]), length - t, _level(rng, dyn),
                                    _hardness(rng, dyn)))
        t += step
        k += 1
    return buf


def phrase_lead(rng, tuning, dyn):
    """Lead playing: bends, slides and vibrato on the upper strings."""
    length = rng.uniform(2.5, 4.5)
    buf = np.zeros(int(length * SR))
    t = 0.0
    while t < length - 0.3:
        dur = rng.choice([0.3, 0.5, 0.8, 1.2])
        string = int(rng.integers(1, 6))
        fret = int(rng.integers(2, 20))
        kind = rng.choice(["bend", "slide", "vibrato", "plain"])
        if kind == "bend":
            semis = rng.choice([1.0, 2.0, 3.0])
            t0, rise = rng.uniform(0.03, 0.25), rng.uniform(0.06, 0.25)
            release = rng.random() < 0.4

            def pitch(tt, semis=semis, t0=t0, rise=rise, release=release, dur=dur):
                up = np.clip((tt - t0) / rise, 0, 1)
                if release:
                    up = up * (1 - np.clip((tt - (dur * 0.7)) / rise, 0, 1))
                return 2.0 ** (semis * up / 12.0)
        elif kind == "slide":
            semis = float(rng.integers(-7, 8))
            t0, glide = rng.uniform(0.05, 0.3), rng.uniform(0.04, 0.2)

            def pitch(tt, semis=semis, t0=t0, glide=glide):
                return 2.0 ** (semis * np.clip((tt - t0) / glide, 0, 1) / 12.0)
        elif kind == "vibrato":
            rate, depth = rng.uniform(4.5, 7.0), rng.uniform(0.15, 0.6)

            def pitch(tt, rate=rate, depth=depth):
                onset = np.clip(tt / 0.3, 0, 1)
                return 2.0 ** (depth * onset * np.sin(2 * np.pi * rate * tt) / 12.0)
        else:
            pitch = None
        add(buf, int(t * SR), pluck(rng, note_freq(tuning, string, fret), min(dur * 1.3, length - t),
                                    _level(rng, dyn), _hardness(rng, dyn), pitch=pitch))
        t += dur
    return buf


def phrase_ring_out(rng, tuning, dyn):
    """One note or chord left to decay into silence."""
    length = rng.uniform(3.0, 6.0)
    buf = np.zeros(int(length * SR))
    if rng.random() < 0.5:
        _strum(rng, buf, 0.0, tuning, CHORD_SHAPES[rng.integers(0, len(CHORD_SHAPES))], int(rng.integers(0, 8)),
               length, _level(rng, dyn, (0.6, 1.0)), _hardness(rng, dyn))
    else:
        add(buf, 0, pluck(rng, note_freq(tuning, int(rng.integers(0, 3)), int(rng.integers(0, 8))), length,
                          _level(rng, dyn), _hardness(rng, dyn)))
    return buf


def sweep(rng, level):
    return dsp.log_sweep(rng.uniform(1.5, 2.5), level, 30.0)


def noise_burst(rng, level):
    return dsp.noise_burst(rng, level, (150, 2500), 8192)


PHRASES = ["single", "chugs", "chords", "sustained", "arpeggio", "lead", "ring", "sweep", "noise"]
PHRASE_WEIGHTS = [0.2, 0.17, 0.14, 0.09, 0.1, 0.12, 0.08, 0.05, 0.05]
DYNAMIC_WEIGHTS = [0.12, 0.18, 0.25, 0.25, 0.2]


def make_di(seed, seconds):
    """The DI signal: float64 numpy array of `seconds` seconds."""
    rng = np.random.default_rng(seed)
    parts = []
    total = 0
    target = int(seconds * SR)
    dyn_names = list(DYNAMICS.keys())
    tuning_names = list(TUNINGS.keys())
    i = 0
    while total < target:
        # the first phrases go through every kind once, so that even a short signal has them all
        kind = PHRASES[i] if i < len(PHRASES) else PHRASES[rng.choice(len(PHRASES), p=PHRASE_WEIGHTS)]
        dyn = dyn_names[rng.choice(len(dyn_names), p=DYNAMIC_WEIGHTS)]
        tuning = TUNINGS[tuning_names[rng.choice(len(tuning_names), p=TUNING_WEIGHTS)]]
        if kind == "single":
            seg = phrase_single_notes(rng, tuning, dyn)
        elif kind == "chugs":
            seg = phrase_low_chugs(rng, tuning, dyn)
        elif kind == "chords":
            seg = phrase_chords(rng, tuning, dyn)
        elif kind == "sustained":
            seg = phrase_chords(rng, tuning, dyn, sustained=True)
        elif kind == "arpeggio":
            seg = phrase_arpeggio(rng, tuning, dyn)
        elif kind == "lead":
            seg = phrase_lead(rng, tuning, dyn)
        elif kind == "ring":
            seg = phrase_ring_out(rng, tuning, dyn)
        elif kind == "sweep":
            seg = sweep(rng, 10.0 ** (rng.uniform(-36, -8) / 20.0))
        else:
            seg = np.concatenate([np.concatenate((noise_burst(rng, 10.0 ** (rng.uniform(-40, -6) / 20.0)),
                                                  np.zeros(int(rng.uniform(0.05, 0.3) * SR))))
                                  for _ in range(rng.integers(2, 5))])
        if kind not in ("sweep", "noise"):
            # the pickup's resonance: coil inductance against the cable's capacitance
            res = dsp.LinearChain([dsp.biquad("lowpass", rng.uniform(2500, 6000), rng.uniform(1.2, 3.0))])
            seg = res(seg)
        parts.append(seg)
        parts.append(np.zeros(int(rng.uniform(0.05, 1.0) * SR)))
        total += len(seg) + len(parts[-1])
        i += 1
    x = np.concatenate(parts)[:target]
    x = dsp.LinearChain([dsp.one_pole("highpass", 20.0)])(x)  # the input's coupling
    x += 10.0 ** (-85 / 20.0) * rng.standard_normal(len(x))
    peak = np.max(np.abs(x))
    if peak > 0.95:
        x *= 0.95 / peak
    return x


def band_shares(x):
    """Shares of the energy below 150 Hz, below 400 Hz, below 1 kHz and above 1 kHz."""
    spec = np.abs(np.fft.rfft(x)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / SR)
    tot = spec.sum()
    return {"<150": spec[f < 150].sum() / tot, "<400": spec[f < 400].sum() / tot,
            "<1k": spec[f < 1000].sum() / tot, ">1k": spec[f >= 1000].sum() / tot}


# Fixed seeds and lengths; the held-out signal is never trained on and never used to
# choose weights.
TRAIN = (31001, 120.0)
VALIDATION = (31002, 10.0)
HELD_OUT = (31003, 20.0)
