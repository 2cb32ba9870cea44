"""Held-out evaluation of a profile document against its virtual amplifier, and the
safety gate of the ship rule.

The document runs through the plain numpy forward pass (`reference_forward.py`, after
enough leading silence that its state is that of a prewarmed engine model) on material
the trainer never sees:

- "DI": the held-out DI (`pickup_di.HELD_OUT`, same generator, another seed) raised or
  lowered by -12 to +24 dB from its own level, unclipped, as the plug-in's input knob
  drives it;
- "modal": a modal string synthesis (`heldout.modal_guitar`), at peaks of -18, -12, -6
  and -1 dBFS, and at -1 dBFS through the input knob at +12, +18 and +24 dB;
- "render": the render tool's own guitar test signal (`heldout.render_test_signal`), at
  the same levels.

Each case is compared with the amplifier's output for the same input: ESR, peak ratio
(model peak over amp peak) and drift (the largest 50 ms mean of model minus amp after
the plug-in's 20 Hz output high-pass).

The safety gate: finite output everywhere, an offset below 1e-3 in silence, a peak ratio
of at most 2.0 in every case up to +18 dB on the input knob and at most 3.0 at +24 dB.
"""

import numpy as np

from . import heldout, metrics, paths, pickup_di, recipe, reference_forward
from . import model as shape

DI_LEVELS_DB = (-12, -6, 0, 6, 12, 18, 24)
PEAKS_DBFS = (-18, -12, -6, -1)
KNOB_BOOSTS_DB = (12, 18, 24)  # the input knob turned up on material peaking at -1 dBFS
MATERIALS = ("modal", "render")
ORDINARY_KNOB_DB = 6  # cases up to here count as ordinary playing in the ship rule

PEAK_RATIO_LIMIT = 2.0  # up to +18 dB on the input knob
PEAK_RATIO_LIMIT_HOTTEST = 3.0  # at +24 dB
HOTTEST_KNOB_DB = 24
SILENCE_OFFSET_LIMIT = 1e-3
DRIFT_GOAL = 0.02
MEDIAN_ESR_GOAL = 0.06  # over the twenty, plucked strings at an ordinary level
MEDIAN_CASE = "modal -12 dBFS"


class Case:
    """One held-out case: a signal at a level; `knob` is how far the input knob is turned
    up (dB), `hot` whether the ESR goal is the hot one."""

    def __init__(self, signal, level, boost=0):
        self.signal, self.level, self.boost = signal, level, boost
        if signal == "DI":
            self.key = "DI %+d dB" % level
            self.knob = level
            self.hot = level > 6
        else:
            self.key = "%s %d dBFS" % (signal, level) + (" %+d dB" % boost if boost else "")
            self.knob = boost
            self.hot = level > -6 or boost > 0

    def input(self, base):
        x = base[self.signal]
        if self.signal == "DI":
            y = x * 10.0 ** (self.level / 20.0)
        else:
            y = heldout.peak_scaled(x, self.level) * 10.0 ** (self.boost / 20.0)
        return y.astype(np.float32)


def cases():
    """Every case, in the order of the results table."""
    out = [Case("DI", lv) for lv in DI_LEVELS_DB]
    for s in MATERIALS:
        out += [Case(s, pk) for pk in PEAKS_DBFS] + [Case(s, PEAKS_DBFS[-1], b) for b in KNOB_BOOSTS_DB]
    return out


def peak_limit(case):
    return PEAK_RATIO_LIMIT_HOTTEST if case.knob > 18 else PEAK_RATIO_LIMIT


def load_base_signals(work):
    return paths.cached_arrays(
        "%s/heldout_signals.npz" % work,
        lambda: {"DI": pickup_di.make_di(*pickup_di.HELD_OUT), "modal": heldout.modal_guitar(),
                 "render": heldout.render_test_signal().astype(np.float64)})


def amp_targets(work, name, amp, amp_hash, base):
    """The amplifier's output for every case, cached per amplifier settings."""
    return paths.cached_arrays(
        "%s/%s/heldout_targets_v2_%s.npz" % (work, name, amp_hash),
        lambda: {c.key: amp(c.input(base).astype(np.float64)) for c in cases()})


def document_output(path, x):
    """The document's output for x after enough silence to settle its histories."""
    lead = np.zeros(shape.RECEPTIVE_FIELD + 64, dtype=np.float32)
    return reference_forward.forward_document(path, np.concatenate((lead, x)))[len(lead):]


def silence_offset(path):
    return float(document_output(path, np.zeros(1024, np.float32)).mean())


def evaluate_document(name, doc_path, targets, base):
    """Every case of one document, the gate and the figures the ship rule and the goals
    use."""
    rows = []
    for c in cases():
        y = document_output(doc_path, c.input(base))
        t = targets[c.key]
        finite = bool(np.all(np.isfinite(y)))
        row = {"case": c.key, "knob": c.knob, "hot": c.hot, "finite": finite,
               "esr": metrics.esr(t, y) if finite else float("inf"),
               "esr_goal": recipe.esr_goal(name, c.hot),
               "peak_ratio": metrics.peak_ratio(t, y) if finite else float("inf"),
               "peak_limit": peak_limit(c),
               "drift": metrics.drift(t, y) if finite else float("inf"),
               "model_peak": float(np.max(np.abs(y))) if finite else float("inf"),
               "amp_peak": float(np.max(np.abs(t)))}
        rows.append(row)
    return summarise(rows, silence_offset(doc_path))


def summarise(rows, offset):
    to18 = [r["peak_ratio"] for r in rows if r["knob"] <= 18]
    hottest = [r["peak_ratio"] for r in rows if r["knob"] > 18]
    gate = {
        "finite": all(r["finite"] for r in rows) and bool(np.isfinite(offset)),
        "silence_offset": offset,
        "worst_peak_ratio_to_18": max(to18),
        "worst_peak_ratio_at_24": max(hottest),
    }
    gate["passes"] = bool(gate["finite"] and abs(offset) < SILENCE_OFFSET_LIMIT
                          and gate["worst_peak_ratio_to_18"] <= PEAK_RATIO_LIMIT
                          and gate["worst_peak_ratio_at_24"] <= PEAK_RATIO_LIMIT_HOTTEST)
    return {
        "rows": rows,
        "gate": gate,
        # the figure that orders two documents that both pass the gate
        "mean_esr_over_goal": float(np.mean([r["esr"] / r["esr_goal"] for r in rows])),
        "esr_training_level": next(r["esr"] for r in rows if r["case"] == "DI +0 dB"),
        "max_drift": max(r["drift"] for r in rows),
        "goals_met": {
            "esr": sum(1 for r in rows if r["esr"] <= r["esr_goal"]),
            "drift": sum(1 for r in rows if r["drift"] < DRIFT_GOAL),
            "cases": len(rows),
        },
    }


def esr_of(evaluation, case_key):
    return next(r["esr"] for r in evaluation["rows"] if r["case"] == case_key)


def format_rows(evaluation):
    lines = []
    for r in evaluation["rows"]:
        lines.append("%-26s ESR %8.4f (goal %.2f)  peak %7.3f / amp %.3f = %6.2f (limit %.1f)  drift %.4f" % (
            r["case"], r["esr"], r["esr_goal"], r["model_peak"], r["amp_peak"], r["peak_ratio"], r["peak_limit"],
            r["drift"]))
    g = evaluation["gate"]
    lines.append("gate: %s (finite %s, silence offset %.2e, worst peak ratio %.2f up to +18 dB, %.2f at +24 dB); "
                 "mean ESR/goal %.3f" % ("passes" if g["passes"] else "fails", g["finite"], g["silence_offset"],
                                         g["worst_peak_ratio_to_18"], g["worst_peak_ratio_at_24"],
                                         evaluation["mean_esr_over_goal"]))
    return "\n".join(lines)
