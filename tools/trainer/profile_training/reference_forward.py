"""Plain numpy forward pass of a fixed-shape model document, in float64.

Written from the engine's description of the fixed-shape model, independently of the
torch model in a2_shape.py: it reads the document's flat weight list with a cursor in
the engine's order and evaluates the layer and head formulas with explicit delays, for
a model whose histories start at zero (a freshly sized engine model, no prewarm). It
checks the torch model and produces the reference input/output pairs for the C++ test.
"""

import json

import numpy as np

DILATIONS = [1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239]
KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7


class Cursor:
    def __init__(self, values):
        self.values = values
        self.pos = 0

    def take(self):
        if self.pos >= len(self.values):
            raise ValueError("weight stream exhausted")
        v = self.values[self.pos]
        self.pos += 1
        return v


def parse_weights(weights, c):
    """Reads the flat list exactly in the engine's order into nested python structures."""
    cur = Cursor([float(np.float32(w)) for w in weights])
    model = {"rechannel": [cur.take() for _ in range(c)], "layers": []}
    for k, d in zip(KERNEL_SIZES, DILATIONS):
        taps = np.zeros((k, c, c))  # taps[j][o][i]
        for o in range(c):
            for i in range(c):
                for j in range(k):
                    taps[j][o][i] = cur.take()
        bias = [cur.take() for _ in range(c)]
        mixin = [cur.take() for _ in range(c)]
        w1 = np.zeros((c, c))
        for o in range(c):
            for i in range(c):
                w1[o][i] = cur.take()
        b1 = [cur.take() for _ in range(c)]
        model["layers"].append({"k": k, "d": d, "taps": taps, "bias": np.array(bias),
                                "mixin": np.array(mixin), "w1": w1, "b1": np.array(b1)})
    head = np.zeros((16, c))  # head[j][c]
    for ch in range(c):
        for j in range(16):
            head[j][ch] = cur.take()
    model["head"] = head
    model["head_bias"] = cur.take()
    model["head_scale"] = cur.take()
    if cur.pos != len(cur.values):
        raise ValueError("%d trailing weights" % (len(cur.values) - cur.pos))
    return model


def delayed(signal, delay):
    """signal (T, C) delayed by `delay` frames, zeros before the start."""
    if delay == 0:
        return signal
    out = np.zeros_like(signal)
    if delay < signal.shape[0]:
        out[delay:] = signal[:-delay]
    return out


def forward(model, x):
    x = np.asarray(x, dtype=np.float32).astype(np.float64)  # the engine converts to float once
    c = len(model["rechannel"])
    residual = x[:, None] * np.array(model["rechannel"])[None, :]
    head_acc = np.zeros_like(residual)
    for layer in model["layers"]:
        k, d = layer["k"], layer["d"]
        conv = np.tile(layer["bias"], (len(x), 1))
        for j in range(k):
            # tap j sees the layer input (k - 1 - j) * d frames in the past
            conv += delayed(residual, (k - 1 - j) * d) @ layer["taps"][j].T
        z = conv + x[:, None] * layer["mixin"][None, :]
        a = np.where(z >= 0, z, 0.01 * z)
        head_acc += a
        residual = residual + a @ layer["w1"].T + layer["b1"][None, :]
    y = np.full(len(x), model["head_bias"])
    for j in range(16):
        y += delayed(head_acc, 15 - j) @ model["head"][j]
    return y * model["head_scale"]


def forward_document(path, x):
    with open(path) as f:
        doc = json.load(f)
    c = doc["config"]["layers"][0]["channels"]
    return forward(parse_weights(doc["weights"], c), x)
