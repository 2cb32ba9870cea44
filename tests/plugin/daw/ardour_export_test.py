#!/usr/bin/python3
"""HOLLOWMERE in a real DAW: the built VST3 bundle hosted by Ardour 7 in a
headless session, a DI played through a pedal setting and exported, compared
with what the render tool (hollowmere_render) gives for the same DI and
settings; then the saved session, reopened in a new process, must hold the
same parameters and export the same again.

    ardour_export_test.py --rate 44100 --bundle HOLLOWMERE.vst3 --render hollowmere_render

Exit status 0 when everything agrees, 1 on a difference, 77 (CTest's skip code
for this test) when Ardour's session tools are not installed.

Ardour runs with a temporary HOME and XDG folders, so it neither reads nor
writes the user's Ardour configuration and plug-in cache, and finds the plug-in
only through VST3_PATH, which points at a temporary copy of the bundle.

Ardour 7.3's session tools now and then abort with a heap error while tearing
down, or hang while starting an export, also for a session without any
plug-in; each run of them is given a time limit and up to four attempts, and
the test reports every attempt beyond the first.

Tolerance. Fresh exports of one session are bit-identical from run to run,
and so are fresh renders, but an export and a render do not start from the same
history: Ardour's instance has processed silence for as long as the session
took to open before the export begins (a session saved again after reopening
may open differently), the render tool's instance nothing, and the plug-in's
output carries that history. With this test's setting at 48000 Hz, two renders
of the same DI after 0 and 16 samples of silence already differ by about
-68 dB, all of it below 80 Hz, and longer silence does not make that smaller:
it is no start-up transient but the chain's low-frequency state taking another
path. At 44100 Hz the resamplers' phase at the DI's first sample depends on how
many samples came before as well, and renders after different lengths of
silence differ by as much as -58 dB. So the export must match the render to
-58 dB at 48000 Hz and -50 dB at 44100 Hz (energy of the difference relative to
the render's), about 10 dB above that history and far below what real faults
give with this setting: a lost restore or another profile 0 dB and more, one
sample of latency -25 dB, the tone 5 % off -29 dB. The export of the reopened
session must match both the render and the first export to the same bound,
and every export must line up with the render sample for sample.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

# The helper beside this script, imported without leaving compiled files in the
# source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wav_io  # noqa: E402

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SESSION_NAME = "hollowmere"
RECORD_SECONDS = 3.0
# Ardour's Dummy backend processes 1024-sample cycles; the render tool plays
# the same block size.
BLOCK = 1024
TOLERANCE_DB = {44100: -50.0, 48000: -58.0}
# Tries and time limit for each run of Ardour's session tools (see run_ardour).
ARDOUR_ATTEMPTS = 4
ARDOUR_TIME_LIMIT = 60

# One pedal setting: pedal A on with the Ironbell profile and several
# parameters away from their defaults, as Ardour sets them (the host's names,
# normalised values) and as the render tool takes them (IDs, real values).
SETTINGS = [
    ("Input", 0.625, "input", "6"),
    ("Pedal A", 7 / 19, "pedalAProfile", "Ironbell"),
    ("A Mix", 0.8, "pedalAMix", "0.8"),
    ("Tight", 0.25, "tight", "0.15"),
    ("Tone", 0.6, "tone", "20"),
    ("Mid", 0.375, "mid", "-2"),
    ("Output", 0.25, "output", "-6"),
]


class Failure(Exception):
    pass


def guitar_di(rate, frames):
    """A guitar-like DI: plucked notes and a chord, each a sum of decaying
    harmonics, from 0.1 s to 2.6 s; silence before and after, so that the
    region's own short fades at its ends touch nothing."""
    t = np.arange(frames) / rate
    di = np.zeros(frames)
    notes = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63]
    chord = [82.41, 123.47, 164.81, 207.65, 246.94, 329.63]

    def pluck(frequency, start, amplitude):
        tt = t - start
        on = tt >= 0
        decay = 3.0 + frequency / 80.0
        for harmonic in range(1, 9):
            if frequency * harmonic > 0.45 * rate:
                break
            di[on] += (amplitude * np.sin(2 * np.pi * frequency * harmonic * tt[on]) *
                       np.exp(-decay * (harmonic * 0.35 + 0.5) * tt[on]) / harmonic)

    for index in range(9):
        start = 0.1 + 0.25 * index
        if index == 6:
            for string, frequency in enumerate(chord):
                pluck(frequency, start + 0.008 * string, 0.06)
        else:
            pluck(notes[index % 6], start, 0.15)
    di[t >= 2.6] = 0.0
    return di


def relative_db(difference, reference):
    """Energy of a difference relative to a reference's, in dB; -inf when none."""
    energy = float(np.sum(difference ** 2))
    if energy == 0.0:
        return -np.inf
    return 10.0 * np.log10(energy / float(np.sum(reference ** 2)))


def decibels(value):
    return "identical" if value == -np.inf else f"{value:.1f} dB"


def best_lag(a, b):
    """The lag of b against a, in samples, that maximises their correlation."""
    n = len(a)
    correlation = np.fft.irfft(np.fft.rfft(a, 2 * n) * np.conj(np.fft.rfft(b, 2 * n)), 2 * n)
    lag = int(np.argmax(correlation))
    return lag if lag < n else lag - 2 * n


def run(command, env, what):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=180)
    if result.returncode != 0:
        raise Failure(f"{what} failed ({result.returncode}): {' '.join(command)}\n{result.stdout}\n{result.stderr}")
    return result.stdout


def run_ardour(command, env, what, report, before_each=None):
    """Runs one of Ardour's session tools, again after a failed attempt: Ardour
    7.3's tools now and then abort with a heap error while tearing down, or hang
    while starting an export, also on sessions without any plug-in. Each attempt
    has a time limit; `before_each` clears what a failed attempt left behind.
    Returns the standard output of the attempt that succeeded."""
    last = ""
    for attempt in range(1, ARDOUR_ATTEMPTS + 1):
        if before_each is not None:
            before_each()
        try:
            result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=ARDOUR_TIME_LIMIT)
        except subprocess.TimeoutExpired:
            last = f"no end within {ARDOUR_TIME_LIMIT} s"
            continue
        if result.returncode == 0:
            if attempt > 1:
                report.append(f"{what}: attempt {attempt} (before: {last})")
            return result.stdout
        tail = (result.stdout + result.stderr).strip().split("\n")[-1]
        last = f"status {result.returncode}, {tail}"
    raise Failure(f"{what} failed {ARDOUR_ATTEMPTS} times, last with {last}: {' '.join(command)}")


def parameters(output, what):
    """The PARAM lines of a session script as {name: value}; the script must have saved."""
    if "SAVED" not in output.split("\n"):
        raise Failure(f"{what} did not save the session:\n{output}")
    values = {}
    for line in output.split("\n"):
        if line.startswith("PARAM|"):
            _, _, name, value = line.split("|", 3)
            values[name] = float(value)
    return values


def find_scanner(ardour_lua):
    """Ardour's VST3 scanner, beside its Lua session tool's libraries."""
    candidates = ["/usr/lib/ardour7/ardour-vst3-scanner"]
    with open(ardour_lua, "rb") as f:
        head = f.read(4096).decode("utf-8", "replace")
    for line in head.split("\n"):
        if "ARDOUR_DLL_PATH=" in line:
            candidates.insert(0, os.path.join(line.split("=", 1)[1].strip().strip("'\""), "ardour-vst3-scanner"))
    for candidate in candidates:
        if os.access(candidate, os.X_OK):
            return candidate
    raise Failure(f"{ardour_lua} is installed but Ardour's VST3 scanner is not (looked in {candidates})")


def compare(name, export, render, tolerance, report):
    if export.shape != render.shape:
        raise Failure(f"{name}: {export.shape} frames and channels, the render {render.shape}")
    lag = best_lag(export[:, 0], render[:, 0])
    difference = relative_db(export - render, render)
    report.append(f"{name} vs render: {decibels(difference)} (tolerance {tolerance:.0f} dB), lag {lag}")
    if lag != 0:
        later = "render" if lag < 0 else name
        raise Failure(f"{name} and the render are {abs(lag)} samples apart, the {later} later")
    if not difference <= tolerance:
        raise Failure(f"{name} differs from the render by {difference:.1f} dB, more than {tolerance:.0f} dB")


def check(args, work, report):
    ardour_lua = shutil.which("ardour7-lua")
    ardour_export = shutil.which("ardour7-export")
    scanner = find_scanner(ardour_lua)
    rate = args.rate
    tolerance = TOLERANCE_DB[rate]

    # The plug-in in a VST3 folder of its own, and a home where Ardour keeps
    # its configuration and its plug-in cache for this run only.
    home = os.path.join(work, "home")
    vst3 = os.path.join(work, "vst3")
    bundle = os.path.join(vst3, "HOLLOWMERE.vst3")
    os.makedirs(home)
    shutil.copytree(args.bundle, bundle)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               VST3_PATH=vst3)
    # The Lua session tool only uses plug-ins already in Ardour's cache.
    scanner_env = dict(env, LD_LIBRARY_PATH=os.path.dirname(scanner))
    run([scanner, "-f", "-q", bundle], scanner_env, "Ardour's VST3 scanner")

    session = os.path.join(work, "session")
    created = parameters(
        run_ardour([ardour_lua, os.path.join(HERE, "create_session.lua"), session, SESSION_NAME, str(rate),
                    str(RECORD_SECONDS)] + [f"{label}={value!r}" for label, value, _, _ in SETTINGS], env,
                   "creating the session", report, lambda: shutil.rmtree(session, ignore_errors=True)),
        "creating the session")
    for label, value, _, _ in SETTINGS:
        if abs(created.get(label, -1.0) - value) > 1e-6:
            raise Failure(f"Ardour set {label} to {created.get(label)}, not {value}")

    # The DI replaces the recorded silence, in the captured files' own format.
    captured = sorted(glob.glob(os.path.join(session, "interchange", "*", "audiofiles", "*.wav")))
    if len(captured) != 2:
        raise Failure(f"expected the two captured files of a stereo track, found {captured}")
    frames = {wav_io.read(path)[1].shape[0] for path in captured}
    if len(frames) != 1 or min(frames) < int(2.7 * rate):
        raise Failure(f"the recording is too short or uneven: {sorted(frames)} frames")
    di = guitar_di(rate, frames.pop())
    for path in captured:
        wav_io.overwrite_samples(path, di)
    di_file = os.path.join(work, "di.wav")
    wav_io.write_float(di_file, rate, np.stack([di, di], axis=1))

    render_file = os.path.join(work, "render.wav")
    render_command = [args.render, "--plugin", bundle, "--input", di_file, "--output", render_file,
                      "--block", str(BLOCK)]
    for _, _, parameter_id, real_value in SETTINGS:
        render_command += ["--set", f"{parameter_id}={real_value}"]
    run(render_command, env, "the render tool")
    render_rate, render = wav_io.read(render_file)

    first_file = os.path.join(work, "export.wav")
    run_ardour([ardour_export, "-b", "float", "-o", first_file, session, SESSION_NAME], env, "exporting the session",
               report)
    export_rate, first = wav_io.read(first_file)
    if render_rate != rate or export_rate != rate:
        raise Failure(f"rates: render {render_rate}, export {export_rate}, session {rate}")

    # Headroom, so that no clipping of the render's fixed-point file enters the
    # comparison; and the amplifier really changed the signal.
    if max(np.max(np.abs(render)), np.max(np.abs(first))) >= 0.99:
        raise Failure("the setting drives the output to full scale; the comparison needs headroom")
    processed = relative_db(first - np.stack([di, di], axis=1), first)
    if processed < -20.0:
        raise Failure(f"the export is the DI itself ({processed:.1f} dB apart): the plug-in did not play")
    compare("export", first, render, tolerance, report)

    # The saved session in a new process: the same parameters, saved again from
    # the restored plug-in, and the same export.
    reopened = parameters(run_ardour([ardour_lua, os.path.join(HERE, "reopen_session.lua"), session, SESSION_NAME],
                                     env, "reopening the session", report), "reopening the session")
    if set(reopened) != set(created):
        raise Failure(f"parameters before {sorted(created)} and after reopening {sorted(reopened)}")
    for label, value in created.items():
        if abs(reopened[label] - value) > 1e-6:
            raise Failure(f"{label} was {value} when saved and is {reopened[label]} after reopening")
    report.append(f"all {len(created)} parameters restored")

    again_file = os.path.join(work, "export-reopened.wav")
    run_ardour([ardour_export, "-b", "float", "-o", again_file, session, SESSION_NAME], env,
               "exporting the reopened session", report)
    _, again = wav_io.read(again_file)
    if again.shape != first.shape:
        raise Failure(f"the reopened session exports {again.shape}, the first export {first.shape}")
    against_first = relative_db(again - first, first)
    report.append(f"reopened export vs first export: {decibels(against_first)}")
    if not against_first <= tolerance:
        raise Failure(f"the reopened session exports {against_first:.1f} dB away from the first export")
    compare("reopened export", again, render, tolerance, report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rate", type=int, required=True, choices=sorted(TOLERANCE_DB))
    parser.add_argument("--bundle", required=True, help="the built HOLLOWMERE.vst3")
    parser.add_argument("--render", required=True, help="the built hollowmere_render")
    parser.add_argument("--keep", metavar="FOLDER", help="work in this folder and keep it")
    args = parser.parse_args()

    missing = [tool for tool in ("ardour7-lua", "ardour7-export") if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {' and '.join(missing)} not installed (Debian package ardour)")
        return SKIP

    report = []
    try:
        if args.keep:
            shutil.rmtree(args.keep, ignore_errors=True)
            os.makedirs(args.keep)
            check(args, args.keep, report)
        else:
            with tempfile.TemporaryDirectory(prefix="hollowmere-daw-") as work:
                check(args, work, report)
    except (Failure, subprocess.TimeoutExpired, ValueError, OSError) as error:
        print("\n".join(report))
        print(f"FAILED at {args.rate} Hz: {error}")
        return 1
    print(f"{args.rate} Hz: " + "; ".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
