#!/usr/bin/python3
"""Runs two builds of a Google Benchmark program alternately on one pinned core
and prints, per benchmark, the fastest (minimum time) and median figures of
each, so that a before/after comparison sees the same machine load.

Usage:
  tools/bench/compare_bench.py BEFORE_BINARY AFTER_BINARY [--filter REGEX]
      [--rounds N] [--core C] [--min-time SECONDS]

For each round both binaries run once (the order alternates between rounds)
with --benchmark_repetitions=1. Reported per benchmark and binary: the real-time
factor ("rtf", audio seconds per CPU second) of the fastest and of the median
round, the fraction of the measured multiply-add peak ("peak_fraction") of the
median round, and the median speed-up after/before.
"""
import argparse
import json
import statistics
import subprocess
import sys


def run(binary, core, regex, min_time):
    command = ["taskset", "-c", str(core), binary, "--benchmark_format=json",
               f"--benchmark_min_time={min_time}", f"--benchmark_filter={regex}"]
    result = subprocess.run(command, capture_output=True, text=True, check=True)
    data = json.loads(result.stdout)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["name"].replace("/min_time:1.000", "")
        rows[name] = (b["cpu_time"], b.get("rtf"), b.get("peak_fraction"))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--core", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.3)
    args = parser.parse_args()

    samples = {"before": {}, "after": {}}
    for r in range(args.rounds):
        order = ["before", "after"] if r % 2 == 0 else ["after", "before"]
        for which in order:
            binary = args.before if which == "before" else args.after
            for name, row in run(binary, args.core, args.filter, args.min_time).items():
                samples[which].setdefault(name, []).append(row)
        print(f"round {r + 1}/{args.rounds} done", file=sys.stderr)

    def summary(rows):
        rows = sorted(rows, key=lambda row: row[0])
        fastest = rows[0]
        median = rows[len(rows) // 2]
        return fastest, median

    print(f"{'benchmark':58} {'before rtf best/median':>24} {'after rtf best/median':>24} "
          f"{'peak before/after':>18} {'speed-up':>8}")
    for name in samples["after"]:
        if name not in samples["before"]:
            continue
        (bf, bm), (af, am) = summary(samples["before"][name]), summary(samples["after"][name])
        if bm[1] is None:
            continue
        peak = f"{bm[2]:.2f}/{am[2]:.2f}" if bm[2] else "-"
        print(f"{name:58} {bf[1]:11.1f}/{bm[1]:<11.1f} {af[1]:11.1f}/{am[1]:<11.1f} {peak:>18} "
              f"{bm[0] / am[0]:7.2f}x")


if __name__ == "__main__":
    main()
