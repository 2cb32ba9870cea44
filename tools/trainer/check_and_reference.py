#!/usr/bin/python3
"""Cross-checks of the trainer's model and the reference pairs for the engine test.

    /usr/bin/python3 tools/trainer/check_and_reference.py selftest
    /usr/bin/python3 tools/trainer/check_and_reference.py reference Kettleburn Driftglass
    /usr/bin/python3 tools/trainer/check_and_reference.py documents
    /usr/bin/python3 tools/trainer/check_and_reference.py engine-pairs /tmp/pairs [names]

selftest: random weights; the torch model (both its training form and its fresh-history
form) must agree with the plain numpy forward pass of the written document, and the
document must hold 1871 weights and the fixed-shape configuration.

reference: for each named profile, read resources/models/<name>.amp, build an input
(silence, then an excerpt of the held-out test DI), compute the document's output with
the numpy forward pass in float64, confirm the torch model agrees, and write
tests/data/trainer_reference/<name>.json (format in README.md).

documents: checks every document in resources/models against the fixed-shape rules.

engine-pairs: reference pairs for every document (or the named ones) in a folder of their
own; the engine test reads them instead of the committed pairs when
HOLLOWMERE_TRAINER_REFERENCE_DIR names that folder, which checks that the engine plays
each document within 1e-4 relative RMS of the numpy forward pass.
"""

import json
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import a2_shape as A  # noqa: E402
import di_synth as S  # noqa: E402
import reference_forward as R  # noqa: E402
import virtual_amps as V  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
MODELS = os.path.join(REPO, "resources", "models")
REF_DIR = os.path.join(REPO, "tests", "data", "trainer_reference")
LEAD_SILENCE = 6400  # >= 6347: afterwards the output no longer depends on the starting history
SIGNAL_SAMPLES = 3200


def rel_rms(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return float(np.sqrt(np.mean((a - b) ** 2) / np.mean(b ** 2)))


def check_config(doc):
    """The fixed-shape rules a document must meet to run on the engine's fast path."""
    assert doc["version"] == "0.7.0" and doc["architecture"] == "WaveNet" and doc["sample_rate"] == 48000
    assert len(doc["weights"]) == 1871
    cfg = doc["config"]
    assert isinstance(cfg["layers"], list) and len(cfg["layers"]) == 1
    assert cfg.get("head") is None and cfg.get("condition_dsp") is None
    assert isinstance(cfg["head_scale"], (int, float)) and not isinstance(cfg["head_scale"], bool)
    assert cfg.get("in_channels", 1) == 1
    L = cfg["layers"][0]
    assert L["input_size"] == 1 and L["condition_size"] == 1
    assert L["channels"] == 3 and L["bottleneck"] == 3
    assert L["kernel_sizes"] == A.KERNEL_SIZES and all(type(k) is int for k in L["kernel_sizes"])
    assert L["dilations"] == A.DILATIONS and all(type(d) is int for d in L["dilations"])
    assert len(L["activation"]) == 23
    for act in L["activation"]:
        assert act["type"] == "LeakyReLU" and abs(np.float32(act["negative_slope"]) - np.float32(0.01)) <= np.float32(1e-7)
    assert L["gating_mode"] == ["none"] * 23 and "gated" not in L
    assert L.get("secondary_activation") is None
    assert not L["head1x1"]["active"]
    assert L["layer1x1"]["active"] is True and L["layer1x1"]["groups"] == 1
    h = L["head"]
    assert h["out_channels"] == 1 and h["kernel_size"] == 16 and h.get("head_dilation", 1) == 1 and h["bias"] is True
    for key in ("conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"):
        assert L.get(key) in (None, False)
    assert L.get("groups_input", 1) == 1 and L.get("groups_input_mixin", 1) == 1 and "slimmable" not in L
    md = doc["metadata"]
    assert isinstance(md["date"], str) and isinstance(md["gain"], float) and isinstance(md["loudness"], float)


def torch_from_document(doc):
    m = A.TorchA2(3)
    m.load_flat_weights(np.array(doc["weights"], dtype=np.float32))
    return m


def selftest():
    torch.set_num_threads(1)
    rng = np.random.default_rng(7)
    for seed in (1, 2):
        m = A.TorchA2(3, seed=seed)
        path = "/tmp/a2_selftest_%d.amp" % os.getpid()
        A.write_document(path, m.flat_weights(), 3, {"date": "2026-12-14", "gain": 0.5, "loudness": -20.0})
        with open(path) as f:
            doc = json.load(f)
        os.remove(path)
        check_config(doc)
        assert np.array_equal(np.array(doc["weights"], dtype=np.float32), m.flat_weights())
        x = (rng.standard_normal(9000) * 0.2).astype(np.float32)
        ref = R.forward(R.parse_weights(doc["weights"], 3), x)
        with torch.no_grad():
            fresh = m.forward_fresh(torch.from_numpy(x)[None])[0].numpy()
            valid = m.forward_valid(torch.from_numpy(x)[None])[0].numpy()
        e1 = rel_rms(fresh, ref)
        e2 = rel_rms(valid, ref[A.RECEPTIVE_FIELD - 1:])
        print("seed %d: torch fresh-history vs numpy %.2e, torch valid vs numpy %.2e" % (seed, e1, e2))
        assert e1 < 1e-5 and e2 < 1e-5
        # weight order: reloading the flat list reproduces the model
        m2 = A.TorchA2(3, seed=99)
        m2.load_flat_weights(doc["weights"])
        assert np.array_equal(m2.flat_weights(), m.flat_weights())
    print("selftest passed")


def reference(names, out_dir=REF_DIR):
    torch.set_num_threads(1)
    os.makedirs(out_dir, exist_ok=True)
    test = S.make_di(*S.TEST)
    # the loudest stretch of the test DI, so the excerpt exercises the saturation
    env = np.convolve(np.abs(test), np.ones(SIGNAL_SAMPLES), mode="valid")
    start = int(np.argmax(env))
    excerpt = test[start:start + SIGNAL_SAMPLES]
    x = np.concatenate((np.zeros(LEAD_SILENCE), excerpt)).astype(np.float32)
    for name in names:
        path = os.path.join(MODELS, name + ".amp")
        with open(path) as f:
            doc = json.load(f)
        check_config(doc)
        y = R.forward(R.parse_weights(doc["weights"], 3), x)
        with torch.no_grad():
            yt = torch_from_document(doc).forward_fresh(torch.from_numpy(x)[None])[0].numpy()
        err = rel_rms(yt, y)
        print("%s: torch vs numpy reference %.2e, output rms %.4f" % (name, err, np.sqrt(np.mean(y ** 2))))
        assert err < 1e-5
        out = {
            "model": name + ".amp",
            "sample_rate": 48000,
            "num_samples": int(len(x)),
            "leading_silence": LEAD_SILENCE,
            "history": "zero (freshly sized model, no prewarm); from leading_silence on the output is also "
                       "that of a prewarmed model",
            "input": [float(v) for v in x],
            "output": [float(v) for v in y],
        }
        with open(os.path.join(out_dir, name + ".json"), "w") as f:
            json.dump(out, f)
            f.write("\n")
        print("wrote", os.path.join(out_dir, name + ".json"))


def documents():
    missing = []
    for name in V.PROFILE_ORDER:
        path = os.path.join(MODELS, name + ".amp")
        if not os.path.exists(path):
            missing.append(name)
            continue
        with open(path) as f:
            check_config(json.load(f))
        print("ok", name)
    if missing:
        print("missing:", " ".join(missing))


if __name__ == "__main__":
    cmd = sys.argv[1] if len(sys.argv) > 1 else "selftest"
    if cmd == "selftest":
        selftest()
    elif cmd == "reference":
        reference(sys.argv[2:] or ["Kettleburn", "Driftglass"])
    elif cmd == "engine-pairs":
        # pairs for every document (or the named ones) in a folder of their own, for
        # HOLLOWMERE_TRAINER_REFERENCE_DIR=<folder> engine_a2_fast_tests --gtest_filter='TrainerReference*'
        if len(sys.argv) < 3:
            sys.exit(__doc__)
        reference(sys.argv[3:] or [n for n in V.PROFILE_ORDER if os.path.exists(os.path.join(MODELS, n + ".amp"))],
                  out_dir=sys.argv[2])
    elif cmd == "documents":
        documents()
    else:
        sys.exit(__doc__)
