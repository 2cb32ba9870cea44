#!/usr/bin/python3
"""Fit one profile's fixed-shape WaveNet to its virtual amplifier.

    /usr/bin/python3 tools/trainer/train.py --amp Lumenfold [--work DIR]

Training material: the pickup-like DI of `pickup_di.py`; every segment of a batch is
played at a random level (-26 to +20 dB around the DI's own level, unclipped) and, half
of the time, through a random tone-control low-pass or a tilt at matched loudness; the
virtual amplifier's output for exactly that input is the target.

Loss, per segment (so a quiet segment counts as much as a loud one): ESR, plus half the
ESR of the pre-emphasised signals, plus half the ESR below 500 Hz, plus twice the error
energy below 20 Hz relative to the segment's energy (the last two ramped in over the
first fifth of the steps). The best weights are chosen on a
validation DI played at -24, -12, 0, +12 and +18 dB.

Resumable: the state (weights, optimiser, best weights so far, segment generator) is
checkpointed every --eval-every steps under the work folder; running the same command
again continues from the last checkpoint and produces the same result as an
uninterrupted run. A checkpoint made for other amplifier or trainer settings is
discarded.

At the end the best weights become a candidate document, measured on held-out material
by `evaluate.py`. The candidate replaces resources/models/<name>.amp only if it meets the
bars and is better than the document there on the same evaluation; the measurements go
to results/<name>.json either way.
"""

import argparse
import hashlib
import json
import os
import sys
import time
import zlib

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import a2_shape as A  # noqa: E402
import di_synth as S  # noqa: E402
import dsp_util as D  # noqa: E402
import evaluate as E  # noqa: E402
import metrics as M  # noqa: E402
import pickup_di as P  # noqa: E402
import virtual_amps as V  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
# The work folder (signals, targets, checkpoints, logs) can live outside the checkout, so
# that a queue survives a fresh checkout: --work, or HOLLOWMERE_TRAINER_WORK.
DEFAULT_WORK = os.environ.get("HOLLOWMERE_TRAINER_WORK") or os.path.join(HERE, "work")
MODELS_DIR = os.path.join(REPO, "resources", "models")
RESULTS_DIR = os.path.join(HERE, "results")
DOCUMENT_DATE = "2026-12-14"  # fixed so that the same command gives the same documents

SILENCE_DC_BAR = 1e-3  # |mean output| for silence
CHANNELS = 3
# Training steps per family: the saturating families need the longer runs.
FAMILY_STEPS = {"clean": 2400, "edge of break-up": 3000, "crunch": 4000, "high gain": 4000, "lead": 4000,
                "fuzz": 4000}
# Names the training material and loss in the settings hash: a change here retrains every profile.
RECIPE = ("pickup-di-v1, levels -26..+20 dB, tone variants, zero initial biases, per-segment ESR + pre-emphasis, "
          "low band + sub-20 Hz ramped in over the first fifth")
LEVEL_RANGE_DB = (-26.0, 20.0)
VAL_LEVELS_DB = [-24, -12, 0, 12, 18]
AMP_WARMUP = 8192  # samples the amplifier runs before a segment's model window
LOW_BAND_HZ = 500.0
SUB_AUDIO_HZ = 20.0
ENERGY_FLOOR = 1e-6  # per-sample target energy below which a segment counts as silence (-60 dBFS)
SUB_AUDIO_WEIGHT = 2.0
SPECTRAL_RAMP = 0.2  # share of the steps over which the spectral terms reach full weight


def steps_for(name):
    return FAMILY_STEPS[V.AMPS[name]["family"]]


def model_seed(name):
    """The seed of a profile's initial weights and batch draws: fixed by its name."""
    return zlib.crc32(name.encode())


def default_train_settings(name, steps=None):
    return {"steps": steps if steps is not None else steps_for(name), "segment": 16384, "batch": 8, "lr": 1e-2,
            "lr_end": 1e-4, "eval_every": 200, "channels": CHANNELS, "recipe": RECIPE}


def pid_file(work, name):
    return os.path.join(work, name, "running.pid")


def live_trainer(work, name):
    """The pid of a live trainer process for this profile, or None."""
    try:
        with open(pid_file(work, name)) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmd = f.read().decode(errors="replace")
        return pid if "train.py" in cmd and name in cmd else None
    except (OSError, ValueError):
        return None


def settings_hash(amp_settings, train_settings):
    text = json.dumps({"amp": amp_settings, "train": train_settings}, sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def atomic_save(obj, path, saver):
    tmp = path + ".tmp%d" % os.getpid()
    saver(obj, tmp)
    os.replace(tmp, path)


def save_npz(obj, path):
    tmp = path + ".tmp%d.npz" % os.getpid()
    np.savez(tmp, **obj)
    os.replace(tmp, path)


def amp_settings_hash(name):
    """Names the amplifier (settings and calibration) in the names of cached targets."""
    return settings_hash(V.AMPS[name], {"calibration": "di_synth.TRAIN"})


def calibrated_amp(work, name):
    """The virtual amplifier with its output level fixed, as it was when the profiles
    were first made, on the first synthetic training DI (`di_synth.TRAIN`), so that
    every document is compared with the same amplifier; and the hash of its settings."""
    amp_hash = amp_settings_hash(name)
    path = os.path.join(work, name, "scale_%s.json" % amp_hash)
    amp = V.VirtualAmp(V.AMPS[name])
    if os.path.exists(path):
        with open(path) as f:
            amp.scale = json.load(f)["scale"]
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        amp.calibrate(load_first_di(work))
        atomic_save({"scale": amp.scale}, path, lambda o, p: json.dump(o, open(p, "w")))
    return amp, amp_hash


def load_first_di(work):
    path = os.path.join(work, "first_di_train.npy")
    if not os.path.exists(path):
        os.makedirs(work, exist_ok=True)
        atomic_save(S.make_di(*S.TRAIN), path, lambda o, p: np.save(open(p, "wb"), o))
    return np.load(path)


def load_signals(work):
    path = os.path.join(work, "pickup_signals.npz")
    if not os.path.exists(path):
        os.makedirs(work, exist_ok=True)
        save_npz({"train": P.make_di(*P.TRAIN).astype(np.float32), "val": P.make_di(*P.VALIDATION).astype(np.float32)},
                 path)
    z = np.load(path)
    return {k: z[k] for k in ("train", "val")}


def level_gain(db):
    return 10.0 ** (db / 20.0)


def load_val_targets(work, name, amp, amp_hash, val):
    path = os.path.join(work, name, "val_targets_%s.npz" % amp_hash)
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        save_npz({"%+d" % lv: amp(val.astype(np.float64) * level_gain(lv)).astype(np.float32) for lv in VAL_LEVELS_DB},
                 path)
    z = np.load(path)
    return {lv: z["%+d" % lv] for lv in VAL_LEVELS_DB}


# ---- the training batch ---------------------------------------------------------------

def tone_variant(rng):
    """None, or a random tone-control filter (a cascade of sections): a low-pass as a
    guitar's tone knob makes, or a tilt (low shelf one way, high shelf the other)."""
    u = rng.random()
    if u < 0.5:
        return None
    if u < 0.75:
        if rng.random() < 0.5:
            return [D.one_pole("lowpass", float(np.exp(rng.uniform(np.log(600), np.log(6000)))))]
        return [D.biquad("lowpass", float(np.exp(rng.uniform(np.log(900), np.log(7000)))), rng.uniform(0.6, 1.4))]
    tilt = rng.uniform(-8.0, 8.0)
    return [D.biquad("lowshelf", rng.uniform(150, 400), 0.7071, tilt),
            D.biquad("highshelf", rng.uniform(1200, 3000), 0.7071, -tilt)]


def make_batch(rng, x_train, amp, n, batch, level_range=LEVEL_RANGE_DB):
    """Model inputs (batch, n + RF - 1) and amplifier targets (batch, n), float32; each
    segment at a level drawn uniformly in dB from level_range."""
    rf = A.RECEPTIVE_FIELD - 1
    span = AMP_WARMUP + rf + n
    xs = np.empty((batch, span))
    for b in range(batch):
        s = int(rng.integers(0, len(x_train) - span))
        x = x_train[s:s + span].astype(np.float64)
        sections = tone_variant(rng)
        if sections is not None:
            ref = np.sqrt(np.mean(x[AMP_WARMUP:] ** 2)) + 1e-12
            x = D.fft_convolve(x, D.impulse_response(sections, 8192))
            x *= ref / (np.sqrt(np.mean(x[AMP_WARMUP:] ** 2)) + 1e-12)  # matched loudness
        xs[b] = x * level_gain(rng.uniform(*level_range))
    xs = xs.astype(np.float32)
    ys = amp(xs.astype(np.float64))
    return xs[:, AMP_WARMUP:], ys[:, AMP_WARMUP + rf:].astype(np.float32)


# ---- the loss -----------------------------------------------------------------------

def pre_emphasis(y, coef=0.85):
    return y[..., 1:] - coef * y[..., :-1]


def loss_terms(pred, target):
    """Per-segment terms (each a (batch,) tensor)."""
    n = target.shape[-1]
    floor = ENERGY_FLOOR * n
    err = target - pred
    energy = torch.sum(target ** 2, -1)
    esr = torch.sum(err ** 2, -1) / (energy + floor)
    pt, pp = pre_emphasis(target), pre_emphasis(pred)
    esr_pre = torch.sum((pt - pp) ** 2, -1) / (torch.sum(pt ** 2, -1) + floor)
    win = torch.hann_window(n, periodic=False, dtype=target.dtype)
    fe = torch.fft.rfft(err * win)
    ft = torch.fft.rfft(target * win)
    f = torch.fft.rfftfreq(n, 1.0 / A.SAMPLE_RATE)
    low = (f < LOW_BAND_HZ).to(target.dtype)
    sub = (f < SUB_AUDIO_HZ).to(target.dtype)
    pe, pt2 = fe.abs() ** 2, ft.abs() ** 2
    wfloor = floor * float(torch.sum(win ** 2)) / 2.0  # the floor in the units of a one-sided windowed spectrum
    total = torch.sum(pt2, -1)
    # relative to the target's low band, but never to less than a tenth of its energy: a
    # segment with almost no bass (a bright high-gain amp) must not dominate the batch
    esr_low = torch.sum(pe * low, -1) / (torch.sum(pt2 * low, -1) + 0.1 * total + wfloor)
    sub_audio = torch.sum(pe * sub, -1) / (total + wfloor)
    return esr, esr_pre, esr_low, sub_audio


def loss_fn(pred, target, spectral_weight=1.0):
    """spectral_weight ramps the low-band and sub-audio terms in: at full weight from the
    start they drive a fresh model (whose output is all offset and rumble) to silence,
    a minimum it does not leave."""
    esr, esr_pre, esr_low, sub_audio = loss_terms(pred, target)
    return torch.mean(esr + 0.5 * esr_pre + spectral_weight * (0.5 * esr_low + SUB_AUDIO_WEIGHT * sub_audio))


# ---- model helpers --------------------------------------------------------------------

def run_model_full(model, x):
    """Output for a whole signal as the plug-in runs it: history settled on silence."""
    with torch.no_grad():
        xp = np.concatenate((np.zeros(A.RECEPTIVE_FIELD - 1, dtype=np.float32), x.astype(np.float32)))
        out = []
        chunk = 1 << 17
        for start in range(0, len(x), chunk):
            seg = xp[start:start + chunk + A.RECEPTIVE_FIELD - 1]
            out.append(model.forward_valid(torch.from_numpy(seg)[None])[0].numpy())
        return np.concatenate(out)[:len(x)]


def validation(model, val, val_targets):
    """Per level: (ESR, peak ratio); and the score that picks the best weights: the mean
    and the worst of the ESRs relative to their bars, plus any peak ratio above 1.2."""
    per = {}
    for lv in VAL_LEVELS_DB:
        t = val_targets[lv]
        y = run_model_full(model, (val * level_gain(lv)).astype(np.float32))
        per[lv] = (M.esr(t, y), float(np.max(np.abs(y)) / np.max(np.abs(t))))
    rel = [per[lv][0] / (0.05 if lv <= 6 else 0.10) for lv in VAL_LEVELS_DB]
    spikes = max(0.0, max(p[1] for p in per.values()) - 1.2)
    return per, 0.5 * float(np.mean(rel)) + 0.5 * float(np.max(rel)) + spikes


def trim_head_bias(model, val, val_targets):
    """Sets the head bias so that the mean error over the validation DI at all its levels
    is zero; returns the offset removed."""
    errs = [np.mean(val_targets[lv].astype(np.float64) - run_model_full(model, val * level_gain(lv)))
            for lv in VAL_LEVELS_DB]
    dc_trim = float(np.mean(errs))
    with torch.no_grad():
        model.head_b += dc_trim / float(model.head_scale)
    return dc_trim


def document_output(path, x):
    return E.document_output(path, x)


def file_sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--amp", required=True, choices=V.PROFILE_ORDER)
    ap.add_argument("--steps", type=int, default=None, help="default: by family (FAMILY_STEPS)")
    ap.add_argument("--work", default=DEFAULT_WORK)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--pause-at", type=int, default=None,
                    help="stop at the first checkpoint at or after this step, to be resumed later")
    ap.add_argument("--date", default=DOCUMENT_DATE)
    ap.add_argument("--models-dir", default=MODELS_DIR)
    ap.add_argument("--results-dir", default=RESULTS_DIR)
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    name = args.amp
    other = live_trainer(args.work, name)
    if other is not None and other != os.getpid():
        print("%s is already being trained by process %d" % (name, other))
        return 3
    os.makedirs(os.path.join(args.work, name), exist_ok=True)
    with open(pid_file(args.work, name), "w") as f:
        f.write("%d\n" % os.getpid())
    try:
        return train(args, name)
    finally:
        try:
            os.remove(pid_file(args.work, name))
        except OSError:
            pass


def train(args, name):
    ts = default_train_settings(name, args.steps)
    shash = settings_hash(V.AMPS[name], ts)
    seed = model_seed(name)
    work_dir = os.path.join(args.work, name)
    os.makedirs(work_dir, exist_ok=True)
    ckpt_path = os.path.join(work_dir, "checkpoint.pt")

    def log(msg):
        print("[%s %s] %s" % (time.strftime("%H:%M:%S"), name, msg), flush=True)

    amp, amp_hash = calibrated_amp(args.work, name)
    sig = load_signals(args.work)
    val_targets = load_val_targets(args.work, name, amp, amp_hash, sig["val"])
    x_train = sig["train"]

    torch.manual_seed(seed)
    model = A.TorchA2(CHANNELS, input_scale=10.0, seed=seed)
    # Zero biases: a fresh model is silent for silence. With random biases its output
    # starts with a large offset, which the per-segment normalisation magnifies on
    # quiet segments into losses of a million.
    with torch.no_grad():
        for b in list(model.conv_b) + list(model.b1x1):
            b.zero_()
    opt = torch.optim.Adam(model.parameters(), lr=ts["lr"])
    rng = np.random.default_rng(seed)
    step = 0
    best = {"score": float("inf"), "weights": model.flat_weights(), "step": 0, "per_level": {}}
    history = []
    done = False

    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path, weights_only=False)
        if ck.get("hash") == shash:
            model.load_state_dict(ck["model"])
            opt.load_state_dict(ck["opt"])
            rng.bit_generator.state = ck["rng"]
            step, best, history, done = ck["step"], ck["best"], ck["history"], ck["done"]
            log("resumed at step %d (best validation score %.4f)" % (step, best["score"]))
        else:
            log("checkpoint is for other settings; starting afresh")

    def checkpoint():
        atomic_save({"hash": shash, "model": model.state_dict(), "opt": opt.state_dict(),
                     "rng": rng.bit_generator.state, "step": step, "best": best, "history": history,
                     "done": done}, ckpt_path, torch.save)

    t0 = time.time()
    steps = ts["steps"]
    while not done and step < steps:
        frac = step / steps
        lr = ts["lr"] * (ts["lr_end"] / ts["lr"]) ** frac
        if step < 50:
            lr *= (step + 1) / 50.0
        for g in opt.param_groups:
            g["lr"] = lr
        xb, yb = make_batch(rng, x_train, amp, ts["segment"], ts["batch"])
        pred = model.forward_valid(torch.from_numpy(xb))
        loss = loss_fn(pred, torch.from_numpy(yb), min(1.0, step / (SPECTRAL_RAMP * steps)))
        opt.zero_grad()
        if torch.isfinite(loss):
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            opt.step()
        step += 1
        if step % ts["eval_every"] == 0 or step == steps:
            per, score = validation(model, sig["val"], val_targets)
            if score < best["score"]:
                best = {"score": score, "weights": model.flat_weights(), "step": step, "per_level": per}
            history.append((step, float(loss), score))
            checkpoint()
            log("step %d loss %.5f val score %.4f best %.4f @%d | ESR/peak ratio by level: %s (%.2f s/step)" % (
                step, float(loss), score, best["score"], best["step"],
                " ".join("%+d:%.4f/%.2f" % (lv, e, p) for lv, (e, p) in per.items()),
                (time.time() - t0) / max(1, step % ts["eval_every"] or ts["eval_every"])))
            t0 = time.time()
            if args.pause_at is not None and step >= args.pause_at and step < steps:
                log("paused at step %d; run the same command to continue" % step)
                return 4
    done = True
    checkpoint()
    return finish(args, name, model, best, step, shash, amp, amp_hash, sig, val_targets, work_dir, log)


def finish(args, name, model, best, step, shash, amp, amp_hash, sig, val_targets, work_dir, log):
    """The candidate document from the best weights, its held-out evaluation, and the
    decision whether it replaces the shipped document."""
    os.makedirs(args.models_dir, exist_ok=True)
    os.makedirs(args.results_dir, exist_ok=True)
    cand = os.path.join(work_dir, name + ".amp")
    # The best weights, with the head bias set so that the mean error over the validation
    # DI at all its levels is zero: removes the small static offset of a bias that has
    # not fully converged.
    model.load_flat_weights(best["weights"])
    dc_trim = trim_head_bias(model, sig["val"], val_targets)
    weights = model.flat_weights()
    A.write_document(cand, weights, CHANNELS, {"date": args.date, "gain": 0.0, "loudness": 0.0})

    base = E.load_base_signals(args.work)
    targets = E.amp_targets(args.work, name, amp, amp_hash, base)
    log("evaluating the candidate on held-out material")
    new_ev = E.evaluate_document(cand, targets, base)
    final_doc = os.path.join(args.models_dir, name + ".amp")
    old_ev = None
    if os.path.exists(final_doc):
        cache = os.path.join(work_dir, "eval_%s_%s.json" % (file_sha(final_doc), amp_hash))
        if os.path.exists(cache):
            with open(cache) as f:
                old_ev = json.load(f)
        else:
            log("evaluating the shipped document on held-out material")
            old_ev = E.evaluate_document(final_doc, targets, base)
            atomic_save(old_ev, cache, lambda o, p: json.dump(o, open(p, "w")))
    silence_mean = float(document_output(cand, np.zeros(1024, np.float32)).mean())
    replace = E.better(new_ev, old_ev) and abs(silence_mean) < SILENCE_DC_BAR

    # The metadata keep their definitions: loudness and gain of the output for the first
    # synthetic test DI, the same reference input for every profile.
    ref_in = S.make_di(*S.TEST).astype(np.float32)
    y_ref = document_output(cand, ref_in)
    loudness = M.loudness_db(y_ref)
    gain = M.gain_measure(ref_in, y_ref)
    result = {
        "name": name,
        "family": V.AMPS[name]["family"],
        "settings_hash": shash,
        "recipe": RECIPE,
        "best_step": best["step"],
        "steps_run": step,
        "val_score": round(best["score"], 5),
        "val_per_level": {("%+d" % lv): [round(e, 5), round(p, 3)] for lv, (e, p) in best["per_level"].items()},
        "gain": round(gain, 4),
        "loudness": round(loudness, 2),
        "dc_trim": float("%.3g" % dc_trim),
        "output_mean_silence": float("%.3g" % silence_mean),
        "candidate": new_ev,
        "previous": old_ev,
        "passed": bool(new_ev["meets_bars"] and abs(silence_mean) < SILENCE_DC_BAR),
        "document_replaced": bool(replace),
    }
    if replace:
        A.write_document(cand, weights, CHANNELS, {"date": args.date, "gain": result["gain"],
                                                   "loudness": result["loudness"]})
        os.replace(cand, final_doc)
        result["document_sha"] = file_sha(final_doc)
    with open(os.path.join(args.results_dir, name + ".json"), "w") as f:
        json.dump(result, f, indent=1)
        f.write("\n")
    log("finished: held-out DI ESR at the training level %.5f, worst case at %.2f of its bar, max peak ratio "
        "%.2f, max drift %.4f -> %s" % (
            new_ev["esr_training_level"], new_ev["worst_bar_ratio"], new_ev["max_peak_ratio"], new_ev["max_drift"],
            "document replaced" if replace else ("meets the bars but is not better than the shipped document"
                                                 if result["passed"] else "misses the bars; shipped document kept")))
    return 0 if result["passed"] else 2


if __name__ == "__main__":
    sys.exit(main())
