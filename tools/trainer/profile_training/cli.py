"""The trainer's commands.

    profiles.py train NAME [--seed K] [--variant V]     one run, resumable
    profiles.py queue [NAMES] --cores 2,3,4,5,6,7 [--commit]
    profiles.py evaluate NAME [--document PATH]          held-out evaluation of any document
    profiles.py ship [NAMES]                             the ship rule over the committed candidates
    profiles.py summarize                                writes results.md
    profiles.py selftest                                 the torch model against the numpy forward pass
    profiles.py documents                                checks every shipped document
    profiles.py reference [NAMES] [--out DIR]            reference pairs for the engine's test
"""

import argparse
import os
import sys

from . import paths


def _cores(text):
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out += list(range(int(lo), int(hi or lo) + 1))
    return out


def parser():
    ap = argparse.ArgumentParser(prog="profiles.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)

    def common(p):
        p.add_argument("--work", default=paths.default_work(), help="signals and targets (not committed)")
        p.add_argument("--store", default=None,
                       help="the trainer folder that receives candidates and checkpoints (default: this one)")

    p = sub.add_parser("train", help="train (or resume) one run")
    p.add_argument("name")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--variant", default="")
    p.add_argument("--pause-at", type=int, default=None, help="stop at the first checkpoint at or after this step")
    common(p)

    p = sub.add_parser("queue", help="train every unfinished run, one process per core")
    p.add_argument("names", nargs="*", help="NAME (its seeds) or NAME/RUN (one run), in order")
    p.add_argument("--then-all", action="store_true", help="after the runs named, all twenty profiles")
    p.add_argument("--cores", type=_cores, default=None, help="cores to pin the runs to, e.g. 2-7")
    p.add_argument("--jobs", type=int, default=2, help="without --cores: how many runs at once")
    p.add_argument("--seeds", type=int, nargs="*", default=None, help="only these seeds (no third seed)")
    p.add_argument("--variant", action="append", default=None)
    p.add_argument("--commit", action="store_true", help="commit each run's candidates when it ends")
    common(p)

    p = sub.add_parser("evaluate", help="held-out evaluation of a document")
    p.add_argument("name")
    p.add_argument("--document", default=None, help="default: the shipped document")
    p.add_argument("--json", default=None, help="also write the evaluation here")
    common(p)

    p = sub.add_parser("ship", help="choose the shipped documents by the ship rule")
    p.add_argument("names", nargs="*")
    p.add_argument("--dry-run", action="store_true", help="report the choice, change nothing")
    common(p)

    p = sub.add_parser("retrim", help="set the head bias of older candidates for silence and evaluate them again")
    common(p)

    p = sub.add_parser("summarize", help="write results.md")
    common(p)

    sub.add_parser("selftest", help="the torch model against the numpy forward pass")
    sub.add_parser("documents", help="check every shipped document against the fixed-shape rules")
    p = sub.add_parser("reference", help="reference pairs for the engine's test")
    p.add_argument("names", nargs="*", default=["Kettleburn", "Driftglass"])
    p.add_argument("--out", default=paths.REFERENCE_PAIRS_DIR)
    return ap


def main(argv=None):
    args = parser().parse_args(argv)
    import torch
    torch.set_num_threads(1)
    store = paths.Store(args.store) if getattr(args, "store", None) else paths.Store()
    if args.command == "train":
        from .training import Run
        status = Run(args.name, args.seed, args.variant, args.work, store).execute(args.pause_at)
        return 0 if status == "finished" else 4
    if args.command == "queue":
        from . import work_queue
        work_queue.main(args)
        return 0
    if args.command == "evaluate":
        from . import evaluation, material
        doc = args.document or store.shipped_document(args.name)
        amp, amp_hash = material.calibrated_amp(args.work, args.name)
        base = evaluation.load_base_signals(args.work)
        ev = evaluation.evaluate_document(args.name, doc, evaluation.amp_targets(args.work, args.name, amp, amp_hash,
                                                                                 base), base)
        print(evaluation.format_rows(ev))
        if args.json:
            paths.write_json(args.json, ev)
        return 0
    if args.command == "ship":
        from . import ship
        ship.main(args.names, store, os.path.abspath(args.work), args.dry_run)
        return 0
    if args.command == "retrim":
        from . import amps, training
        for name in amps.PROFILE_ORDER:
            for cand in store.candidates_of(name):
                if paths.read_json(store.candidate(name, cand, ".json")).get("trim") != "silence":
                    rec = training.retrim_candidate(store, os.path.abspath(args.work), name, cand)
                    print("%s %s: offset %.2e removed, gate %s" % (name, cand, rec["silence_trim"],
                                                                   rec["evaluation"]["gate"]["passes"]))
        return 0
    if args.command == "summarize":
        from . import summary
        summary.main(store)
        return 0
    if args.command == "selftest":
        from . import selftest
        selftest.main()
        return 0
    from . import documents
    if args.command == "documents":
        documents.check_documents()
    elif args.command == "reference":
        documents.write_reference_pairs(args.names, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
