"""Error and level measures shared by the trainer and the results table.

- ESR (error-to-signal ratio): sum((target - output)^2) / sum(target^2).
- loudness: the RMS level in dBFS, 10 * log10(mean(y^2)), of the profile's output for the
  held-out test DI. The test DI is the reference input for every profile, so the twenty
  loudness values compare directly.
- gain: how much of the profile's output a linear system cannot explain, on the same
  input: 1 - (energy explained by the best causal 2048-tap linear filter of the input) /
  (output energy). 0 for a perfectly clean (linear) profile, approaching 1 for heavy
  saturation; it orders the profiles from clean to high gain.
"""

import numpy as np

GAIN_FIT_TAPS = 2048


def esr(target, output):
    target = np.asarray(target, dtype=np.float64)
    output = np.asarray(output, dtype=np.float64)
    return float(np.sum((target - output) ** 2) / np.sum(target ** 2))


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
