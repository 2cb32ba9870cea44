#!/usr/bin/python3
"""Train the profiles that are not finished, a few processes at a time.

    nohup /usr/bin/python3 tools/trainer/run_queue.py --jobs 4 > tools/trainer/work/queue.log 2>&1 &

A profile is finished when results/<name>.json exists for its current amplifier and
trainer settings (passed or not: a profile that missed the bar is reported and not
retried; change its amplifier design and run the queue again). Each trainer process runs
with one torch thread, resumes from its own checkpoint, and writes its document and
results file when it ends, so the queue can be stopped at any time and started again
later. Names given on the command line are trained in that order; by default all twenty:
four of the hardest families first (to learn early whether they meet the bar), then the
two profiles the pedals start on, then the rest.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import train as T  # noqa: E402
import virtual_amps as V  # noqa: E402

DEFAULT_ORDER = ["Driftglass", "Wrenhaven", "Foxglade", "Kettleburn", "Lumenfold", "Oakenshade", "Thistle", "Quietmoss",
                 "Saltmarsh", "Emberline", "Pinecrest", "Hazelbrook", "Ironbell", "Mirecourt", "Nettlecombe",
                 "Copperfen", "Umberfield", "Greywillow", "Amberwick", "Yarrowdale"]
assert sorted(DEFAULT_ORDER) == sorted(V.PROFILE_ORDER)


def current_hash(name, steps):
    # Same settings the trainer hashes with its default arguments and the given steps.
    if steps is None:
        steps = T.steps_for(name)
    train_settings = {"steps": steps, "segment": 32768, "batch": 4, "lr": 1e-2, "lr_end": 2e-4, "eval_every": 200,
                      "early_stop_esr": 0.0015, "channels": T.CHANNELS}
    return T.settings_hash(V.AMPS[name], train_settings)


def finished(name, steps):
    path = os.path.join(T.RESULTS_DIR, name + ".json")
    if not os.path.exists(path):
        return False
    with open(path) as f:
        return json.load(f).get("settings_hash") == current_hash(name, steps)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("names", nargs="*", help="profiles to train (default: all, hardest first)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--steps", type=int, default=None, help="default: the trainer's steps for the family")
    ap.add_argument("--work", default=T.DEFAULT_WORK)
    args = ap.parse_args()

    names = args.names or DEFAULT_ORDER
    for n in names:
        if n not in V.AMPS:
            sys.exit("unknown profile " + n)
    pending = [n for n in names if not finished(n, args.steps)]
    logs = os.path.join(args.work, "logs")
    os.makedirs(logs, exist_ok=True)
    running = {}

    def stamp(msg):
        print("[%s queue] %s" % (time.strftime("%H:%M:%S"), msg), flush=True)

    stamp("pending: " + " ".join(pending))

    def others():
        # trainers started elsewhere (an earlier queue, a manual run) also take a slot
        return [n for n in V.PROFILE_ORDER if n not in running and T.live_trainer(args.work, n) is not None]

    while pending or running:
        busy = others()
        while pending and len(running) + len(busy) < args.jobs:
            name = pending.pop(0)
            if finished(name, args.steps):
                continue  # finished by a trainer started elsewhere
            if name in busy:
                pending.append(name)  # still running elsewhere: look again later
                if all(n in busy for n in pending):
                    break
                continue
            log = open(os.path.join(logs, name + ".log"), "a")
            cmd = [sys.executable, os.path.join(HERE, "train.py"), "--amp", name, "--work", args.work]
            if args.steps is not None:
                cmd += ["--steps", str(args.steps)]
            running[name] = (subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), log)
            stamp("started %s (pid %d)" % (name, running[name][0].pid))
        time.sleep(10)
        for name in list(running):
            proc, log = running[name]
            rc = proc.poll()
            if rc is not None:
                log.close()
                del running[name]
                stamp("%s ended with %s" % (name, {0: "a document", 2: "a miss of the bar (no document)"}.get(
                    rc, "error %d" % rc)))
    stamp("queue empty")


if __name__ == "__main__":
    main()
