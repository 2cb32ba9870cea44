#!/usr/bin/python3
"""Train the profiles that are not finished, a few processes at a time.

    nohup /usr/bin/python3 tools/trainer/run_queue.py --jobs 3 --work /work/trainer-work \
        >> /work/trainer-work/queue.log 2>&1 &

A profile is finished when results/<name>.json exists for its current amplifier and
trainer settings (passed or not: a profile that missed the bar is reported and not
retried; change its amplifier design or the training recipe and run the queue again). Each trainer process runs
with one torch thread, resumes from its own checkpoint, and writes its document and
results file when it ends, so the queue can be stopped at any time and started again
later. Names given on the command line are trained in that order; by default all twenty:
the short clean runs and the two profiles with reference pairs first, then the rest.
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

DEFAULT_ORDER = ["Lumenfold", "Quietmoss", "Kettleburn", "Saltmarsh", "Emberline", "Driftglass", "Thistle",
                 "Copperfen", "Pinecrest", "Hazelbrook", "Ironbell", "Mirecourt", "Oakenshade", "Nettlecombe",
                 "Greywillow", "Amberwick", "Wrenhaven", "Yarrowdale", "Foxglade", "Umberfield"]
assert sorted(DEFAULT_ORDER) == sorted(V.PROFILE_ORDER)


def current_hash(name, steps):
    # Same settings the trainer hashes with the given steps (None: the family's steps).
    return T.settings_hash(V.AMPS[name], T.default_train_settings(name, steps))


def finished(name, steps):
    path = os.path.join(T.RESULTS_DIR, name + ".json")
    if not os.path.exists(path):
        return False
    with open(path) as f:
        return json.load(f).get("settings_hash") == current_hash(name, steps)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("names", nargs="*", help="profiles to train (default: all, hardest first)")
    ap.add_argument("--jobs", type=int, default=3)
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
            cmd = [sys.executable, os.path.join(HERE, "train.py"), "--amp", name, "--work", os.path.abspath(args.work)]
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
                stamp("%s ended with %s" % (name, {0: "a candidate that meets the bars", 2: "a candidate that misses the bars",
                                           4: "a pause"}.get(
                    rc, "error %d" % rc)))
    stamp("queue empty")


if __name__ == "__main__":
    main()
