"""Error and level measures shared by the trainer, the evaluation and the results table.

- ESR (error-to-signal ratio): sum((target - output)^2) / sum(target^2).
- peak ratio: the output's largest magnitude over the target's.
- drift: the largest 50 ms running mean of (output - target) after the plug-in's own
  20 Hz output high-pass (second-order Butterworth) has been applied to both, so that
  only an offset or a slow swing the listener can hear counts.
- loudness: the RMS level in dBFS, 10 * log10(mean(y^2)).
- gain: how much of the output a linear system cannot explain, on the same input:
  1 - (energy explained by the best causal 2048-tap linear filter of the input) /
  (output energy). 0 for a perfectly clean (linear) profile, approaching 1 for heavy
  saturation; it orders the profiles from clean to high gain.
"""

import numpy as np

from . import dsp

GAIN_FIT_TAPS = 2048
DRIFT_WINDOW = 2400  # 50 ms at 48 kHz
OUTPUT_HIGHPASS_HZ = 20.0

_output_highpass = None


def esr(target, output):
    target = np.asarray(target, dtype=np.float64)
    output = np.asarray(output, dtype=np.float64)
    return float(np.sum((target - output) ** 2) / np.sum(target ** 2))


def peak_ratio(target, output):
    return float(np.max(np.abs(output)) / np.max(np.abs(target)))


def moving_mean_max(d, window=DRIFT_WINDOW):
    """The largest magnitude of the running mean of d over `window` samples."""
    c = np.concatenate(([0.0], np.cumsum(np.asarray(d, dtype=np.float64))))
    if len(d) < window:
        return float(abs(c[-1] / max(1, len(d))))
    return float(np.max(np.abs((c[window:] - c[:-window]) / window)))


def output_highpass(y):
    """y through the plug-in's 20 Hz output high-pass."""
    global _output_highpass
    if _output_highpass is None:
        _output_highpass = dsp.LinearChain([dsp.butterworth_highpass(OUTPUT_HIGHPASS_HZ)])
    return _output_highpass(np.asarray(y, dtype=np.float64))


def drift(target, output):
    """The largest 50 ms mean of (output - target), both after the output high-pass."""
    return moving_mean_max(output_highpass(output) - output_highpass(target))


def loudness_db(y):
    y = np.asarray(y, dtype=np.float64)
    return float(10.0 * np.log10(np.mean(y ** 2)))


def _xcorr(a, b, lags):
    """r[k] = sum_n a[n] * b[n - k] for k in 0..lags-1 (FFT)."""
    n = len(a) + len(b)
    nfft = 1 << int(np.ceil(np.log2(n)))
    r = np.fft.irfft(np.fft.rfft(a, nfft) * np.conj(np.fft.rfft(b, nfft)), nfft)
    return r[:lags]


def gain_measure(x, y, taps=GAIN_FIT_TAPS):
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    rxx = _xcorr(x, x, taps)  # autocorrelation
    ryx = _xcorr(y, x, taps)  # sum y[n] x[n-k]
    idx = np.abs(np.arange(taps)[:, None] - np.arange(taps)[None, :])
    R = rxx[idx] + 1e-9 * rxx[0] * np.eye(taps)
    h = np.linalg.solve(R, ryx)
    y_lin = np.convolve(x, h)[:len(y)]
    explained = 1.0 - np.sum((y - y_lin) ** 2) / np.sum(y ** 2)
    return float(np.clip(1.0 - explained, 0.0, 1.0))
