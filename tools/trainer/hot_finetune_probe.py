#!/usr/bin/python3
"""Probe what the fixed shape can reach at hot levels: continue a finished run's best
weights on segments from a chosen level range only, optionally with a loss term on the
50 ms mean error in absolute units, and watch every level of the validation DI.

    /usr/bin/python3 tools/trainer/hot_finetune_probe.py --amp Saltmarsh --levels 12 20 \
        --steps 800 [--drift-weight 0.1] [--work DIR]

Every --report steps it prints, per validation level, the ESR, the peak ratio and the
drift (the largest 50 ms mean of model minus amp). At the end the last weights, with the
trainer's head-bias trim, are written to <work>/<name>/probe.amp and measured on the
held-out material with the same bars as a candidate. Nothing in resources/ or results/
is touched: this is an experiment on the model shape, not part of the recipe.
"""

import argparse
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import a2_shape as A  # noqa: E402
import evaluate as E  # noqa: E402
import metrics as M  # noqa: E402
import train as T  # noqa: E402
import virtual_amps as V  # noqa: E402


def drift_term(pred, target, bar=E.DRIFT_BAR, window=E.DRIFT_WINDOW):
    """Mean square of the moving mean of the error over the drift window, in units of the
    drift bar: absolute, so loud segments are held to the same offset as quiet ones."""
    err = target - pred
    c = torch.cumsum(torch.nn.functional.pad(err, (1, 0)), -1)
    mm = (c[:, window:] - c[:, :-window]) / window
    return torch.mean(mm ** 2) / bar ** 2


def report(model, val, val_targets):
    parts = []
    for lv in T.VAL_LEVELS_DB:
        t = val_targets[lv]
        y = T.run_model_full(model, (val * T.level_gain(lv)).astype(np.float32))
        parts.append("%+d:%.4f/%.2f/%.4f" % (lv, M.esr(t, y), np.max(np.abs(y)) / np.max(np.abs(t)),
                                             E.moving_mean_max(y.astype(np.float64) - t)))
    return "ESR/peak ratio/drift by level: " + " ".join(parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--amp", required=True, choices=V.PROFILE_ORDER)
    ap.add_argument("--levels", type=float, nargs=2, default=(12.0, 20.0), metavar=("LOW_DB", "HIGH_DB"))
    ap.add_argument("--steps", type=int, default=800)
    ap.add_argument("--lr", type=float, default=2e-3, help="decays exponentially to 1e-4 over the steps")
    ap.add_argument("--drift-weight", type=float, default=0.0)
    ap.add_argument("--report", type=int, default=100)
    ap.add_argument("--work", default=T.DEFAULT_WORK)
    args = ap.parse_args()
    if not args.levels[0] < args.levels[1]:
        sys.exit("--levels needs LOW_DB < HIGH_DB")

    torch.set_num_threads(1)
    name = args.amp
    ckpt = os.path.join(args.work, name, "checkpoint.pt")
    if not os.path.exists(ckpt):
        sys.exit("no checkpoint for %s in %s: train it first" % (name, args.work))
    ck = torch.load(ckpt, weights_only=False)
    amp, amp_hash = T.calibrated_amp(args.work, name)
    sig = T.load_signals(args.work)
    val_targets = T.load_val_targets(args.work, name, amp, amp_hash, sig["val"])

    ts = T.default_train_settings(name)
    seed = T.model_seed(name)
    model = A.TorchA2(T.CHANNELS, input_scale=10.0, seed=seed)
    model.load_flat_weights(ck["best"]["weights"])
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    rng = np.random.default_rng(seed + 1)

    print("%s, best weights of step %d; step 0 %s" % (name, ck["best"]["step"], report(model, sig["val"], val_targets)),
          flush=True)
    t0 = time.time()
    for step in range(1, args.steps + 1):
        for g in opt.param_groups:
            g["lr"] = args.lr * (1e-4 / args.lr) ** (step / args.steps)
        xb, yb = T.make_batch(rng, sig["train"], amp, ts["segment"], ts["batch"], tuple(args.levels))
        pred, target = model.forward_valid(torch.from_numpy(xb)), torch.from_numpy(yb)
        loss = T.loss_fn(pred, target, 1.0)
        if args.drift_weight > 0:
            loss = loss + args.drift_weight * drift_term(pred, target)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        if step % args.report == 0 or step == args.steps:
            print("step %d loss %.4f (%.2f s/step) %s" % (step, float(loss), (time.time() - t0) / args.report,
                                                        report(model, sig["val"], val_targets)), flush=True)
            t0 = time.time()

    T.trim_head_bias(model, sig["val"], val_targets)
    doc = os.path.join(args.work, name, "probe.amp")
    A.write_document(doc, model.flat_weights(), T.CHANNELS, {"date": T.DOCUMENT_DATE, "gain": 0.0, "loudness": 0.0})
    base = E.load_base_signals(args.work)
    ev = E.evaluate_document(doc, E.amp_targets(args.work, name, amp, amp_hash, base), base)
    for r in ev["rows"]:
        print("%-18s ESR %.4f (bar %.2f)  peak ratio %.2f  drift %.4f  %s" % (
            r["case"], r["esr"], r["esr_bar"], r["peak_ratio"], r["drift"], "ok" if r["ok"] else "MISS"))
    print("meets the bars: %s (worst case at %.2f of its bar)" % (ev["meets_bars"], ev["worst_bar_ratio"]))


if __name__ == "__main__":
    main()
