#!/usr/bin/python3
"""Fit one profile's fixed-shape WaveNet to its virtual amplifier.

    /usr/bin/python3 tools/trainer/train.py --amp Lumenfold

Resumable: the state (weights, optimiser, best weights so far, segment generator) is
checkpointed every --eval-every steps under the work folder; running the same command
again continues from the last checkpoint and produces the same result as an
uninterrupted run. A checkpoint made for other amplifier settings or trainer settings is
discarded.

At the end the best weights (by the validation signal) are written as a model document
and checked against the held-out test signal with the plain numpy forward pass of the
document. Only a profile that meets the bar (test ESR <= 0.05, no DC, sane peak) gets its
document in resources/models/; the measured values go to results/<name>.json either way.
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
import metrics as M  # noqa: E402
import reference_forward as R  # noqa: E402
import virtual_amps as V  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
DEFAULT_WORK = os.path.join(HERE, "work")
MODELS_DIR = os.path.join(REPO, "resources", "models")
RESULTS_DIR = os.path.join(HERE, "results")
DOCUMENT_DATE = "2026-12-14"  # fixed so that the same command gives the same documents

ESR_BAR = 0.05
DC_BAR = 1e-3  # |mean output| on the test DI
PEAK_BAR = 1.0  # peak output on the test DI
CHANNELS = 3
# Training steps per family: the saturating families need the longer runs.
FAMILY_STEPS = {"clean": 1600, "edge of break-up": 1600, "crunch": 2400, "high gain": 2400, "lead": 2400,
                "fuzz": 2400}


def steps_for(name):
    return FAMILY_STEPS[V.AMPS[name]["family"]]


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


def load_signals(work):
    path = os.path.join(work, "signals.npz")
    if not os.path.exists(path):
        os.makedirs(work, exist_ok=True)
        sig = {name: S.make_di(*spec).astype(np.float32)
               for name, spec in (("train", S.TRAIN), ("val", S.VALIDATION), ("test", S.TEST))}
        atomic_save(sig, path, lambda o, p: np.savez(open(p, "wb"), **o))
    z = np.load(path)
    return {k: z[k] for k in ("train", "val", "test")}


def load_targets(work, name, sig, shash):
    path = os.path.join(work, name, "targets_%s.npz" % shash)
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        amp = V.VirtualAmp(V.AMPS[name]).calibrate(sig["train"].astype(np.float64))
        tg = {k: amp(sig[k].astype(np.float64)).astype(np.float32) for k in ("train", "val", "test")}
        tg["scale"] = np.array(amp.scale)
        atomic_save(tg, path, lambda o, p: np.savez(open(p, "wb"), **o))
    z = np.load(path)
    return {k: z[k] for k in ("train", "val", "test", "scale")}


def pre_emphasis(y, coef=0.85):
    return y[..., 1:] - coef * y[..., :-1]


def loss_fn(pred, target):
    e1 = torch.sum((target - pred) ** 2) / (torch.sum(target ** 2) + 1e-10)
    pt, pp = pre_emphasis(target), pre_emphasis(pred)
    e2 = torch.sum((pt - pp) ** 2) / (torch.sum(pt ** 2) + 1e-10)
    return e1 + e2


def run_model_full(model, x):
    """Output for a whole signal as the plug-in runs it: history settled on silence."""
    with torch.no_grad():
        xp = np.concatenate((np.zeros(A.RECEPTIVE_FIELD - 1, dtype=np.float32), x))
        out = []
        chunk = 1 << 17
        for start in range(0, len(x), chunk):
            seg = xp[start:start + chunk + A.RECEPTIVE_FIELD - 1]
            out.append(model.forward_valid(torch.from_numpy(seg)[None])[0].numpy())
        return np.concatenate(out)[:len(x)]


def document_output(path, x):
    """The document's output for x through the plain numpy forward pass, after enough
    leading silence that its history matches a prewarmed engine model."""
    lead = np.zeros(A.RECEPTIVE_FIELD + 64, dtype=np.float32)
    y = R.forward_document(path, np.concatenate((lead, x)))
    return y[len(lead):]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--amp", required=True, choices=V.PROFILE_ORDER)
    ap.add_argument("--steps", type=int, default=None, help="default: by family (FAMILY_STEPS)")
    ap.add_argument("--segment", type=int, default=32768)
    ap.add_argument("--batch", type=int, default=4)
    ap.add_argument("--lr", type=float, default=1e-2)
    ap.add_argument("--lr-end", type=float, default=2e-4)
    ap.add_argument("--eval-every", type=int, default=200)
    ap.add_argument("--early-stop-esr", type=float, default=0.0015,
                    help="stop once the validation ESR is below this")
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
    if args.steps is None:
        args.steps = steps_for(name)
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
    train_settings = {k: getattr(args, k) for k in ("steps", "segment", "batch", "lr", "lr_end", "eval_every",
                                                    "early_stop_esr")}
    train_settings["channels"] = CHANNELS
    shash = settings_hash(V.AMPS[name], train_settings)
    seed = zlib.crc32(name.encode())
    work_dir = os.path.join(args.work, name)
    os.makedirs(work_dir, exist_ok=True)
    ckpt_path = os.path.join(work_dir, "checkpoint.pt")

    def log(msg):
        print("[%s %s] %s" % (time.strftime("%H:%M:%S"), name, msg), flush=True)

    sig = load_signals(args.work)
    tg = load_targets(args.work, name, sig, shash)
    x_train, y_train = sig["train"], tg["train"]
    rf = A.RECEPTIVE_FIELD - 1

    torch.manual_seed(seed)
    model = A.TorchA2(CHANNELS, input_scale=10.0, seed=seed)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    rng = np.random.default_rng(seed)
    step = 0
    best = {"esr": float("inf"), "weights": model.flat_weights(), "step": 0}
    history = []
    done = False

    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        if ck.get("hash") == shash:
            model.load_state_dict(ck["model"])
            opt.load_state_dict(ck["opt"])
            rng.bit_generator.state = ck["rng"]
            step, best, history, done = ck["step"], ck["best"], ck["history"], ck["done"]
            log("resumed at step %d (best val ESR %.5f)" % (step, best["esr"]))
        else:
            log("checkpoint is for other settings; starting afresh")

    def checkpoint():
        atomic_save({"hash": shash, "model": model.state_dict(), "opt": opt.state_dict(),
                     "rng": rng.bit_generator.state, "step": step, "best": best, "history": history,
                     "done": done}, ckpt_path, torch.save)

    t0 = time.time()
    n = args.segment
    while not done and step < args.steps:
        frac = step / args.steps
        lr = args.lr * (args.lr_end / args.lr) ** frac
        if step < 50:
            lr *= (step + 1) / 50.0
        for g in opt.param_groups:
            g["lr"] = lr
        starts = rng.integers(0, len(x_train) - n - rf, size=args.batch)
        xb = torch.from_numpy(np.stack([x_train[s:s + n + rf] for s in starts]))
        yb = torch.from_numpy(np.stack([y_train[s + rf:s + rf + n] for s in starts]))
        pred = model.forward_valid(xb)
        loss = loss_fn(pred, yb)
        opt.zero_grad()
        if torch.isfinite(loss):
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            opt.step()
        step += 1
        if step % args.eval_every == 0 or step == args.steps:
            val_esr = M.esr(tg["val"], run_model_full(model, sig["val"]))
            if val_esr < best["esr"]:
                best = {"esr": val_esr, "weights": model.flat_weights(), "step": step}
            history.append((step, float(loss), val_esr))
            if best["esr"] < args.early_stop_esr:
                done = True
            checkpoint()
            log("step %d loss %.5f val ESR %.5f best %.5f (%.2f s/step)" % (
                step, float(loss), val_esr, best["esr"], (time.time() - t0) / max(1, step % args.eval_every or args.eval_every)))
            t0 = time.time()
            if args.pause_at is not None and step >= args.pause_at and not done:
                log("paused at step %d; run the same command to continue" % step)
                return 4
    done = True
    checkpoint()

    # Final: the document with the best weights, measured through the plain forward pass.
    os.makedirs(args.models_dir, exist_ok=True)
    os.makedirs(args.results_dir, exist_ok=True)
    tmp_doc = os.path.join(work_dir, name + ".amp")
    # The best weights, with the head bias set to its least-squares value on the training
    # DI: the mean error over the training signal becomes zero, which removes the small
    # static offset a model keeps when its bias has not fully converged.
    model.load_flat_weights(best["weights"])
    dc_trim = float(np.mean(y_train.astype(np.float64) - run_model_full(model, x_train)))
    with torch.no_grad():
        model.head_b += dc_trim / float(model.head_scale)
    weights = model.flat_weights()
    A.write_document(tmp_doc, weights, CHANNELS, {"date": args.date, "gain": 0.0, "loudness": 0.0})
    y_test = document_output(tmp_doc, sig["test"])
    x_hot = np.clip(sig["test"] * 4.0, -1.0, 1.0)  # the test DI 12 dB hotter (clipped at full scale)
    y_hot = document_output(tmp_doc, x_hot)
    amp = V.VirtualAmp(V.AMPS[name])
    amp.scale = float(tg["scale"])
    t_hot = amp(x_hot.astype(np.float64))
    test_esr = M.esr(tg["test"], y_test)
    loudness = M.loudness_db(y_test)
    gain = M.gain_measure(sig["test"], y_test)
    result = {
        "name": name,
        "family": V.AMPS[name]["family"],
        "settings_hash": shash,
        "test_esr": round(test_esr, 6),
        "val_esr": round(best["esr"], 6),
        "best_step": best["step"],
        "steps_run": step,
        "gain": round(gain, 4),
        "loudness": round(loudness, 2),
        "target_gain": round(M.gain_measure(sig["test"], tg["test"]), 4),
        "target_loudness": round(M.loudness_db(tg["test"]), 2),
        "dc_trim": float("%.3g" % dc_trim),
        "output_mean": float("%.3g" % float(np.mean(y_test))),
        "output_mean_silence": float("%.3g" % float(document_output(tmp_doc, np.zeros(1024, np.float32)).mean())),
        "output_peak": round(float(np.max(np.abs(y_test))), 4),
        "output_peak_plus12db": round(float(np.max(np.abs(y_hot))), 4),
        "output_mean_plus12db": float("%.3g" % float(np.mean(y_hot))),
        "test_esr_plus12db": round(M.esr(t_hot, y_hot), 5),
        "target_peak_plus12db": round(float(np.max(np.abs(t_hot))), 4),
    }
    passed = (test_esr <= ESR_BAR and abs(result["output_mean"]) < DC_BAR and abs(result["output_mean_silence"]) < DC_BAR
              and result["output_peak"] < PEAK_BAR)
    result["passed"] = bool(passed)
    final_doc = os.path.join(args.models_dir, name + ".amp")
    if passed:
        A.write_document(tmp_doc, weights, CHANNELS,
                         {"date": args.date, "gain": result["gain"], "loudness": result["loudness"]})
        os.replace(tmp_doc, final_doc)
    elif os.path.exists(final_doc):
        os.remove(final_doc)  # from an earlier run with other settings
    with open(os.path.join(args.results_dir, name + ".json"), "w") as f:
        json.dump(result, f, indent=1)
        f.write("\n")
    log("finished: test ESR %.5f, gain %.3f, loudness %.2f dB, mean %.2e, peak %.3f -> %s" % (
        test_esr, gain, loudness, result["output_mean"], result["output_peak"],
        "document written" if passed else "FAILED the bar, no document"))
    return 0 if passed else 2


if __name__ == "__main__":
    sys.exit(main())
