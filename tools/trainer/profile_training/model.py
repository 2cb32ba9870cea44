"""The fixed-shape WaveNet that every shipped profile uses, as the engine computes it.

One layer array of 23 layers: the input sample is spread onto C channels (rechannel, no
bias); every layer runs a causal dilated convolution with bias, adds the input sample
itself through a per-channel mixin weight, applies LeakyReLU with slope 0.01, adds the
activations to a head accumulator and updates the residual with a dense 1x1 layer with
bias. The head is a 16-tap causal convolution of the accumulator onto one channel with
bias, multiplied by a scale that is the last weight of the document.

This module holds the shape tables, the flat weight order and the model document
writer; `TorchA2` is the trainable torch version of the same function.
"""

import json

import numpy as np
import torch
import torch.nn.functional as F

DILATIONS = [1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239]
KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
HEAD_TAPS = 16
LEAKY_SLOPE = 0.01
SAMPLE_RATE = 48000
FORMAT_VERSION = "0.7.0"

LOOKBACKS = [(k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)]
# Input samples needed before the first output sample that depends only on real input.
RECEPTIVE_FIELD = sum(LOOKBACKS) + HEAD_TAPS  # 6347, the engine's prewarm count


def weight_count(channels):
    return 179 * channels * channels + 86 * channels + 2


class TorchA2(torch.nn.Module):
    """Trainable fixed-shape WaveNet with C channels (float32)."""

    def __init__(self, channels=3, input_scale=10.0, seed=0):
        super().__init__()
        self.channels = channels
        c = channels
        gen = torch.Generator().manual_seed(seed)

        def uniform(shape, bound):
            return (torch.rand(shape, generator=gen) * 2.0 - 1.0) * bound

        # Guitar DI is quiet: the weights that see the raw input start about ten times
        # larger than a fan-in initialisation would make them.
        self.rechannel = torch.nn.Parameter(uniform((c,), 1.0 * input_scale))
        self.conv_w = torch.nn.ParameterList()
        self.conv_b = torch.nn.ParameterList()
        self.mixin = torch.nn.ParameterList()
        self.w1x1 = torch.nn.ParameterList()
        self.b1x1 = torch.nn.ParameterList()
        for k in KERNEL_SIZES:
            bound = 1.0 / np.sqrt(c * k)
            self.conv_w.append(torch.nn.Parameter(uniform((c, c, k), bound)))
            self.conv_b.append(torch.nn.Parameter(uniform((c,), bound)))
            self.mixin.append(torch.nn.Parameter(uniform((c,), 1.0 * input_scale)))
            self.w1x1.append(torch.nn.Parameter(uniform((c, c), 1.0 / np.sqrt(c))))
            self.b1x1.append(torch.nn.Parameter(uniform((c,), 1.0 / np.sqrt(c))))
        self.head_w = torch.nn.Parameter(uniform((c, HEAD_TAPS), 1.0 / np.sqrt(c * HEAD_TAPS)))
        self.head_b = torch.nn.Parameter(torch.zeros(()))
        self.head_scale = torch.nn.Parameter(torch.ones(()))

    def forward_valid(self, x):
        """x: (B, T + RECEPTIVE_FIELD - 1) -> (B, T).

        Output sample t depends on the input window ending at input sample
        t + RECEPTIVE_FIELD - 1; no padding is involved, so every output sample is what
        the engine produces once its history holds real input."""
        cond = x.unsqueeze(1)
        r = cond * self.rechannel.view(1, -1, 1)
        head = None
        for n in range(len(KERNEL_SIZES)):
            lb = LOOKBACKS[n]
            conv = F.conv1d(r, self.conv_w[n], self.conv_b[n], dilation=DILATIONS[n])
            length = conv.shape[-1]
            z = conv + cond[..., -length:] * self.mixin[n].view(1, -1, 1)
            a = F.leaky_relu(z, LEAKY_SLOPE)
            head = a if head is None else head[..., lb:] + a
            r = r[..., lb:] + F.conv1d(a, self.w1x1[n].unsqueeze(-1), self.b1x1[n])
        y = F.conv1d(head, self.head_w.unsqueeze(0), self.head_b.view(1))
        return y.squeeze(1) * self.head_scale

    def forward_fresh(self, x):
        """x: (B, T) -> (B, T), the output of a freshly sized engine model whose
        histories hold zeros (frames before the first block read as zero layer input)."""
        cond = x.unsqueeze(1)
        r = cond * self.rechannel.view(1, -1, 1)
        head = torch.zeros_like(r)
        for n in range(len(KERNEL_SIZES)):
            conv = F.conv1d(F.pad(r, (LOOKBACKS[n], 0)), self.conv_w[n], self.conv_b[n], dilation=DILATIONS[n])
            z = conv + cond * self.mixin[n].view(1, -1, 1)
            a = F.leaky_relu(z, LEAKY_SLOPE)
            head = head + a
            r = r + F.conv1d(a, self.w1x1[n].unsqueeze(-1), self.b1x1[n])
        y = F.conv1d(F.pad(head, (HEAD_TAPS - 1, 0)), self.head_w.unsqueeze(0), self.head_b.view(1))
        return y.squeeze(1) * self.head_scale

    def flat_weights(self):
        """The document's weight list, in the order the engine reads it."""
        out = [self.rechannel.detach().reshape(-1)]
        for n in range(len(KERNEL_SIZES)):
            out.append(self.conv_w[n].detach().reshape(-1))  # output o, input i, tap j
            out.append(self.conv_b[n].detach().reshape(-1))
            out.append(self.mixin[n].detach().reshape(-1))
            out.append(self.w1x1[n].detach().reshape(-1))  # output o, input i
            out.append(self.b1x1[n].detach().reshape(-1))
        out.append(self.head_w.detach().reshape(-1))  # channel c, tap j
        out.append(self.head_b.detach().reshape(1))
        out.append(self.head_scale.detach().reshape(1))
        flat = torch.cat(out).to(torch.float32).numpy()
        assert flat.size == weight_count(self.channels)
        return flat

    def load_flat_weights(self, flat):
        flat = torch.as_tensor(np.asarray(flat, dtype=np.float32))
        if flat.numel() != weight_count(self.channels):
            raise ValueError("expected %d weights, got %d" % (weight_count(self.channels), flat.numel()))
        pos = 0

        def take(param):
            nonlocal pos
            n = param.numel()
            with torch.no_grad():
                param.copy_(flat[pos:pos + n].view(param.shape))
            pos += n

        take(self.rechannel)
        for n in range(len(KERNEL_SIZES)):
            take(self.conv_w[n])
            take(self.conv_b[n])
            take(self.mixin[n])
            take(self.w1x1[n])
            take(self.b1x1[n])
        take(self.head_w)
        take(self.head_b)
        take(self.head_scale)
        assert pos == flat.numel()


def a2_config(channels, head_scale):
    """The "config" object that the engine's fixed-shape test accepts."""
    n = len(KERNEL_SIZES)
    return {
        "layers": [
            {
                "input_size": 1,
                "condition_size": 1,
                "channels": channels,
                "bottleneck": channels,
                "kernel_sizes": list(KERNEL_SIZES),
                "dilations": list(DILATIONS),
                "activation": [{"type": "LeakyReLU", "negative_slope": LEAKY_SLOPE} for _ in range(n)],
                "gating_mode": ["none"] * n,
                "head": {"out_channels": 1, "kernel_size": HEAD_TAPS, "head_dilation": 1, "bias": True},
                "layer1x1": {"active": True, "groups": 1},
                "head1x1": {"active": False, "out_channels": channels, "groups": 1},
                "groups_input": 1,
                "groups_input_mixin": 1,
            }
        ],
        "head_scale": head_scale,
        "in_channels": 1,
    }


def exact_float_text(value):
    """Decimal text that reads back as exactly this float32 value, also through a double."""
    return repr(float(np.float32(value)))


def write_document(path, flat_weights, channels, metadata):
    flat_weights = np.asarray(flat_weights, dtype=np.float32)
    doc_head = {
        "version": FORMAT_VERSION,
        "metadata": metadata,
        "architecture": "WaveNet",
        "config": a2_config(channels, float(flat_weights[-1])),
    }
    parts = []
    for key in ("version", "metadata", "architecture", "config"):
        parts.append("  %s: %s" % (json.dumps(key), json.dumps(doc_head[key], sort_keys=False)))
    weights_text = ", ".join(exact_float_text(w) for w in flat_weights)
    parts.append('  "weights": [%s]' % weights_text)
    parts.append('  "sample_rate": %d' % SAMPLE_RATE)
    text = "{\n" + ",\n".join(parts) + "\n}\n"
    json.loads(text)  # must parse
    with open(path, "w") as f:
        f.write(text)
