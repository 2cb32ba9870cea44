#!/usr/bin/python3
"""Write results.md (the held-out evaluation of every profile) from results/*.json.

    /usr/bin/python3 tools/trainer/summarize.py            # writes tools/trainer/results.md
                                                           # (HOLLOWMERE_TRAINER_WORK: the work folder)
    /usr/bin/python3 tools/trainer/summarize.py --amps     # prints the amplifier settings table
"""

import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import evaluate as E  # noqa: E402
import train as T  # noqa: E402
import virtual_amps as V  # noqa: E402


def amp_table():
    rows = ["| profile | family | character | input HP | pre-emphasis | preamp stages: gain dB, bias, +clip/-clip, "
            "coupling HP / Miller LP Hz | tone: bass / mid (Q) / treble | power: gain dB, +clip/-clip, HP | "
            "cabinet: HP (Q), peak (Q), LP (Q) | level |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for name in V.PROFILE_ORDER:
        a = V.AMPS[name]
        stages = "<br>".join("%+g dB, %g, %g/%g, %g / %g" % (s["gain"], s["bias"], s["pos"], s["neg"], s["hp"], s["lp"])
                             for s in a["stages"])
        t = a["tone"]
        tone = "%+g dB @ %g / %+g dB @ %g (%g) / %+g dB @ %g" % (t["bass"][1], t["bass"][0], t["mid"][1], t["mid"][0],
                                                               t["mid"][2], t["treble"][1], t["treble"][0])
        p = a["power"]
        power = "%+g dB, %g/%g, %g Hz" % (p["gain"], p["pos"], p["neg"], p["hp"])
        c = a["cab"]
        cab = "%g Hz (%g), %+g dB @ %g (%g), %g Hz (%g)" % (c["cab_hp"][0], c["cab_hp"][1], c["cab_peak"][1],
                                                           c["cab_peak"][0], c["cab_peak"][2], c["cab_lp"][0],
                                                           c["cab_lp"][1])
        rows.append("| %s | %s | %s | %g Hz | %+g dB @ %g Hz | %s | %s | %s | %s | %g dBFS |" % (
            name, a["family"], a["note"], a["hp_in"], a["pre"][1], a["pre"][0], stages, tone, power, cab,
            a["level_db"]))
    return "\n".join(rows)


def _eval_cells(ev):
    """ESR cells in the order of evaluate.cases(), then the worst peak ratio and drift."""
    if ev is None:
        return ["-"] * (len(E.cases()) + 3)
    by_case = {r["case"]: r for r in ev["rows"]}
    cells = []
    for s, lv in E.cases():
        r = by_case[E.case_key(s, lv)]
        text = "%.4f" % r["esr"] if r["esr"] < 10 else "%.3g" % r["esr"]
        cells.append(text if r["esr"] <= r["esr_bar"] else "**%s**" % text)
    pr, dr = ev["max_peak_ratio"], ev["max_drift"]
    cells.append(("%.2f" % pr) if pr <= E.PEAK_RATIO_BAR else "**%.3g**" % pr)
    cells.append(("%.4f" % dr) if dr < E.DRIFT_BAR else "**%.3g**" % dr)
    cells.append("yes" if ev["meets_bars"] else "no")
    return cells


def results_table():
    head = ["# Profile fit results", "",
            "Written by `summarize.py` from `results/*.json` (one file per profile, written by `train.py`). "
            "Every figure is measured through the plain numpy forward pass of a document (`reference_forward.py`) "
            "against its virtual amplifier, on held-out material (`evaluate.py`): the held-out pickup DI from "
            "-12 to +18 dB around the training level, a modal string synthesis (\"modal\") and the render "
            "tool's own test signal (\"render\") at peaks of -18, -12, -6 and -1 dBFS. Columns: ESR per case "
            "(bars: 0.05, and 0.10 for DI +12/+18 dB and -1 dBFS peaks), the largest peak ratio model/amp (bar "
            "1.5) and the largest 50 ms mean of the error (drift, bar 0.01). Bold: misses its bar.", "",
            "For every profile two rows: \"shipped\" is the document in `resources/models/` now (when the "
            "newest run did not replace it, the earlier document), \"new\" is the newest candidate of the "
            "current recipe (see README.md) with the step it was taken from; \"-\" where there is none yet.", ""]
    case_names = [E.case_key(s, lv) for s, lv in E.cases()]
    lines = ["| profile | family | document | " + " | ".join(case_names) + " | peak ratio | drift | meets bars |",
             "|" + "---|" * (len(case_names) + 6)]
    train_level = []
    missing = []
    candidates = []
    for name in V.PROFILE_ORDER:
        fam = V.AMPS[name]["family"]
        path = os.path.join(T.RESULTS_DIR, name + ".json")
        r = None
        if os.path.exists(path):
            with open(path) as f:
                r = json.load(f)
        if r is None or "candidate" not in r:
            ev_old = _shipped_evaluation(name)
            lines.append("| %s | %s | shipped (first recipe%s) | %s |" % (
                name, fam, "" if ev_old is not None else "; not evaluated yet", " | ".join(_eval_cells(ev_old))))
            lines.append("| %s | %s | new: not trained yet | %s |" % (name, fam, " | ".join(_eval_cells(None))))
            if ev_old is not None:
                train_level.append(ev_old["esr_training_level"])
            missing.append(name)
            continue
        shipped = r["candidate"] if r["document_replaced"] else r["previous"]
        lines.append("| %s | %s | shipped (%s) | %s |" % (
            name, fam, "new" if r["document_replaced"] else "first recipe", " | ".join(_eval_cells(shipped))))
        lines.append("| %s | %s | new, step %d of %d | %s |" % (name, fam, r["best_step"], r["steps_run"],
                                                               " | ".join(_eval_cells(r["candidate"]))))
        candidates.append(r["candidate"])
        if shipped is not None:
            train_level.append(shipped["esr_training_level"])
        if not (shipped or {}).get("meets_bars"):
            missing.append(name)
    lines.append("")
    if train_level:
        med = float(np.median(train_level))
        lines.append("Shipped documents: median ESR on the held-out DI at the training level %.4f over %d profiles "
                     "(bar 0.02 over all twenty: %s). Meeting every bar: %d of 20%s." % (
                         med, len(train_level), "met" if med <= E.MEDIAN_ESR_BAR else "missed",
                         20 - len(missing), "" if not missing else "; missing a bar: " + ", ".join(missing)))
    if candidates:
        lines.append("")
        lines.append(_candidate_summary(candidates))
    return "\n".join(head + lines) + "\n"


def _candidate_summary(candidates):
    """One paragraph on the newest candidates: their median at the training level and how
    many miss each kind of bar."""
    n = len(candidates)
    med = float(np.median([c["esr_training_level"] for c in candidates]))

    def count(bar):
        return sum(1 for c in candidates if any(E.bars_missed(r)[bar] for r in c["rows"]))

    esr, peak, drift = count("esr"), count("peak"), count("drift")
    return ("Newest candidates (%d of 20): median ESR on the held-out DI at the training level %.4f (bar 0.02: %s); "
            "meeting every bar: %d. Candidates missing an ESR bar in at least one case: %d; a peak-ratio bar: %d; "
            "the drift bar: %d." % (n, med, "met" if med <= E.MEDIAN_ESR_BAR else "missed",
                                   sum(1 for c in candidates if c["meets_bars"]), esr, peak, drift))


def _shipped_evaluation(name):
    """The cached evaluation of the shipped document, if a trainer or `evaluate.py
    --cache` has made one in the work folder."""
    doc = os.path.join(T.MODELS_DIR, name + ".amp")
    if not os.path.exists(doc):
        return None
    cache = os.path.join(T.DEFAULT_WORK, name, "eval_%s_%s.json" % (T.file_sha(doc), T.amp_settings_hash(name)))
    if not os.path.exists(cache):
        return None
    with open(cache) as f:
        return json.load(f)


if __name__ == "__main__":
    if "--amps" in sys.argv:
        print(amp_table())
    else:
        with open(os.path.join(HERE, "results.md"), "w") as f:
            f.write(results_table())
        print(open(os.path.join(HERE, "results.md")).read())
