"""results.md: the documents shipped before and after the ship rule, every case of both,
and every candidate, from the store's committed evaluations."""

import os

import numpy as np

from . import amps, evaluation, paths


def _fmt(v, digits=4):
    if not np.isfinite(v):
        return "inf"
    return ("%%.%df" % digits) % v if abs(v) < 10 else "%.3g" % v


def _shipped(store, name):
    """(label, evaluation) of the document shipped now, or None before any decision."""
    path = store.decision(name)
    before = store.before_evaluation(name)
    if not os.path.exists(before):
        return None, None
    if not os.path.exists(path):
        return ("before", paths.read_json(before)["evaluation"])
    label = paths.read_json(path)["shipped"]
    if label == "before":
        return label, paths.read_json(before)["evaluation"]
    return label, paths.read_json(store.candidate(name, label, ".json"))["evaluation"]


def _gate_cells(ev):
    g = ev["gate"]
    return ["yes" if g["passes"] else "**no**", _fmt(g["worst_peak_ratio_to_18"], 2),
            _fmt(g["worst_peak_ratio_at_24"], 2), "%.1e" % g["silence_offset"], _fmt(ev["mean_esr_over_goal"], 3),
            "%d / %d" % (ev["goals_met"]["esr"], ev["goals_met"]["cases"]), _fmt(ev["max_drift"], 4),
            "%d / %d" % (ev["goals_met"]["drift"], ev["goals_met"]["cases"]),
            _fmt(evaluation.esr_of(ev, "DI +0 dB")), _fmt(evaluation.esr_of(ev, evaluation.MEDIAN_CASE))]


def _case_table(title, rows, key, bold):
    keys = [c.key for c in evaluation.cases()]
    out = ["### " + title, "", "| profile | document | " + " | ".join(keys) + " |", "|---|---|" + "---|" * len(keys)]
    for name, label, ev in rows:
        by = {r["case"]: r for r in ev["rows"]}
        cells = []
        for k in keys:
            text = _fmt(by[k][key], 2 if key == "peak_ratio" else 4)
            cells.append("**%s**" % text if bold(by[k]) else text)
        out.append("| %s | %s | %s |" % (name, label, " | ".join(cells)))
    return out + [""]


def results_table(store):
    lines = [
        "# Profile fit results", "",
        "Written by `profiles.py summarize` from the committed evaluations (`results/`, `candidates/`). Every figure "
        "is measured through the plain numpy forward pass of a document against its virtual amplifier on held-out "
        "material: the held-out pickup DI from -12 to +24 dB around its own level, a modal string synthesis "
        "(\"modal\") and the render tool's test signal (\"render\") at peaks of -18 to -1 dBFS and at -1 dBFS with "
        "the input knob at +12, +18 and +24 dB.", "",
        "- **Gate** (what a document must pass to ship): finite output, offset in silence below 1e-3, peak ratio "
        "(model peak over amp peak) at most 2.0 in every case up to +18 dB and at most 3.0 at +24 dB.",
        "- **Goals** (reported, not conditions for shipping): ESR at most 0.06 for clean, edge-of-break-up and fuzz "
        "amplifiers and 0.12 for crunch, high-gain and lead ones at ordinary levels, twice that at hot levels (DI "
        "+12 dB and above, -1 dBFS and above); drift (the largest 50 ms mean of model minus amp after the "
        "plug-in's 20 Hz output high-pass) below 0.02; over the twenty, median ESR on the modal strings at "
        "-12 dBFS at most 0.06.",
        "- \"before\" is the document shipped before these runs; \"after\" is the document shipped now, named by "
        "its candidate (run seed, \"-hot\" for the hot continuation).", ""]
    head = ("| profile | family | document | gate | worst peak ratio to +18 dB | peak ratio at +24 dB | offset in "
            "silence | mean ESR/goal | cases within the ESR goal | largest drift | cases within the drift goal | "
            "DI 0 dB ESR | modal -12 dBFS ESR |")
    table = ["## Gate and goals, before and after", "", head, "|" + "---|" * 13]
    before_rows, after_rows = [], []
    for name in amps.PROFILE_ORDER:
        fam = amps.AMPS[name]["family"]
        bpath = store.before_evaluation(name)
        if not os.path.exists(bpath):
            table.append("| %s | %s | before: not evaluated yet |%s" % (name, fam, " |" * 10))
            continue
        before = paths.read_json(bpath)["evaluation"]
        label, after = _shipped(store, name)
        table.append("| %s | %s | before | %s |" % (name, fam, " | ".join(_gate_cells(before))))
        table.append("| %s | %s | after: %s | %s |" % (name, fam, label, " | ".join(_gate_cells(after))))
        before_rows.append((name, "before", before))
        after_rows.append((name, "after: " + label, after))
    lines += table + [""]
    if after_rows:
        lines += _overview(before_rows, after_rows) + [""]
    interleaved = [r for pair in zip(before_rows, after_rows) for r in pair]
    lines += ["## Every case, before and after", ""]
    lines += _case_table("ESR (bold: above its goal)", interleaved, "esr", lambda r: r["esr"] > r["esr_goal"])
    lines += _case_table("Peak ratio (bold: above the gate's limit)", interleaved, "peak_ratio",
                         lambda r: r["peak_ratio"] > r["peak_limit"])
    lines += _case_table("Drift after the output high-pass (bold: at or above the goal)", interleaved, "drift",
                         lambda r: r["drift"] >= evaluation.DRIFT_GOAL)
    lines += _candidate_table(store)
    return "\n".join(lines) + "\n"


def _overview(before_rows, after_rows):
    def med(rows, key):
        return float(np.median([evaluation.esr_of(ev, key) for _, _, ev in rows]))

    def passing(rows):
        return sum(1 for _, _, ev in rows if ev["gate"]["passes"])

    out = ["Over the %d profiles evaluated:" % len(after_rows), ""]
    for title, rows in (("before", before_rows), ("after", after_rows)):
        out.append("- %s: %d pass the gate; median ESR %.4f on the held-out DI at its own level and %.4f on the modal "
                   "strings at -12 dBFS (goal 0.06); largest peak ratio up to +18 dB %.3g, at +24 dB %.3g." % (
                       title, passing(rows), med(rows, "DI +0 dB"), med(rows, evaluation.MEDIAN_CASE),
                       max(ev["gate"]["worst_peak_ratio_to_18"] for _, _, ev in rows),
                       max(ev["gate"]["worst_peak_ratio_at_24"] for _, _, ev in rows)))
    failing = [n for n, _, ev in after_rows if not ev["gate"]["passes"]]
    if failing:
        out.append("- Shipped without passing the gate (no candidate passes; the lowest peaks were chosen): "
                   + ", ".join(failing) + ".")
    return out


def _candidate_table(store):
    out = ["## Every candidate", "",
           "Validation score: half the mean plus half the worst of ESR over its goal on the validation DI at -24 to "
           "+24 dB, plus any peak ratio above 1.2 (1.8 at +24 dB); lower is better. Seeds whose scores differ by "
           "more than 20 % get a third seed.", "",
           "| profile | candidate | recipe | best step | validation score | gate | worst peak ratio to +18 dB | at +24 "
           "dB | mean ESR/goal | DI 0 dB ESR | largest drift | shipped |", "|" + "---|" * 12]
    for name in amps.PROFILE_ORDER:
        decision = paths.read_json(store.decision(name)) if os.path.exists(store.decision(name)) else {}
        for cand in store.candidates_of(name):
            c = paths.read_json(store.candidate(name, cand, ".json"))
            ev, g = c["evaluation"], c["evaluation"]["gate"]
            out.append("| %s | %s | %s | %d of %d | %.4f | %s | %s | %s | %s | %s | %s | %s |" % (
                name, cand, c["recipe"]["name"], c["best_step"], c["steps"], c["val_score"],
                "passes" if g["passes"] else "fails", _fmt(g["worst_peak_ratio_to_18"], 2),
                _fmt(g["worst_peak_ratio_at_24"], 2), _fmt(ev["mean_esr_over_goal"], 3),
                _fmt(ev["esr_training_level"]), _fmt(ev["max_drift"]),
                "yes" if decision.get("shipped") == cand else ""))
    return out + [""]


def main(store):
    text = results_table(store)
    paths.write_text(store.results_table(), text)
    print("wrote", store.results_table())


