"""Runs the unfinished runs, one single-threaded process per core.

The queue holds the runs named as NAME/RUN (for example Greywillow/hinge-s1), in that
order, then for every profile named (by default, or with --then-all, all twenty, the
longest runs first) the runs of seeds 1 and 2; once both have ended, a third seed joins when their
validation scores differ by more than 20 %. A run whose two candidates are in the store
with its current settings is skipped, so the queue can be stopped at any time and
started again later, on this machine or another: every run resumes from its committed
checkpoint. A run already being trained by another process is left to it.

With --commit, the candidates of every run that ends are committed at once (only those
files; nothing else in the checkout is touched), with the removal of the run's
checkpoint when it was committed before.
"""

import os
import subprocess
import sys
import time

from . import amps, paths, recipe
from .training import Run

# Longest runs first, so that the last hours are not spent on one long run alone.
DEFAULT_ORDER = sorted(amps.PROFILE_ORDER, key=lambda n: (-recipe.steps_for(n), amps.PROFILE_ORDER.index(n)))
SEEDS = (1, 2)
EXTRA_SEED = 3
SEED_SPREAD = 1.2  # a third seed when the worse validation score exceeds the better by 20 %


def needs_extra_seed(store, name, variant):
    scores = []
    for k in SEEDS:
        path = store.candidate(name, recipe.run_name(k, variant), ".json")
        if not os.path.exists(path):
            return False
        scores.append(paths.read_json(path)["val_score"])
    return max(scores) > SEED_SPREAD * min(scores)


def commit_run(run, log):
    """Commits the run's candidates (and the removal of its checkpoint) alone."""
    repo = run.store.root
    files = []
    for cand in run.candidate_names():
        files += [run.store.candidate(run.name, cand, ext) for ext in (".amp", ".json")]
    tracked = subprocess.run(["git", "-C", repo, "ls-files", "--error-unmatch", run.checkpoint_path],
                             capture_output=True).returncode == 0
    if tracked and not os.path.exists(run.checkpoint_path):
        files.append(run.checkpoint_path)
    message = "Trainer: %s %s candidates" % (run.name, run.run)
    for attempt in range(20):  # another git command may hold the index for a moment
        add = subprocess.run(["git", "-C", repo, "add", "-A", "--"] + files, capture_output=True, text=True)
        if add.returncode == 0 and subprocess.run(["git", "-C", repo, "diff", "--cached", "--quiet", "--"] + files,
                                                  capture_output=True).returncode == 0:
            return  # committed before
        done = add.returncode == 0 and subprocess.run(
            ["git", "-C", repo, "commit", "-q", "-m", message, "--"] + files, capture_output=True,
            text=True).returncode == 0
        if done:
            log("committed %s %s" % (run.name, run.run))
            return
        time.sleep(3 + attempt)
    log("could not commit %s %s; its files stay in the store" % (run.name, run.run))


def main(args):
    store = paths.Store(args.store) if args.store else paths.Store()
    work = os.path.abspath(args.work)
    variants = args.variant or [""]
    explicit, names = [], []
    for item in args.names:
        name, _, run = item.partition("/")
        if name not in amps.AMPS:
            sys.exit("unknown profile " + name)
        if run:
            variant, seed = recipe.parse_run_name(run)
            explicit.append(Run(name, seed, variant, work, store))
        else:
            names.append(name)
    if not args.names or args.then_all:
        names += [n for n in DEFAULT_ORDER if n not in names]
    pending = explicit + [Run(n, k, v, work, store) for n in names for v in variants for k in (args.seeds or SEEDS)]
    if not args.seeds:
        pending += [Run(n, EXTRA_SEED, v, work, store) for n in names for v in variants
                    if needs_extra_seed(store, n, v)]
    seen = set()
    pending = [r for r in pending if not r.finished() and not ((r.name, r.run) in seen or seen.add((r.name, r.run)))]
    cores = list(args.cores) if args.cores else list(range(args.jobs))
    logs = os.path.join(work, "logs")
    os.makedirs(logs, exist_ok=True)
    running = {}  # core -> (run, process, log file)

    def stamp(msg):
        print("[%s queue] %s" % (time.strftime("%H:%M:%S"), msg), flush=True)

    stamp("pending: " + " ".join("%s/%s" % (r.name, r.run) for r in pending))
    while pending or running:
        for core in cores:
            if core in running or not pending:
                continue
            run = next((r for r in pending if r.live_process() is None), None)
            if run is None:
                break
            pending.remove(run)
            if run.finished():  # ended meanwhile in a process of its own
                if args.commit:
                    commit_run(run, stamp)
                continue
            log = open(os.path.join(logs, "%s-%s.log" % (run.name, run.run)), "a")
            cmd = [sys.executable, "-m", "profile_training", "train", run.name, "--seed", str(run.seed_index),
                   "--work", work, "--store", store.root]
            if run.variant:
                cmd += ["--variant", run.variant]
            proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, cwd=paths.TRAINER_DIR,
                                    preexec_fn=lambda c=core: os.sched_setaffinity(0, {c}))
            running[core] = (run, proc, log)
            stamp("started %s/%s on core %d (pid %d)" % (run.name, run.run, core, proc.pid))
        time.sleep(10)
        for core in list(running):
            run, proc, log = running[core]
            rc = proc.poll()
            if rc is None:
                continue
            log.close()
            del running[core]
            stamp("%s/%s ended: %s" % (run.name, run.run, {0: "finished", 4: "paused"}.get(rc, "error %d" % rc)))
            if rc == 0 and args.commit:
                commit_run(run, stamp)
            if rc == 0 and run.seed_index in SEEDS and not args.seeds and needs_extra_seed(store, run.name,
                                                                                            run.variant):
                extra = Run(run.name, EXTRA_SEED, run.variant, work, store)
                queued = [(r.name, r.run) for r in pending] + [(r.name, r.run) for r, _, _ in running.values()]
                if not extra.finished() and (extra.name, extra.run) not in queued:
                    pending.insert(0, extra)
                    stamp("%s: the two seeds differ by more than 20 %%; queued %s" % (run.name, extra.run))
    stamp("queue empty")
