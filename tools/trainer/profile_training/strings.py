"""The plucked string shared by both DI generators: a Karplus-Strong loop.

The string is a delay line one period long whose output feeds back through a two-tap
low-pass and a loss per period:

    y[n] = rho * (s * y[n - N] + (1 - s) * y[n - N - 1])    for n >= N,

started from an excitation of one period (y[0..N-1]). rho sets the decay (a 60 dB
fall over t60 seconds), s the damping of the highs (0.5 damps them most). The loop is
computed one period at a time, which is exact because every sample of a period depends
only on the period before it.
"""

import numpy as np


def loop_gain(period, t60, sample_rate):
    """Per-period gain rho for a 60 dB decay over t60 seconds."""
    return 10.0 ** (-3.0 * period / (sample_rate * t60))


def karplus_strong(excitation, n_total, rho, damping):
    """n_total samples of the loop started from `excitation` (one period long)."""
    N = len(excitation)
    s = damping
    y = np.zeros(n_total + N + 1)
    y[:N] = excitation
    pos = N
    while pos < n_total:
        end = min(pos + N, n_total)
        prev = y[pos - N:end - N]
        prev2 = y[pos - N - 1:end - N - 1] if pos - N - 1 >= 0 else np.concatenate(([0.0], y[:end - N - 1]))
        y[pos:end] = rho * (s * prev + (1 - s) * prev2)
        pos = end
    return y[:n_total]
