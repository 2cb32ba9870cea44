"""One run: a profile's fixed-shape WaveNet fitted to its virtual amplifier from one seed.

A run has two phases. The main phase trains a fresh model for the recipe's steps on
segments at levels over the whole range the input knob reaches; every `eval_every` steps
it scores the model on the validation DI at every validation level and keeps the best
weights. The hot phase continues from those best weights on hot segments only, with a
smaller learning rate, and keeps its own best. Each phase's best weights become a
candidate document ("<run>" and "<run>-hot"), evaluated on held-out material and written
to the store the moment the phase ends.

Resumable: the whole state (weights, optimiser, best weights so far, segment generator)
is checkpointed into the store every `eval_every` steps; running the same run again
continues from the checkpoint and gives the same candidates as an uninterrupted run. A
checkpoint made for other settings is discarded. The checkpoint is removed when both
candidates are written.
"""

import dataclasses
import os
import time

import numpy as np
import torch

from . import amps, batches, evaluation, first_di, losses, material, metrics, paths, recipe
from . import model as shape

CLIP_NORM = 5.0


def fresh_model(seed):
    model = shape.TorchA2(recipe.CHANNELS, input_scale=10.0, seed=seed)
    # Zero biases: a fresh model is silent for silence. With random biases its output
    # starts with a large offset, which the per-segment normalisation magnifies on
    # quiet segments into losses of a million.
    with torch.no_grad():
        for b in list(model.conv_b) + list(model.b1x1):
            b.zero_()
    return model


def trim_for_silence(model):
    """Sets the head bias so that the model's output for silence is zero; returns the
    offset removed. (The plug-in's 20 Hz output high-pass removes a constant offset
    anyway; this keeps a document silent for silence wherever it is played.)"""
    offset = float(np.mean(run_model_full(model, np.zeros(1024, np.float32))))
    with torch.no_grad():
        model.head_b -= offset / float(model.head_scale)
    return offset


def run_model_full(model, x):
    """Output for a whole signal as the plug-in runs it: history settled on silence."""
    with torch.no_grad():
        xp = np.concatenate((np.zeros(shape.RECEPTIVE_FIELD - 1, dtype=np.float32), x.astype(np.float32)))
        out = []
        chunk = 1 << 17
        for start in range(0, len(x), chunk):
            seg = xp[start:start + chunk + shape.RECEPTIVE_FIELD - 1]
            out.append(model.forward_valid(torch.from_numpy(seg)[None])[0].numpy())
        return np.concatenate(out)[:len(x)]


class Validation:
    """The validation DI at every validation level and the amp's output for each."""

    def __init__(self, name, signal, targets):
        self.name, self.signal, self.targets = name, signal, targets

    def levels(self):
        return sorted(self.targets)

    def score(self, model):
        """Per level (ESR, peak ratio), and the score that picks the best weights: half
        the mean plus half the worst of ESR over its goal, plus any peak ratio above 1.2
        (above 1.8 at the hottest level)."""
        per = {}
        for lv in self.levels():
            t = self.targets[lv]
            y = run_model_full(model, (self.signal * material.level_gain(lv)).astype(np.float32))
            per[lv] = (metrics.esr(t, y), metrics.peak_ratio(t, y))
        rel = [per[lv][0] / recipe.esr_goal(self.name, lv > 6) for lv in self.levels()]
        spikes = max(max(0.0, per[lv][1] - (1.8 if lv > 18 else 1.2)) for lv in self.levels())
        score = 0.5 * float(np.mean(rel)) + 0.5 * float(np.max(rel)) + spikes
        return per, score if np.isfinite(score) else float("inf")

@dataclasses.dataclass
class Phase:
    """The training state of one phase, as checkpointed."""

    kind: str  # "main" or "hot"
    steps: int
    step: int = 0
    best: dict = None
    history: list = dataclasses.field(default_factory=list)


def write_document_with_metadata(doc, weights):
    """Writes a candidate document with its loudness and gain: those of its output for
    the first synthetic test DI, the same reference input for every profile, old or new,
    so the values compare directly. Returns the metadata."""
    os.makedirs(os.path.dirname(doc), exist_ok=True)
    shape.write_document(doc, weights, recipe.CHANNELS, {"date": recipe.DOCUMENT_DATE, "gain": 0.0, "loudness": 0.0})
    ref_in = first_di.make_di(*first_di.TEST).astype(np.float32)
    y_ref = evaluation.document_output(doc, ref_in)
    meta = {"date": recipe.DOCUMENT_DATE, "gain": round(metrics.gain_measure(ref_in, y_ref), 4),
            "loudness": round(metrics.loudness_db(y_ref), 2)}
    shape.write_document(doc, weights, recipe.CHANNELS, meta)
    return meta


def evaluate_candidate(work, name, doc, amp, amp_hash):
    base = evaluation.load_base_signals(work)
    return evaluation.evaluate_document(name, doc, evaluation.amp_targets(work, name, amp, amp_hash, base), base)


def retrim_candidate(store, work, name, cand):
    """Re-trims a candidate written when the head bias was set for a zero mean error over
    the validation levels: sets it for silence instead, rewrites the document and its
    metadata and evaluates it again. The weights are otherwise those the run chose."""
    path = store.candidate(name, cand, ".json")
    record = paths.read_json(path)
    doc = store.candidate(name, cand, ".amp")
    weights = np.array(paths.read_json(doc)["weights"], dtype=np.float32)
    offset = evaluation.silence_offset(doc)
    weights[-2] = np.float32(weights[-2] - offset / weights[-1])  # the head bias, before the head scale
    record["metadata"] = write_document_with_metadata(doc, weights)
    amp, amp_hash = material.calibrated_amp(work, name)
    record["evaluation"] = evaluate_candidate(work, name, doc, amp, amp_hash)
    record.pop("dc_trim", None)
    record["trim"] = "silence"
    record["silence_trim"] = float("%.3g" % offset)
    record["document_sha"] = paths.file_sha(doc)
    paths.write_json(path, record)
    return record


class Run:
    def __init__(self, name, seed_index, variant="", work=None, store=None):
        if name not in amps.AMPS:
            raise ValueError("unknown profile %s" % name)
        self.name = name
        self.seed_index = seed_index
        self.variant = variant
        self.recipe = recipe.VARIANTS[variant]
        self.run = recipe.run_name(seed_index, variant)
        self.steps = recipe.steps_for(name, self.recipe)
        self.seed = recipe.seed_for(name, seed_index)
        self.work = os.path.abspath(work or paths.default_work())
        self.store = store or paths.Store()
        self.hash = paths.settings_hash(amps.AMPS[name], dataclasses.asdict(self.recipe), self.steps, self.seed,
                                        recipe.CHANNELS)
        self.checkpoint_path = self.store.checkpoint(name, self.run)

    # ---- status --------------------------------------------------------------------

    def candidate_names(self):
        return [self.run, self.run + "-hot"]

    def finished(self):
        """Both candidates are in the store, made with these settings."""
        for cand in self.candidate_names():
            path = self.store.candidate(self.name, cand, ".json")
            if not os.path.exists(path) or paths.read_json(path).get("settings_hash") != self.hash:
                return False
        return True

    def pid_file(self):
        return os.path.join(self.work, self.name, self.run + ".pid")

    def live_process(self):
        """The pid of a live process training this run, or None."""
        try:
            with open(self.pid_file()) as f:
                pid = int(f.read().strip())
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmd = f.read().decode(errors="replace")
            return pid if self.name in cmd and "train" in cmd else None
        except (OSError, ValueError):
            return None

    def log(self, msg):
        print("[%s %s %s] %s" % (time.strftime("%H:%M:%S"), self.name, self.run, msg), flush=True)

    # ---- training ------------------------------------------------------------------

    def execute(self, pause_at=None):
        """Trains (or resumes) the run to its end; returns "finished" or "paused"."""
        other = self.live_process()
        if other is not None and other != os.getpid():
            raise RuntimeError("%s %s is already being trained by process %d" % (self.name, self.run, other))
        os.makedirs(os.path.dirname(self.pid_file()), exist_ok=True)
        with open(self.pid_file(), "w") as f:
            f.write("%d\n" % os.getpid())
        try:
            return self._execute(pause_at)
        finally:
            try:
                os.remove(self.pid_file())
            except OSError:
                pass

    def _execute(self, pause_at):
        amp, amp_hash = material.calibrated_amp(self.work, self.name)
        signals = material.training_signals(self.work)
        val = Validation(self.name, signals["val"],
                         material.validation_targets(self.work, self.name, amp, amp_hash, signals["val"],
                                                     self.recipe.val_levels))
        model = fresh_model(self.seed)
        main = Phase("main", self.steps, best={"score": float("inf"), "weights": model.flat_weights(), "step": 0,
                                               "per_level": {}})
        opt = torch.optim.Adam(model.parameters(), lr=self.recipe.lr)
        rng = np.random.default_rng(self.seed)
        hot = None
        ck = self._load_checkpoint()
        if ck is not None:
            main = Phase(**ck["main"])
            if ck["hot"] is not None:
                hot = Phase(**ck["hot"])
            model.load_state_dict(ck["model"])
            opt.load_state_dict(ck["opt"])
            rng.bit_generator.state = ck["rng"]
            self.log("resumed in the %s phase at step %d" % ("hot" if hot else "main", (hot or main).step))

        def checkpoint():
            paths.write_torch(self.checkpoint_path, {
                "hash": self.hash, "main": dataclasses.asdict(main), "hot": hot and dataclasses.asdict(hot),
                "model": model.state_dict(), "opt": opt.state_dict(), "rng": rng.bit_generator.state})

        if hot is None:
            if self._train_phase(main, model, opt, rng, amp, signals["train"], val, checkpoint, pause_at):
                return "paused"
            self._write_candidate(self.run, main, model, amp, amp_hash)
            # The hot phase starts from the main phase's best weights with a fresh
            # optimiser and a generator of its own.
            model.load_flat_weights(main.best["weights"])
            opt = torch.optim.Adam(model.parameters(), lr=self.recipe.hot_lr)
            rng = np.random.default_rng([self.seed, 1])
            hot = Phase("hot", self.recipe.hot_steps,
                        best={"score": float("inf"), "weights": model.flat_weights(), "step": 0, "per_level": {}})
            checkpoint()
        if self._train_phase(hot, model, opt, rng, amp, signals["train"], val, checkpoint, pause_at):
            return "paused"
        self._write_candidate(self.run + "-hot", hot, model, amp, amp_hash)
        os.remove(self.checkpoint_path)
        return "finished"

    def _load_checkpoint(self):
        if not os.path.exists(self.checkpoint_path):
            return None
        with open(self.checkpoint_path, "rb") as f:
            ck = torch.load(f)
        if ck.get("hash") != self.hash:
            self.log("checkpoint is for other settings; starting afresh")
            return None
        return ck

    def _train_phase(self, phase, model, opt, rng, amp, x_train, val, checkpoint, pause_at):
        """Runs a phase to its end; True if it paused at a checkpoint instead."""
        r = self.recipe
        hot = phase.kind == "hot"
        lr0 = r.hot_lr if hot else r.lr
        levels = r.hot_level_range if hot else r.level_range
        every = r.hot_eval_every if hot else r.eval_every
        t0 = time.time()
        while phase.step < phase.steps:
            frac = phase.step / phase.steps
            lr = lr0 * (r.lr_end / lr0) ** frac
            if not hot and phase.step < r.warmup:
                lr *= (phase.step + 1) / r.warmup
            for g in opt.param_groups:
                g["lr"] = lr
            xb, yb = batches.make_batch(rng, x_train, amp, r.segment, r.batch, levels)
            pred = model.forward_valid(torch.from_numpy(xb))
            spectral = 1.0 if hot else min(1.0, phase.step / (r.spectral_ramp * phase.steps))
            loss = losses.loss(pred, torch.from_numpy(yb), r, spectral)
            opt.zero_grad()
            if torch.isfinite(loss):
                loss.backward()
                torch.nn.utils.clip_grad_norm_(model.parameters(), CLIP_NORM)
                opt.step()
            phase.step += 1
            if phase.step % every == 0 or phase.step == phase.steps:
                per, score = val.score(model)
                if score < phase.best["score"]:
                    phase.best = {"score": score, "weights": model.flat_weights(), "step": phase.step,
                                  "per_level": per}
                phase.history.append((phase.step, float(loss), score))
                checkpoint()
                self.log("%s step %d loss %.5f val score %.4f best %.4f @%d | ESR/peak ratio by level: %s "
                         "(%.2f s/step)" % (phase.kind, phase.step, float(loss), score, phase.best["score"],
                                            phase.best["step"],
                                            " ".join("%+d:%.4f/%.2f" % (lv, e, p) for lv, (e, p) in per.items()),
                                            (time.time() - t0) / (phase.step % every or every)))
                t0 = time.time()
                if pause_at is not None and phase.step >= pause_at and phase.step < phase.steps:
                    self.log("paused; run it again to continue")
                    return True
        return False

    def _write_candidate(self, cand, phase, model, amp, amp_hash):
        """The phase's best weights as a document (head bias trimmed for silence), its
        held-out evaluation and the run's figures, into the store."""
        model.load_flat_weights(phase.best["weights"])
        trim = trim_for_silence(model)
        doc = self.store.candidate(self.name, cand, ".amp")
        meta = write_document_with_metadata(doc, model.flat_weights())
        self.log("evaluating candidate %s on held-out material" % cand)
        ev = evaluate_candidate(self.work, self.name, doc, amp, amp_hash)
        paths.write_json(self.store.candidate(self.name, cand, ".json"), {
            "name": self.name,
            "candidate": cand,
            "family": amps.AMPS[self.name]["family"],
            "settings_hash": self.hash,
            "recipe": dataclasses.asdict(self.recipe),
            "seed": self.seed,
            "phase": phase.kind,
            "best_step": phase.best["step"],
            "steps": phase.steps,
            "val_score": round(phase.best["score"], 5),
            "val_per_level": {("%+d" % lv): [round(e, 5), round(p, 3)] for lv, (e, p) in phase.best["per_level"].items()},
            "trim": "silence",
            "silence_trim": float("%.3g" % trim),
            "document_sha": paths.file_sha(doc),
            "metadata": meta,
            "evaluation": ev,
        })
        g = ev["gate"]
        self.log("candidate %s: DI 0 dB ESR %.4f, mean ESR/goal %.3f, worst peak ratio %.2f (to +18 dB) / %.2f "
                 "(+24 dB), max drift %.4f, gate %s" % (cand, ev["esr_training_level"], ev["mean_esr_over_goal"],
                                                        g["worst_peak_ratio_to_18"], g["worst_peak_ratio_at_24"],
                                                        ev["max_drift"], "passes" if g["passes"] else "fails"))
