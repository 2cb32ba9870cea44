"""Held-out material made by other means than the training DI (`pickup_di.py`).

- `modal_guitar`: a modal (additive) string synthesis: each note a sum of slightly
  inharmonic partials, each with its own decay (the highs die first), weighted by the
  pluck and pickup positions; the pickup's coil resonance applied as an analog response
  in the frequency domain. A riff in drop D and B standard (notes down to 62 Hz): low
  palm-muted chugs, power chords, a sustained open chord, a single-note line with
  vibrato, a staccato passage and a ring-out.
- `render_test_signal`: the render tool's own guitar test signal
  (`tools/render/guitar_test_signal.h`), ported sample for sample.

Both are scaled to given peak levels by the evaluation.
"""

import numpy as np

SR = 48000


# ---- the render tool's signal ---------------------------------------------------------

def render_test_signal(sample_rate=48000.0, seconds=8.0, seed=1):
    """Port of hollowmere_tools::makeGuitarTestSignal: the same float32 samples (up to
    the last bit of the platform's sin/exp)."""
    total = int(max(0.0, seconds * sample_rate))
    signal = np.zeros(total, dtype=np.float32)
    if total == 0 or not sample_rate > 0.0:
        return signal
    notes = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63]
    chord = [82.41, 123.47, 164.81, 207.65, 246.94, 329.63]
    note_length = 0.25
    state = {"noise": (seed * 2654435761 + 12345) & 0xFFFFFFFF}

    def next_noise():
        state["noise"] = (state["noise"] * 1664525 + 1013904223) & 0xFFFFFFFF
        return float(state["noise"] >> 8) / float(1 << 24) * 2.0 - 1.0

    def pluck(frequency, start, amplitude):
        if start >= total:
            return
        decay = 3.0 + frequency / 80.0
        i = np.arange(start, total)
        t = (i - start).astype(np.float64) / sample_rate
        keep = t <= 1.5  # the loop breaks once t > 1.5
        i, t = i[keep], t[keep]
        value = np.zeros(len(t))
        for h in range(1, 9):
            partial = frequency * h
            if partial > 0.45 * sample_rate:
                break
            value = value + np.sin(2.0 * np.pi * partial * t) * np.exp(-decay * h * 0.35 * t) / h
        transient = np.zeros(len(t))
        for k in range(len(t)):  # the noise generator advances only while t < 4 ms, in order
            if t[k] >= 0.004:
                break
            transient[k] = next_noise() * (1.0 - t[k] / 0.004) * 0.5
        signal[i] = signal[i] + (amplitude * (value * np.exp(-decay * t * 0.5) + transient)).astype(np.float32)

    step = int(note_length * sample_rate)
    position = 0
    index = 0
    while position < total:
        if index % 7 == 6:
            for s in range(6):
                pluck(chord[s], position + s * int(0.008 * sample_rate), 0.06)
        else:
            pluck(notes[index % 6], position, 0.15)
        position += step
        index += 1
    return signal


# ---- the modal string synthesis -------------------------------------------------------

def _modal_note(rng, f0, duration, level, muted=False, vibrato=0.0, staccato=None):
    n = int(duration * SR)
    t = np.arange(n) / SR
    inharm = rng.uniform(5e-5, 4e-4)  # string stiffness
    p = rng.uniform(0.12, 0.3)  # pluck position
    q = rng.uniform(0.1, 0.22)  # pickup position
    sigma0 = rng.uniform(12.0, 30.0) if muted else rng.uniform(0.6, 1.6)
    sigma2 = (4e-5 if muted else 6e-6) * rng.uniform(0.7, 1.4)
    if vibrato > 0:
        rate = rng.uniform(4.5, 6.5)
        warp = np.cumsum(2.0 ** (vibrato * np.clip(t / 0.4, 0, 1) * np.sin(2 * np.pi * rate * t) / 12.0)) / SR
    else:
        warp = t
    y = np.zeros(n)
    for k in range(1, 80):
        fk = k * f0 * np.sqrt(1.0 + inharm * k * k)
        if fk > 9000.0:
            break
        amp = abs(np.sin(k * np.pi * p)) / k ** 1.6 * abs(np.sin(k * np.pi * q))
        if amp < 1e-6:
            continue
        decay = sigma0 + sigma2 * fk * fk
        y += amp * np.exp(-decay * t) * np.sin(2 * np.pi * fk * warp + rng.uniform(0, 2 * np.pi))
    attack = np.clip(t / rng.uniform(0.0005, 0.003), 0, 1)  # the pick leaving the string
    y *= attack
    if staccato is not None:
        y *= np.clip(1.0 - (t - staccato) / 0.015, 0, 1)
    fade = min(n, int(0.008 * SR))
    y[-fade:] *= np.linspace(1, 0, fade)
    return y * level / (np.max(np.abs(y)) + 1e-12)


def _pickup_response(x, f0=3200.0, q=2.4):
    """An analog coil-and-cable resonance, 1 / (1 + s/(Q w0) + (s/w0)^2), applied by
    FFT with enough padding that nothing wraps around."""
    nfft = 1 << int(np.ceil(np.log2(len(x) + SR)))
    f = np.fft.rfftfreq(nfft, 1.0 / SR)
    s = 1j * f / f0
    h = 1.0 / (1.0 + s / q + s * s)
    return np.fft.irfft(np.fft.rfft(x, nfft) * h, nfft)[:len(x)]


def modal_guitar(seed=4242, seconds=12.0):
    rng = np.random.default_rng(seed)
    n = int(seconds * SR)
    x = np.zeros(n)

    def put(t, sig):
        i = int(t * SR)
        end = min(n, i + len(sig))
        if end > i:
            x[i:end] += sig[:end - i]

    drop_d = [73.42, 110.0, 146.83, 196.0, 246.94, 329.63]
    b_std = [61.74, 82.41, 110.0, 146.83, 185.0, 246.94]
    fr = lambda tun, s, f: tun[s] * 2 ** (f / 12)  # noqa: E731
    t = 0.2
    # 1: low chugs in drop D with accents and power chords
    for k in range(16):
        lvl = 0.35 if k % 4 == 0 else 0.22
        if k in (6, 7, 14, 15):
            for s, f in ((0, 5), (1, 5), (2, 7)):
                put(t + 0.004 * s, _modal_note(rng, fr(drop_d, s, f), 0.5, lvl * 0.8))
        else:
            put(t, _modal_note(rng, fr(drop_d, 0, 0), 0.2, lvl, muted=True))
        t += 0.125
    t += 0.3
    # 2: B standard low notes, let ring
    for f in (0, 3, 5, 0):
        put(t, _modal_note(rng, fr(b_std, 0, f), 0.9, 0.4))
        t += 0.45
    t += 0.4
    # 3: a sustained open E chord, strummed down, ringing out
    for s, f in enumerate((0, 2, 2, 1, 0, 0)):
        put(t + 0.012 * s, _modal_note(rng, fr([82.41, 110.0, 146.83, 196.0, 246.94, 329.63], s, f), 3.0, 0.3))
    t += 2.6
    # 4: a single-note line with vibrato on the long notes, soft to hard
    line = [(3, 7), (3, 9), (4, 8), (4, 10), (5, 7), (4, 10), (4, 8), (3, 9)]
    for k, (s, f) in enumerate(line):
        dur = 0.6 if k % 4 == 3 else 0.22
        put(t, _modal_note(rng, fr(drop_d, s, f), dur + 0.2, 0.08 + 0.04 * k, vibrato=0.4 if dur > 0.5 else 0.0))
        t += dur
    t += 0.3
    # 5: staccato chords
    for k in range(6):
        for s, f in ((1, 0), (2, 2), (3, 2), (4, 2)):
            put(t + 0.006 * s, _modal_note(rng, fr(drop_d, s, f + 2 * (k % 3)), 0.4, 0.18, staccato=0.09))
        t += 0.25
    # 6: the rest: a low D ringing out into silence
    put(t + 0.2, _modal_note(rng, 73.42, max(0.1, seconds - t - 0.3), 0.45))
    x = _pickup_response(x)
    return x


def peak_scaled(x, peak_dbfs):
    return x * (10.0 ** (peak_dbfs / 20.0) / np.max(np.abs(x)))
