"""The ship rule: which document each profile ships, chosen from its committed candidates
and the document shipped before, in this order:

1. the safety gate (`evaluation.py`): finite output, an offset below 1e-3 in silence,
   a peak ratio of at most 2.0 in every case up to +18 dB on the input knob and 3.0 at
   +24 dB;
2. a candidate that passes the gate replaces a shipped document that fails it;
3. between two documents that both pass, the one with the lower mean of ESR over its
   goal across all cases ships, unless it is worse than the other by more than 20 % in
   some case at or below +6 dB, in which case the other ships;
4. where no candidate passes the gate, the candidate with the lowest worst peak ratio up
   to +18 dB ships if that is lower than the shipped document's.
"""

import os
import shutil

from . import evaluation, material, paths

ORDINARY_SLACK = 1.2  # "worse by more than 20 %"


def ordinary_esr(ev):
    return {r["case"]: r["esr"] for r in ev["rows"] if r["knob"] <= evaluation.ORDINARY_KNOB_DB}


def winner(a, b):
    """Rule 3 between two documents that both pass the gate: (label, evaluation) pairs."""
    low, high = (a, b) if a[1]["mean_esr_over_goal"] <= b[1]["mean_esr_over_goal"] else (b, a)
    lo, hi = ordinary_esr(low[1]), ordinary_esr(high[1])
    if any(lo[k] > ORDINARY_SLACK * hi[k] for k in lo):
        return high
    return low


def choose(shipped, candidates):
    """shipped: (label, evaluation) of the document shipped now; candidates: a list of
    (label, evaluation). Returns (label, the rule that decided)."""
    passing = sorted((c for c in candidates if c[1]["gate"]["passes"]), key=lambda c: c[1]["mean_esr_over_goal"])
    if shipped[1]["gate"]["passes"]:
        champion, rule = shipped, "the shipped document passes the gate and no candidate beats it"
        for c in passing:
            if winner(champion, c) is c:
                champion, rule = c, "both pass the gate; lower mean ESR/goal without being 20 % worse at ordinary levels"
        return champion[0], rule
    if passing:
        champion = passing[0]
        for c in passing[1:]:
            champion = winner(champion, c)
        return champion[0], "passes the gate, which the shipped document fails"
    worst = lambda ev: ev["gate"]["worst_peak_ratio_to_18"]  # noqa: E731
    finite = [c for c in candidates if c[1]["gate"]["finite"]]
    if finite:
        best = min(finite, key=lambda c: worst(c[1]))
        if worst(best[1]) < worst(shipped[1]):
            return best[0], "no candidate passes the gate; the lowest worst peak ratio up to +18 dB"
    return shipped[0], "no candidate passes the gate or peaks lower than the shipped document"


def before_evaluation(store, name, work):
    """The evaluation of the document shipped before the rule first chose, made once and
    kept in the store."""
    path = store.before_evaluation(name)
    if os.path.exists(path):
        return paths.read_json(path)
    doc = store.shipped_document(name)
    amp, amp_hash = material.calibrated_amp(work, name)
    base = evaluation.load_base_signals(work)
    ev = evaluation.evaluate_document(name, doc, evaluation.amp_targets(work, name, amp, amp_hash, base), base)
    record = {"name": name, "document_sha": paths.file_sha(doc), "evaluation": ev}
    paths.write_json(path, record)
    return record


def candidates_of(store, name):
    return [paths.read_json(store.candidate(name, c, ".json")) for c in store.candidates_of(name)]


def decide(store, name, work, dry_run=False):
    before = before_evaluation(store, name, work)
    cands = candidates_of(store, name)
    doc = store.shipped_document(name)
    sha = paths.file_sha(doc)
    if sha == before["document_sha"]:
        shipped = ("before", before["evaluation"])
    else:
        match = next((c for c in cands if c["document_sha"] == sha), None)
        if match is None:
            raise RuntimeError("%s: the shipped document is neither the one before nor a committed candidate" % name)
        shipped = (match["candidate"], match["evaluation"])
    label, rule = choose(shipped, [(c["candidate"], c["evaluation"]) for c in cands])
    if label != shipped[0] and not dry_run:
        shutil.copyfile(store.candidate(name, label, ".amp"), doc)
    chosen = shipped[1] if label == shipped[0] else next(c["evaluation"] for c in cands if c["candidate"] == label)
    record = {"name": name, "shipped": label, "rule": rule, "gate_passes": chosen["gate"]["passes"],
              "document_sha": paths.file_sha(doc) if not dry_run else None,
              "candidates": [{"candidate": c["candidate"], "val_score": c["val_score"],
                              "gate": c["evaluation"]["gate"],
                              "mean_esr_over_goal": c["evaluation"]["mean_esr_over_goal"],
                              "esr_training_level": c["evaluation"]["esr_training_level"],
                              "max_drift": c["evaluation"]["max_drift"]} for c in cands]}
    if not dry_run:
        paths.write_json(store.decision(name), record)
    return record


def main(names, store, work, dry_run=False):
    from . import amps
    for name in names or amps.PROFILE_ORDER:
        rec = decide(store, name, work, dry_run)
        print("%-12s ships %-14s (%s)%s" % (name, rec["shipped"], rec["rule"],
                                           "" if rec["gate_passes"] else "  GATE NOT PASSED"))
