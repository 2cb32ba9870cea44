#!/usr/bin/python3
"""Run every GoogleTest program of a build with its tests in random order.

    xvfb-run -a -s "-screen 0 1280x1024x24" tools/test/run_shuffled.py build --seeds 1 2

CTest starts one process per test, so an order dependence between tests of the same
program (state left behind in a singleton, a registry, a static) never shows there.
This runs each program once with all of its tests, shuffled with each given seed, in
the working folder and with the environment CTest would give it, and reports the
programs that fail. Commands that are not GoogleTest programs are left out.
"""

import argparse
import json
import os
import subprocess
import sys


def programs(build):
    """{program path: (working folder, environment additions, timeout)} from CTest's listing."""
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    found = {}
    for test in json.loads(listing.stdout)["tests"]:
        command = test.get("command") or []
        if len(command) < 2 or not any(a.startswith("--gtest_filter=") for a in command[1:]):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(e.split("=", 1) for e in props.get("ENVIRONMENT", []))
        cwd = props.get("WORKING_DIRECTORY", build)
        timeout = float(props.get("TIMEOUT", 1500))
        prev = found.get(command[0])
        # a program's tests share one time limit here: the sum over its tests, at most an hour
        total = min(3600.0, (prev[2] if prev else 0.0) + timeout)
        found[command[0]] = (cwd, env, total)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", help="a configured and built build folder")
    ap.add_argument("--seeds", type=int, nargs="+", default=[1, 2])
    args = ap.parse_args()

    failed = []
    for program, (cwd, env_extra, timeout) in sorted(programs(os.path.abspath(args.build)).items()):
        env = dict(os.environ, **env_extra)
        for seed in args.seeds:
            cmd = [program, "--gtest_shuffle", "--gtest_random_seed=%d" % seed, "--gtest_also_run_disabled_tests"]
            try:
                r = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
                ok, output = r.returncode == 0, r.stdout
                tail = output.strip().splitlines()[-1:] or ["(no output)"]
            except subprocess.TimeoutExpired as e:
                ok, output, tail = False, (e.stdout or b"").decode(errors="replace"), ["timed out after %.0f s" % timeout]
            print("%-4s seed %-3d %s: %s" % ("ok" if ok else "FAIL", seed, os.path.basename(program), tail[0]),
                  flush=True)
            if not ok:
                failed.append((program, seed))
                sys.stdout.write(output[-4000:])
    if failed:
        print("%d failing runs: %s" % (len(failed), ", ".join("%s (seed %d)" % (os.path.basename(p), s)
                                                                for p, s in failed)))
        return 1
    print("every program passed with every seed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
