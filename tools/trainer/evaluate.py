#!/usr/bin/python3
"""Held-out evaluation of a profile document against its virtual amplifier, and the bars.

    /usr/bin/python3 tools/trainer/evaluate.py Lumenfold [--document path.amp] [--work DIR] [--cache]

The document is run through the plain numpy forward pass (`reference_forward.py`, after
enough leading silence that its state is that of a prewarmed engine model) on material
the trainer never sees:

- "DI": the held-out DI (`pickup_di.HELD_OUT`, same generator, another seed) raised or
  lowered by -12, -6, 0, +6, +12 and +18 dB from the training level, unclipped (as the
  plug-in's input knob drives it);
- "modal": a modal string synthesis (`heldout_signals.modal_guitar`), at peaks of -18,
  -12, -6 and -1 dBFS;
- "render": the render tool's own guitar test signal (`heldout_signals.render_test_signal`),
  at the same four peaks.

Each case is compared with the virtual amplifier's output for the same input:
- ESR: sum((amp - model)^2) / sum(amp^2); bar 0.05 from -18 dBFS up to the training
  level +6 dB, 0.10 at -1 dBFS peaks and at +12 and +18 dB;
- peak ratio: the model's peak over the amp's peak; bar 1.5 (no spikes);
- drift: the largest 50 ms mean of (model - amp); bar 0.01 of full scale (no DC or
  sub-audio drift of the model's own).
Over the twenty profiles, the median ESR of the held-out DI at the training level must
stay at most 0.02 (checked by summarize.py).
"""

import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import a2_shape as A  # noqa: E402
import heldout_signals as H  # noqa: E402
import pickup_di as P  # noqa: E402
import reference_forward as R  # noqa: E402

DI_LEVELS_DB = [-12, -6, 0, 6, 12, 18]
PEAKS_DBFS = [-18, -12, -6, -1]
PEAK_RATIO_BAR = 1.5
DRIFT_BAR = 0.01
DRIFT_WINDOW = 2400  # 50 ms
MEDIAN_ESR_BAR = 0.02


def esr_bar(signal, level):
    if signal == "DI":
        return 0.05 if level <= 6 else 0.10
    return 0.05 if level <= -6 else 0.10


def cases():
    """(signal, level) pairs in the order of the results table."""
    return [("DI", lv) for lv in DI_LEVELS_DB] + [(s, pk) for s in ("modal", "render") for pk in PEAKS_DBFS]


def case_key(signal, level):
    return "%s %+d dB" % (signal, level) if signal == "DI" else "%s %d dBFS" % (signal, level)


def load_base_signals(work):
    path = os.path.join(work, "heldout_signals.npz")
    if not os.path.exists(path):
        os.makedirs(work, exist_ok=True)
        sig = {"DI": P.make_di(*P.HELD_OUT), "modal": H.modal_guitar(), "render": H.render_test_signal().astype(np.float64)}
        tmp = path + ".tmp%d.npz" % os.getpid()
        np.savez(tmp, **sig)
        os.replace(tmp, path)
    z = np.load(path)
    return {k: z[k] for k in ("DI", "modal", "render")}


def case_input(base, signal, level):
    x = base[signal]
    if signal == "DI":
        y = x * 10.0 ** (level / 20.0)
    else:
        y = H.peak_scaled(x, level)
    return y.astype(np.float32)


def moving_mean_max(d, window=DRIFT_WINDOW):
    c = np.concatenate(([0.0], np.cumsum(np.asarray(d, dtype=np.float64))))
    if len(d) < window:
        return float(abs(c[-1] / max(1, len(d))))
    return float(np.max(np.abs((c[window:] - c[:-window]) / window)))


def document_output(path, x):
    lead = np.zeros(A.RECEPTIVE_FIELD + 64, dtype=np.float32)
    return R.forward_document(path, np.concatenate((lead, x)))[len(lead):]


def amp_targets(work, name, amp, amp_hash, base):
    """The amplifier's output for every case, cached per amplifier settings."""
    path = os.path.join(work, name, "heldout_targets_%s.npz" % amp_hash)
    if os.path.exists(path):
        z = np.load(path)
        return {k: z[k] for k in z.files}
    out = {case_key(s, lv): amp(case_input(base, s, lv).astype(np.float64)) for s, lv in cases()}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp%d.npz" % os.getpid()
    np.savez(tmp, **out)
    os.replace(tmp, path)
    return out


def bars_missed(row):
    """Which bars one case misses: a dict of "esr", "peak" and "drift" to True or False."""
    return {"esr": row["esr"] > row["esr_bar"], "peak": row["peak_ratio"] > PEAK_RATIO_BAR,
            "drift": row["drift"] >= DRIFT_BAR}


def evaluate_document(doc_path, targets, base):
    """Measures one document on every case; returns a dict with the rows and a summary."""
    rows = []
    for s, lv in cases():
        key = case_key(s, lv)
        x = case_input(base, s, lv)
        y = document_output(doc_path, x)
        t = targets[key]
        e = float(np.sum((t - y) ** 2) / np.sum(t ** 2))
        pr = float(np.max(np.abs(y)) / np.max(np.abs(t)))
        dr = moving_mean_max(y - t)
        bar = esr_bar(s, lv)
        row = {"case": key, "esr": e, "esr_bar": bar, "peak_ratio": pr, "drift": dr,
               "model_peak": float(np.max(np.abs(y))), "amp_peak": float(np.max(np.abs(t)))}
        row["ok"] = not any(bars_missed(row).values())
        rows.append(row)
    return summarise(rows)


def summarise(rows):
    worst = max(max(r["esr"] / r["esr_bar"], r["peak_ratio"] / PEAK_RATIO_BAR, r["drift"] / DRIFT_BAR) for r in rows)
    return {
        "rows": rows,
        "meets_bars": all(r["ok"] for r in rows),
        # how far the worst case is from its bar (<= 1 meets every bar; drift must stay strictly below)
        "worst_bar_ratio": worst,
        # the figure that orders two documents that both meet the bars
        "mean_esr_over_bar": float(np.mean([r["esr"] / r["esr_bar"] for r in rows])),
        "esr_training_level": next(r["esr"] for r in rows if r["case"] == case_key("DI", 0)),
        "max_peak_ratio": max(r["peak_ratio"] for r in rows),
        "max_drift": max(r["drift"] for r in rows),
    }


def better(new, old):
    """True if the new evaluation should replace the old one: the new one meets the bars,
    and the old one does not or has a larger mean ESR relative to its bars."""
    if not new["meets_bars"]:
        return False
    if old is None or not old["meets_bars"]:
        return True
    return new["mean_esr_over_bar"] < old["mean_esr_over_bar"]


def main():
    import train as T
    import virtual_amps as V
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("name", choices=V.PROFILE_ORDER)
    ap.add_argument("--document", default=None, help="default: resources/models/<name>.amp")
    ap.add_argument("--work", default=T.DEFAULT_WORK)
    ap.add_argument("--json", default=None, help="also write the evaluation here")
    ap.add_argument("--cache", action="store_true",
                    help="keep the evaluation in the work folder, where the trainer and summarize.py find it")
    ap.add_argument("--checkpoint", action="store_true",
                    help="evaluate the best weights so far of a running or paused trainer (no bias trim)")
    args = ap.parse_args()
    doc = args.document or os.path.join(T.MODELS_DIR, args.name + ".amp")
    if args.checkpoint:
        import torch
        ck = torch.load(os.path.join(args.work, args.name, "checkpoint.pt"), weights_only=False)
        doc = os.path.join(args.work, args.name, "snapshot.amp")
        A.write_document(doc, ck["best"]["weights"], T.CHANNELS, {"date": T.DOCUMENT_DATE, "gain": 0.0, "loudness": 0.0})
        print("best weights of step %d (validation score %.4f)" % (ck["best"]["step"], ck["best"]["score"]))
        args.cache = False
    amp, amp_hash = T.calibrated_amp(args.work, args.name)
    cache = os.path.join(args.work, args.name, "eval_%s_%s.json" % (T.file_sha(doc), amp_hash))
    if args.cache and os.path.exists(cache):
        with open(cache) as f:
            ev = json.load(f)
    else:
        base = load_base_signals(args.work)
        ev = evaluate_document(doc, amp_targets(args.work, args.name, amp, amp_hash, base), base)
        if args.cache:
            T.atomic_save(ev, cache, lambda o, p: json.dump(o, open(p, "w")))
    for r in ev["rows"]:
        print("%-18s ESR %.4f (bar %.2f)  peak %.3f / amp %.3f = %.2f  drift %.4f  %s" % (
            r["case"], r["esr"], r["esr_bar"], r["model_peak"], r["amp_peak"], r["peak_ratio"], r["drift"],
            "ok" if r["ok"] else "MISS"))
    print("meets the bars: %s (worst case at %.2f of its bar)" % (ev["meets_bars"], ev["worst_bar_ratio"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(ev, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
