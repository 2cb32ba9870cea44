"""Reading and writing the WAV files the DAW test exchanges with Ardour and the
render tool: PCM (16, 24, 32 bit) and IEEE float (32, 64 bit), plain or
WAVE_FORMAT_EXTENSIBLE, read into float64 arrays of shape (frames, channels)."""

import struct

import numpy as np

PCM = 1
IEEE_FLOAT = 3
EXTENSIBLE = 0xFFFE


def chunks(data):
    """Yields (id, offset of the body, size of the body) for each RIFF chunk."""
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")
    position = 12
    while position + 8 <= len(data):
        chunk_id = data[position:position + 4]
        size = struct.unpack("<I", data[position + 4:position + 8])[0]
        yield chunk_id, position + 8, size
        position += 8 + size + (size & 1)


def describe(path):
    """(format tag, channels, rate, bits, data offset, data size) of a WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    fmt = None
    payload = None
    for chunk_id, offset, size in chunks(data):
        if chunk_id == b"fmt ":
            fmt = data[offset:offset + size]
        elif chunk_id == b"data":
            payload = (offset, min(size, len(data) - offset))
    if fmt is None or payload is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == EXTENSIBLE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    return tag, channels, rate, bits, payload[0], payload[1]


def decode(raw, tag, bits):
    if tag == IEEE_FLOAT and bits in (32, 64):
        return np.frombuffer(raw, dtype="<f4" if bits == 32 else "<f8").astype(np.float64)
    if tag == PCM and bits == 16:
        return np.frombuffer(raw, dtype="<i2") / 32768.0
    if tag == PCM and bits == 24:
        b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        return np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
    if tag == PCM and bits == 32:
        return np.frombuffer(raw, dtype="<i4") / 2147483648.0
    raise ValueError(f"unsupported WAV format {tag} with {bits} bits")


def read(path):
    """(rate, samples as float64 of shape (frames, channels))."""
    tag, channels, rate, bits, offset, size = describe(path)
    frame = channels * bits // 8
    frames = size // frame
    with open(path, "rb") as f:
        f.seek(offset)
        raw = f.read(frames * frame)
    return rate, decode(raw, tag, bits).reshape(frames, channels)


def write_float(path, rate, samples):
    """Writes float32 samples of shape (frames, channels) as an IEEE-float WAV."""
    samples = np.asarray(samples, dtype="<f4")
    if samples.ndim == 1:
        samples = samples[:, None]
    channels = samples.shape[1]
    payload = samples.tobytes()
    fmt = struct.pack("<HHIIHH", IEEE_FLOAT, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(payload)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(payload)) + payload)


def overwrite_samples(path, samples):
    """Replaces the samples of an existing WAV file in place, in its own format,
    keeping its header and length: the new samples must fill it exactly."""
    tag, channels, _, bits, offset, size = describe(path)
    samples = np.asarray(samples, dtype=np.float64)
    if samples.ndim == 1:
        samples = samples[:, None]
    if samples.shape[1] != channels or samples.size * bits // 8 != size:
        raise ValueError(f"{path}: holds {size * 8 // bits // channels} frames of {channels} channels, "
                         f"not {samples.shape[0]} of {samples.shape[1]}")
    if tag == IEEE_FLOAT and bits == 32:
        raw = samples.astype("<f4").tobytes()
    elif tag == IEEE_FLOAT and bits == 64:
        raw = samples.astype("<f8").tobytes()
    else:
        raise ValueError(f"{path}: only float files are overwritten, not format {tag} with {bits} bits")
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(raw)
