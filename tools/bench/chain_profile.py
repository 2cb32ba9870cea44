#!/usr/bin/python3
"""Where the signal chain's time goes: records the plug-in benchmark under perf
with DWARF call stacks on one pinned core, keeps only the samples taken inside
a processed block (under processBlock, so the set-up of the benchmark and the
peak measurement drop out) and sums them by stage of the chain.

Usage:
  tools/bench/chain_profile.py BENCH_BINARY [--case 44100/64] [--channels different|identical|mono]
      [--core C] [--seconds S]

Needs perf (Debian package linux-perf) and a kernel that lets this user record
(kernel.perf_event_paranoid <= 2 for one's own processes).
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

STAGES = [
    # (stage, test on the call stack, leaf first)
    ("model: WaveNet kernels", lambda s: ("A2FastModel" in " ".join(s) or "runModel" in " ".join(s))
     and re.search(r"layer_tile|head_kernel|_layer<|_head<", s[0]) is not None),
    ("model: WaveNet process (conversions, set-up)", lambda s: "A2FastModel" in s[0]),
    ("resampler: float/double around the model", lambda s: "runModel" in s[0]),
    ("model: other (copies inside the model)", lambda s: "A2FastModel" in " ".join(s)),
    ("resampler: Lagrange interpolation", lambda s: "LagrangeInterpolator5" in " ".join(s)),
    ("resampler: low-pass sections", lambda s: "runLowPass" in " ".join(s)),
    ("resampler: FIFOs, conversions", lambda s: "ModelRateResampler" in " ".join(s)),
    ("noise gate", lambda s: "applyNoiseGate" in " ".join(s) or "noise_gate" in " ".join(s)),
    ("equaliser, output gain, 20 Hz high-pass", lambda s: "runOutputStage" in " ".join(s)),
    ("pedals: dry delays, mix", lambda s: "runPedal" in " ".join(s)),
    ("meters: peaks, decibels", lambda s: "peakDecibels" in " ".join(s) or "log10" in " ".join(s)),
    ("input gain, tight high-pass, RMS meters", lambda s: "processSlice" in s[0] or "processChannels" in s[0]),
]


BENCHMARKS = {
    "different": "BM_SignalChainBothPedalsStereoDifferent",
    "identical": "BM_SignalChainBothPedalsStereoIdentical",
    "mono": "BM_SignalChainBothPedalsMono",
}
# Every processed block passes through this frame (the slices below it may be inlined).
BLOCK_FRAME = "QuillforgeAudioProcessor::processBlock"


def classify(stack):
    for name, test in STAGES:
        if test(stack):
            return name
    return "other: " + stack[0][:60]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--case", default="44100/64", help="rate/block of the chain benchmark")
    parser.add_argument("--channels", default="different", choices=["different", "identical", "mono"],
                        help="stereo with different or identical channels, or the mono layout")
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "perf.data")
        subprocess.run(["taskset", "-c", str(args.core), "perf", "record", "-q", "--call-graph", "dwarf,8192",
                        "-F", "1500", "-o", data, args.binary,
                        f"--benchmark_filter={BENCHMARKS[args.channels]}/{args.case}/",
                        f"--benchmark_min_time={args.seconds}"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        script = subprocess.run(["perf", "script", "-i", data, "--no-inline"], capture_output=True, text=True,
                                check=True).stdout

    counts = collections.Counter()
    total = 0
    frames = []

    def flush():
        nonlocal total
        if frames and any(BLOCK_FRAME in f for f in frames):
            counts[classify(frames)] += 1
            total += 1

    for line in script.splitlines():
        if not line.strip():
            flush()
            frames = []
        elif line[0] in " \t":
            match = re.match(r"\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)$", line)
            if match:
                frames.append(re.sub(r"\+0x[0-9a-f]+$", "", match.group(1)))
        else:
            flush()
            frames = []
    flush()
    if total == 0:
        sys.exit("no samples inside processBlock: was the binary built with symbols for its own code?")
    print(f"{total} samples inside processed blocks ({args.channels}, {args.case})")
    for name, count in counts.most_common():
        print(f"{100.0 * count / total:5.1f}%  {name}")


if __name__ == "__main__":
    main()
