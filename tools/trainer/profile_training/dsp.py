"""Small linear-filter helpers in plain numpy.

Recursive filters are applied through their impulse response: the response is computed
once by running the recursion over a short buffer, cut where it has decayed below 1e-13
of its peak, then convolved with the signal by FFT. The result is causal and equal to
running the recursion up to that truncation.
"""

import numpy as np

SR = 48000
IR_LENGTH = 1 << 16  # 1.37 s: the slowest filter used (10 Hz first order) has long decayed
TAIL_FLOOR = 1e-13


def biquad(kind, f0, q=0.7071, gain_db=0.0, sr=SR):
    """Audio-EQ-cookbook biquad; returns (b, a) normalised so a[0] == 1."""
    A = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * np.pi * f0 / sr
    cw, sw = np.cos(w0), np.sin(w0)
    alpha = sw / (2.0 * q)
    if kind == "lowpass":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "highpass":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "peak":
        b = [1 + alpha * A, -2 * cw, 1 - alpha * A]
        a = [1 + alpha / A, -2 * cw, 1 - alpha / A]
    elif kind == "lowshelf":
        sq = 2 * np.sqrt(A) * alpha
        b = [A * ((A + 1) - (A - 1) * cw + sq), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sq)]
        a = [(A + 1) + (A - 1) * cw + sq, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sq]
    elif kind == "highshelf":
        sq = 2 * np.sqrt(A) * alpha
        b = [A * ((A + 1) + (A - 1) * cw + sq), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sq)]
        a = [(A + 1) - (A - 1) * cw + sq, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sq]
    else:
        raise ValueError(kind)
    b = np.array(b) / a[0]
    a = np.array(a) / a[0]
    return b, a


def one_pole(kind, fc, sr=SR):
    """First-order low- or high-pass (bilinear transform)."""
    k = np.tan(np.pi * fc / sr)
    if kind == "lowpass":
        b = np.array([k, k]) / (1 + k)
    elif kind == "highpass":
        b = np.array([1, -1]) / (1 + k)
    else:
        raise ValueError(kind)
    a = np.array([1.0, (k - 1) / (1 + k)])
    return b, a


def impulse_response(sections, length=IR_LENGTH):
    """Impulse response of a cascade of (b, a) sections."""
    h = np.zeros(length)
    h[0] = 1.0
    for b, a in sections:
        h = lfilter_loop(b, a, h)
    return h


def lfilter_loop(b, a, x):
    """Direct-form recursion for short buffers (impulse responses only)."""
    b = list(b) + [0.0] * (3 - len(b))
    a = list(a) + [0.0] * (3 - len(a))
    y = np.zeros_like(x)
    x1 = x2 = y1 = y2 = 0.0
    b0, b1, b2 = b
    _, a1, a2 = a
    xl = x.tolist()
    yl = [0.0] * len(xl)
    for n, xn in enumerate(xl):
        yn = b0 * xn + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        yl[n] = yn
        x2, x1 = x1, xn
        y2, y1 = y1, yn
    y[:] = yl
    return y


def fft_convolve(x, h):
    """Causal convolution y[n] = sum h[k] x[n-k], same length as x (along the last axis,
    so a batch of signals in the rows of x is filtered at once)."""
    length = np.shape(x)[-1]
    n = length + len(h) - 1
    nfft = 1 << int(np.ceil(np.log2(n)))
    y = np.fft.irfft(np.fft.rfft(x, nfft) * np.fft.rfft(h, nfft), nfft)
    return y[..., :length]


class LinearChain:
    """A cascade of recursive sections, applied through its impulse response."""

    def __init__(self, sections):
        self.sections = list(sections)
        self.h = impulse_response(self.sections) if self.sections else None
        if self.h is not None:
            # Drop the tail once it has decayed below 1e-13 of the peak: the result
            # changes by far less than float32 resolution, and short responses make
            # the per-segment targets of the level-augmented training cheap.
            keep = np.nonzero(np.abs(self.h) > TAIL_FLOOR * np.max(np.abs(self.h)))[0]
            self.h = self.h[:int(keep[-1]) + 1] if len(keep) else self.h[:1]

    def __call__(self, x):
        if self.h is None:
            return x
        return fft_convolve(x, self.h)


def log_sweep(length, level, f0, f1=12000.0, sr=SR):
    """A sine sweeping exponentially from f0 to f1 Hz over length seconds, faded in and out over 20 ms."""
    n = int(length * sr)
    tt = np.arange(n) / sr
    k = np.log(f1 / f0) / length
    phase = 2 * np.pi * f0 * (np.exp(k * tt) - 1) / k
    env = np.minimum(1.0, np.minimum(tt, length - tt) / 0.02)
    return level * env * np.sin(phase)


def noise_burst(rng, level, cutoff_range, ir_length, sr=SR):
    """A burst of 0.1 to 0.4 s of white noise through a one-pole low-pass with a random cutoff in
    cutoff_range, normalised to the given peak and faded in and out over 5 ms."""
    n = int(rng.uniform(0.1, 0.4) * sr)
    x = rng.standard_normal(n)
    x = fft_convolve(x, impulse_response([one_pole("lowpass", rng.uniform(*cutoff_range))], ir_length))
    x /= np.max(np.abs(x)) + 1e-12
    env = np.minimum(1.0, np.minimum(np.arange(n), n - np.arange(n)) / (0.005 * sr))
    return level * env * x


def butterworth_highpass(fc, sr=SR):
    """Second-order Butterworth high-pass by the bilinear transform with pre-warping: the
    coefficients of the plug-in's 20 Hz output high-pass (Q = 1/sqrt(2))."""
    n = np.tan(np.pi * fc / sr)
    inv_q = np.sqrt(2.0)
    c1 = 1.0 / (1.0 + inv_q * n + n * n)
    b = np.array([c1, -2.0 * c1, c1])
    a = np.array([1.0, c1 * 2.0 * (n * n - 1.0), c1 * (1.0 - inv_q * n + n * n)])
    return b, a
