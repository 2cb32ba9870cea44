"""The signals and amplifier outputs a run works with, computed once per work folder and
cached there: the training and validation DI, the calibrated amplifier, and its output
for the validation DI at every validation level."""

import os

import numpy as np

from . import amps, first_di, paths, pickup_di


def level_gain(db):
    return 10.0 ** (db / 20.0)


def amp_settings_hash(name):
    """Names the amplifier (settings and calibration) in the names of cached targets."""
    return paths.settings_hash(amps.AMPS[name], {"calibration": "di_synth.TRAIN"})


def first_training_di(work):
    return paths.cached_arrays(os.path.join(work, "first_di_train.npz"),
                               lambda: {"x": first_di.make_di(*first_di.TRAIN)})["x"]


def calibrated_amp(work, name):
    """The virtual amplifier with its output level fixed on the first synthetic training
    DI (`first_di.TRAIN`), as when the profiles were first made, so that every document
    is compared with the same amplifier; and the hash of its settings."""
    amp_hash = amp_settings_hash(name)
    path = os.path.join(work, name, "scale_%s.json" % amp_hash)
    amp = amps.VirtualAmp(amps.AMPS[name])
    if os.path.exists(path):
        amp.scale = paths.read_json(path)["scale"]
    else:
        amp.calibrate(first_training_di(work))
        paths.write_json(path, {"scale": amp.scale})
    return amp, amp_hash


def training_signals(work):
    """The pickup DI for training and for validation (float32)."""
    return paths.cached_arrays(
        os.path.join(work, "pickup_signals.npz"),
        lambda: {"train": pickup_di.make_di(*pickup_di.TRAIN).astype(np.float32),
                 "val": pickup_di.make_di(*pickup_di.VALIDATION).astype(np.float32)})


def validation_targets(work, name, amp, amp_hash, val, levels):
    keys = ["%+d" % lv for lv in levels]
    z = paths.cached_arrays(
        os.path.join(work, name, "val_targets_%s_%s.npz" % (amp_hash, "_".join(keys))),
        lambda: {k: amp(val.astype(np.float64) * level_gain(lv)).astype(np.float32) for k, lv in zip(keys, levels)})
    return {lv: z[k] for k, lv in zip(keys, levels)}
