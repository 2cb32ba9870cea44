"""Checks of documents, and the reference pairs for the engine's test.

- `write_reference_pairs`: for each named profile, the shipped document's output for an
  input of silence and then the loudest stretch of the first synthetic test DI, computed
  in float64 by the numpy forward pass (the torch model must agree), written as
  tests/data/trainer_reference/<name>.json or into another folder.
- `check_documents`: every shipped document against the fixed-shape rules.
"""

import json
import os

import numpy as np
import torch

from . import amps, first_di, paths, reference_forward
from . import model as shape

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
    assert L["kernel_sizes"] == shape.KERNEL_SIZES and all(type(k) is int for k in L["kernel_sizes"])
    assert L["dilations"] == shape.DILATIONS and all(type(d) is int for d in L["dilations"])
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
    m = shape.TorchA2(3)
    m.load_flat_weights(np.array(doc["weights"], dtype=np.float32))
    return m


def write_reference_pairs(names, out_dir=paths.REFERENCE_PAIRS_DIR):
    torch.set_num_threads(1)
    os.makedirs(out_dir, exist_ok=True)
    test = first_di.make_di(*first_di.TEST)
    # the loudest stretch of the test DI, so the excerpt exercises the saturation
    env = np.convolve(np.abs(test), np.ones(SIGNAL_SAMPLES), mode="valid")
    start = int(np.argmax(env))
    excerpt = test[start:start + SIGNAL_SAMPLES]
    x = np.concatenate((np.zeros(LEAD_SILENCE), excerpt)).astype(np.float32)
    for name in names:
        path = os.path.join(paths.MODELS_DIR, name + ".amp")
        with open(path) as f:
            doc = json.load(f)
        check_config(doc)
        y = reference_forward.forward(reference_forward.parse_weights(doc["weights"], 3), x)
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


def check_documents():
    missing = []
    for name in amps.PROFILE_ORDER:
        path = os.path.join(paths.MODELS_DIR, name + ".amp")
        if not os.path.exists(path):
            missing.append(name)
            continue
        with open(path) as f:
            check_config(json.load(f))
        print("ok", name)
    if missing:
        print("missing:", " ".join(missing))
