"""The trainer's self-test: each numerical piece against an independent computation.

- the torch model (its training form and its fresh-history form) against the plain
  numpy forward pass of the document it writes, for random weights; the written
  document holds the fixed-shape configuration and reloads to the same weights;
- the output high-pass of the drift measure against the difference equation run sample
  by sample, and its gain at 20 Hz (-3 dB) and at 1 kHz (0 dB);
- the drift measure on a hand-worked case (a 10 Hz swing through the high-pass);
- the peak-excess loss term against a plain loop over the windows;
- the ship rule on small hand-made evaluations, one per rule.

Run by CTest when torch is installed: `profiles.py selftest`.
"""

import json
import os
import tempfile

import numpy as np
import torch

from . import documents, dsp, losses, metrics, reference_forward, ship
from . import model as shape


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok   " + what)


def model_against_numpy():
    rng = np.random.default_rng(7)
    for seed in (1, 2):
        m = shape.TorchA2(3, seed=seed)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "selftest.amp")
            shape.write_document(path, m.flat_weights(), 3, {"date": "2026-12-14", "gain": 0.5, "loudness": -20.0})
            with open(path) as f:
                doc = json.load(f)
        documents.check_config(doc)
        check(np.array_equal(np.array(doc["weights"], dtype=np.float32), m.flat_weights()),
              "seed %d: the document holds the model's weights exactly" % seed)
        x = (rng.standard_normal(9000) * 0.2).astype(np.float32)
        ref = reference_forward.forward(reference_forward.parse_weights(doc["weights"], 3), x)
        with torch.no_grad():
            fresh = m.forward_fresh(torch.from_numpy(x)[None])[0].numpy()
            valid = m.forward_valid(torch.from_numpy(x)[None])[0].numpy()
        check(documents.rel_rms(fresh, ref) < 1e-5, "seed %d: torch fresh-history form = numpy pass" % seed)
        check(documents.rel_rms(valid, ref[shape.RECEPTIVE_FIELD - 1:]) < 1e-5,
              "seed %d: torch training form = numpy pass" % seed)
        m2 = shape.TorchA2(3, seed=99)
        m2.load_flat_weights(doc["weights"])
        check(np.array_equal(m2.flat_weights(), m.flat_weights()), "seed %d: reloading the weights" % seed)


def output_highpass():
    b, a = dsp.butterworth_highpass(20.0)
    x = np.random.default_rng(3).standard_normal(20000)
    y = np.zeros_like(x)
    x1 = x2 = y1 = y2 = 0.0
    for n, xn in enumerate(x):  # the difference equation, one sample at a time
        yn = b[0] * xn + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        y[n] = yn
        x2, x1, y2, y1 = x1, xn, y1, yn
    check(np.max(np.abs(metrics.output_highpass(x) - y)) < 1e-9, "output high-pass = its difference equation")
    for f, want_db in ((20.0, -3.0103), (1000.0, 0.0)):
        z = np.exp(-2j * np.pi * f / dsp.SR)
        h = (b[0] + b[1] * z + b[2] * z * z) / (1 + a[1] * z + a[2] * z * z)
        check(abs(20 * np.log10(abs(h)) - want_db) < 0.01, "output high-pass gain at %g Hz is %g dB" % (f, want_db))


def drift_measure():
    # A 10 Hz swing of amplitude 0.1 in the difference: the 20 Hz high-pass passes
    # (f/fc)^2 / sqrt(1 + (f/fc)^4) of it, and a 50 ms mean of a 10 Hz sine (half a
    # period) reaches 2/pi of its amplitude.
    t = np.arange(4 * dsp.SR) / dsp.SR
    silent = np.zeros_like(t)
    check(metrics.drift(silent, silent) == 0.0, "no drift between identical outputs")
    want = 0.1 * 0.25 / np.sqrt(1.0625) * 2.0 / np.pi
    got = metrics.drift(silent, 0.1 * np.sin(2 * np.pi * 10.0 * t))
    check(abs(got - want) < 1e-3 * want, "a 10 Hz swing drifts by %.5f (hand-worked %.5f)" % (got, want))


def peak_excess_term():
    rng = np.random.default_rng(5)
    target = rng.standard_normal((2, 1000)) * 0.3
    pred = target * np.array([[1.0], [2.0]])
    window, margin = 100, 1.1
    got = losses.peak_excess(torch.from_numpy(pred), torch.from_numpy(target), window, margin).numpy()
    for b in range(2):
        num = den = 0.0
        for start in range(0, 1000 - window + 1, window // 2):
            et = np.max(np.abs(target[b, start:start + window]))
            ep = np.max(np.abs(pred[b, start:start + window]))
            num += max(0.0, ep - margin * et) ** 2
            den += et ** 2
        want = num / (den + losses.ENERGY_FLOOR * len(range(0, 1000 - window + 1, window // 2)))
        check(abs(got[b] - want) <= 1e-9 * max(1.0, want), "peak excess of segment %d = the plain loop" % b)
    check(got[0] == 0.0 and got[1] > 0.5, "a model at the amp's level has no excess, one at twice has")


def _evaluation(peak_to_18, peak_at_24, esrs, offset=0.0):
    """A hand-made evaluation: two ordinary cases and one hot one, ESR goal 0.1 each."""
    rows = [{"case": "DI +0 dB", "knob": 0, "esr": esrs[0], "esr_goal": 0.1, "peak_ratio": peak_to_18},
            {"case": "modal -12 dBFS", "knob": 0, "esr": esrs[1], "esr_goal": 0.1, "peak_ratio": 1.0},
            {"case": "DI +24 dB", "knob": 24, "esr": esrs[2], "esr_goal": 0.2, "peak_ratio": peak_at_24}]
    gate = {"finite": True, "silence_offset": offset, "worst_peak_ratio_to_18": peak_to_18,
            "worst_peak_ratio_at_24": peak_at_24}
    gate["passes"] = abs(offset) < 1e-3 and peak_to_18 <= 2.0 and peak_at_24 <= 3.0
    return {"rows": rows, "gate": gate,
            "mean_esr_over_goal": float(np.mean([r["esr"] / r["esr_goal"] for r in rows]))}


def ship_rule():
    blasting = ("before", _evaluation(15.0, 500.0, (0.02, 0.02, 0.02)))
    safe_poor = ("s1", _evaluation(1.8, 2.5, (0.09, 0.09, 0.3)))
    safe_good = ("s2", _evaluation(1.9, 2.9, (0.05, 0.05, 0.1)))
    offset = ("s3", _evaluation(1.1, 1.1, (0.01, 0.01, 0.01), offset=2e-3))
    check(ship.choose(blasting, [offset, safe_poor])[0] == "s1",
          "an offset in silence fails the gate: a candidate that passes wins over a closer fit")
    check(ship.choose(blasting, [safe_poor])[0] == "s1", "a candidate that passes replaces one that fails")
    check(ship.choose(blasting, [safe_poor, safe_good])[0] == "s2", "of two that pass, the lower mean ESR/goal")
    # s4 has the lower mean but is more than 20 % worse at an ordinary level
    lopsided = ("s4", _evaluation(1.5, 2.0, (0.061, 0.01, 0.01)))
    check(ship.choose(blasting, [safe_good, lopsided])[0] == "s2",
          "a lower mean that is over 20 % worse at an ordinary level loses")
    check(ship.choose(safe_good, [lopsided])[0] == "s2", "the same when the shipped document is the better one")
    check(ship.choose(safe_poor, [safe_good])[0] == "s2", "a better passing candidate replaces a passing one")
    less_blasting = ("s5", _evaluation(2.4, 4.0, (0.1, 0.1, 0.1)))
    still = ("s6", _evaluation(3.0, 4.0, (0.05, 0.05, 0.1)))
    check(ship.choose(blasting, [still, less_blasting])[0] == "s5",
          "no candidate passes: the lowest worst peak ratio up to +18 dB")
    check(ship.choose(("s7", _evaluation(2.2, 4.0, (0.1, 0.1, 0.1))), [less_blasting])[0] == "s7",
          "no candidate passes and none peaks lower: the shipped document stays")


def main():
    torch.set_num_threads(1)
    model_against_numpy()
    output_highpass()
    drift_measure()
    peak_excess_term()
    ship_rule()
    print("selftest passed")
