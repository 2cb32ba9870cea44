#!/usr/bin/python3
"""Draws the thirteen PNG images of the HOLLOWMERE editor skin.

Everything is drawn procedurally (signed-distance shapes, noise textures, box-blur
shadows and glows) at a supersampled resolution and reduced with a box filter, so
edges are anti-aliased and the output is byte-for-byte deterministic for a given
Pillow/numpy/font installation. Labels use fonts from Debian packages only:
Quattrocento (fonts-quattrocento), URW Gothic (fonts-urw-base35) and Roboto
(fonts-roboto-unhinted).

Run with Debian's interpreter, which has python3-pil and python3-numpy:
    /usr/bin/python3 tools/artwork/make_artwork.py [--out DIR]
"""

import argparse
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

F32 = np.float32

# ---------------------------------------------------------------------------
# Fonts (installed Debian packages; see resources/FONTS.md)

FONT_DIRS = {
    "roboto": "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF",
    "urw": "/usr/share/fonts/opentype/urw-base35",
    "quattrocento": "/usr/share/fonts/opentype/quattrocento",
}
FONT_FILES = {
    "label": ("urw", "URWGothic-Demi.otf", "fonts-urw-base35"),
    "book": ("urw", "URWGothic-Book.otf", "fonts-urw-base35"),
    "number": ("roboto", "Roboto-Medium.ttf", "fonts-roboto-unhinted"),
    "body": ("roboto", "Roboto-Regular.ttf", "fonts-roboto-unhinted"),
    "serif": ("quattrocento", "Quattrocento-Regular.otf", "fonts-quattrocento"),
}


def font_path(kind):
    folder, name, package = FONT_FILES[kind]
    path = os.path.join(FONT_DIRS[folder], name)
    if not os.path.isfile(path):
        sys.exit(f"make_artwork: font {path} is missing; install the Debian package {package}")
    return path


_font_cache = {}


def get_font(kind, px):
    key = (kind, int(round(px)))
    if key not in _font_cache:
        _font_cache[key] = ImageFont.truetype(font_path(kind), key[1])
    return _font_cache[key]


# ---------------------------------------------------------------------------
# Palette (0..1 floats). The accent matches the colour the editor code paints
# profile names, meter peaks and knob arcs with (0xffaad0ff).

def rgb(hex_value):
    return np.array([(hex_value >> 16) & 255, (hex_value >> 8) & 255, hex_value & 255], F32) / 255.0


ACCENT = rgb(0xAAD0FF)
ACCENT_DEEP = rgb(0x4F8FE0)
LABEL = rgb(0xE4DED3)       # printed label ink, warm off-white
LABEL_DIM = rgb(0xA9A49B)
BLACK = rgb(0x000000)
WHITE = rgb(0xFFFFFF)


# ---------------------------------------------------------------------------
# Small numeric helpers

def box_blur_axis(a, r, axis):
    r = int(r)
    if r < 1:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(F32)


def blur(a, sigma, axes=(0, 1)):
    """Approximate Gaussian blur: three box passes per axis."""
    if sigma <= 0:
        return a
    w = math.sqrt(4.0 * sigma * sigma + 1.0)
    r = max(1, int(round((w - 1.0) / 2.0)))
    for axis in axes:
        for _ in range(3):
            a = box_blur_axis(a, r, axis)
    return a


def local_blur(a, sigma, pad=None):
    """Blur of a mostly-empty mask, computed only around its non-zero area."""
    ys, xs = np.nonzero(a > 0)
    if len(ys) == 0:
        return a
    pad = int(pad if pad is not None else 4 * sigma + 4)
    y0, y1 = max(0, ys.min() - pad), min(a.shape[0], ys.max() + pad + 1)
    x0, x1 = max(0, xs.min() - pad), min(a.shape[1], xs.max() + pad + 1)
    out = np.zeros_like(a)
    out[y0:y1, x0:x1] = blur(a[y0:y1, x0:x1], sigma)
    return out


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def value_noise(rng, h, w, cell):
    """Smooth noise in -1..1 with features about `cell` pixels wide."""
    gh, gw = h // cell + 4, w // cell + 4
    grid = rng.uniform(-1.0, 1.0, size=(gh, gw)).astype(F32)
    img = Image.fromarray(grid, mode="F").resize((gw * cell, gh * cell), Image.BICUBIC)
    arr = np.asarray(img, dtype=F32)
    return arr[cell:cell + h, cell:cell + w]


def brushed(rng, h, w, length, strength=1.0):
    """Horizontal brushed-metal streaks, zero mean, roughly unit deviation."""
    n = rng.standard_normal((h, w)).astype(F32)
    n = blur(n, length, axes=(1,))
    n = blur(n, 0.35, axes=(0,))
    n /= (n.std() + 1e-6)
    return n * strength


def sd_circle(X, Y, cx, cy, r):
    return np.hypot(X - cx, Y - cy) - r


def sd_rrect(X, Y, x0, y0, x1, y1, rad):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - rad, (y1 - y0) / 2.0 - rad
    qx = np.abs(X - cx) - hx
    qy = np.abs(Y - cy) - hy
    return np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0) - rad


def sd_segment(X, Y, ax, ay, bx, by):
    px, py = X - ax, Y - ay
    dx, dy = bx - ax, by - ay
    h = np.clip((px * dx + py * dy) / (dx * dx + dy * dy + 1e-9), 0.0, 1.0)
    return np.hypot(px - dx * h, py - dy * h)


def clock_angle(X, Y, cx, cy):
    """Angle in radians measured clockwise from twelve o'clock, in -pi..pi."""
    return np.arctan2(X - cx, -(Y - cy))


def polar(cx, cy, r, a):
    return cx + r * math.sin(a), cy - r * math.cos(a)


def sd_arc(X, Y, cx, cy, r, a0, a1):
    """Distance to the circular arc of radius r from clock angle a0 to a1 (a0 <= a1)."""
    th = clock_angle(X, Y, cx, cy)
    R = np.hypot(X - cx, Y - cy)
    inside = (th >= a0) & (th <= a1)
    p0 = polar(cx, cy, r, a0)
    p1 = polar(cx, cy, r, a1)
    d0 = np.hypot(X - p0[0], Y - p0[1])
    d1 = np.hypot(X - p1[0], Y - p1[1])
    return np.where(inside, np.abs(R - r), np.minimum(d0, d1))


def sd_hexagon(X, Y, cx, cy, r_flat):
    """Hexagon with flat top and bottom edges, r_flat = distance to an edge."""
    kx, ky, kz = -0.866025404, 0.5, 0.577350269
    px, py = np.abs(X - cx), np.abs(Y - cy)
    d = 2.0 * np.minimum(kx * px + ky * py, 0.0)
    px = px - d * kx
    py = py - d * ky
    px = px - np.clip(px, -kz * r_flat, kz * r_flat)
    py = py - r_flat
    return np.hypot(px, py) * np.sign(py)


# ---------------------------------------------------------------------------
# Canvas: premultiplied float RGBA at a supersampled resolution

class Canvas:
    def __init__(self, w, h, ss=2, background=None):
        self.w, self.h, self.ss = w, h, ss
        H, W = h * ss, w * ss
        self.rgb = np.zeros((H, W, 3), F32)
        self.a = np.zeros((H, W), F32)
        xs = (np.arange(W, dtype=F32) + 0.5) / ss
        ys = (np.arange(H, dtype=F32) + 0.5) / ss
        self.X, self.Y = np.meshgrid(xs, ys)
        if background is not None:
            self.rgb[:] = background
            self.a[:] = 1.0

    @property
    def shape(self):
        return self.a.shape

    def cov(self, sd, soft=0.0):
        """Coverage of the shape with signed distance sd (in output pixels)."""
        width = 1.0 / self.ss + soft
        return np.clip(0.5 - sd / width, 0.0, 1.0).astype(F32)

    def over(self, color, alpha):
        alpha = np.clip(alpha, 0.0, 1.0).astype(F32)
        col = np.asarray(color, F32)
        if col.ndim == 1:
            col = col.reshape(1, 1, 3)
        a3 = alpha[..., None]
        self.rgb = col * a3 + self.rgb * (1.0 - a3)
        self.a = alpha + self.a * (1.0 - alpha)

    def add_light(self, color, amount):
        """Additive light (glows) that also raises coverage where it shines."""
        amount = np.clip(amount, 0.0, 1.0).astype(F32)
        col = np.asarray(color, F32).reshape(1, 1, 3)
        self.rgb = np.minimum(self.rgb + col * amount[..., None], 1.0)
        self.a = np.maximum(self.a, np.clip(self.a + amount, 0.0, 1.0))

    def text_mask(self, text, kind, size, x, y, align="m", tracking=0.0, valign="cap"):
        """Anti-aliased mask of a single line of text.

        (x, y): align 'l', 'm' or 'r' picks the left edge, centre or right edge;
        y is the vertical centre of the capitals (valign 'cap') or the baseline.
        tracking adds that many output pixels between letters.
        """
        ss = self.ss
        font = get_font(kind, size * ss)
        widths = [font.getlength(ch) for ch in text]
        total = sum(widths) + tracking * ss * max(0, len(text) - 1)
        if align == "l":
            x0 = x * ss
        elif align == "r":
            x0 = x * ss - total
        else:
            x0 = x * ss - total / 2.0
        if valign == "cap":
            top = font.getbbox("H", anchor="ls")[1]
            baseline = y * ss - top / 2.0
        else:
            baseline = y * ss
        img = Image.new("L", (self.w * ss, self.h * ss), 0)
        d = ImageDraw.Draw(img)
        cx = x0
        for ch, wdt in zip(text, widths):
            d.text((cx, baseline), ch, font=font, fill=255, anchor="ls")
            cx += wdt + tracking * ss
        return np.asarray(img, dtype=F32) / 255.0

    def text_width(self, text, kind, size, tracking=0.0):
        font = get_font(kind, size * self.ss)
        return (sum(font.getlength(ch) for ch in text) / self.ss
                + tracking * max(0, len(text) - 1))

    def printed_text(self, text, kind, size, x, y, align="m", tracking=0.0,
                     color=LABEL, shadow=0.65, opacity=1.0):
        """Silk-screened label: ink with a soft dark shadow underneath."""
        m = self.text_mask(text, kind, size, x, y, align, tracking)
        if shadow > 0:
            self.over(BLACK, local_blur(np.roll(m, self.ss, axis=0), 0.6 * self.ss) * shadow)
        self.over(color, m * opacity)

    def shifted(self, a, dx, dy):
        return np.roll(np.roll(a, int(round(dy * self.ss)), axis=0), int(round(dx * self.ss)), axis=1)

    def result(self, mode="RGBA"):
        ss = self.ss
        H, W = self.h, self.w
        rgb = self.rgb.reshape(H, ss, W, ss, 3).mean(axis=(1, 3))
        a = self.a.reshape(H, ss, W, ss).mean(axis=(1, 3))
        return to_image(rgb, a, mode)


def to_image(prem_rgb, alpha, mode):
    a = np.clip(alpha, 0.0, 1.0)
    safe = np.where(a > 1e-6, a, 1.0)[..., None]
    straight = np.clip(prem_rgb / safe, 0.0, 1.0)
    straight = np.where(a[..., None] > 1e-6, straight, 0.0)
    rgb8 = np.round(straight * 255.0).astype(np.uint8)
    a8 = np.round(a * 255.0).astype(np.uint8)
    if mode == "RGB":
        return Image.fromarray(rgb8, "RGB")
    return Image.fromarray(np.dstack([rgb8, a8]), "RGBA")


# Canvas.over keeps rgb premultiplied: col*alpha + rgb*(1-alpha) is the premultiplied
# "over" operator, so result() divides by alpha to get straight colours.


# ---------------------------------------------------------------------------
# Materials

def tolex(rng, c, base):
    """Pebbled vinyl covering: embossed multi-octave grain."""
    H, W = c.shape
    s = c.ss
    height = (0.55 * value_noise(rng, H, W, 3 * s) + 0.3 * value_noise(rng, H, W, 6 * s)
              + 0.25 * value_noise(rng, H, W, 14 * s))
    gy, gx = np.gradient(height)
    shade = (-gx * 0.45 - gy * 0.9) * 2.2 * s
    tone = 1.0 + 0.22 * shade + 0.10 * height
    tone += 0.05 * value_noise(rng, H, W, 90 * s)
    col = base.reshape(1, 1, 3) * tone[..., None]
    return np.clip(col, 0, 1).astype(F32)


def brushed_plate(rng, c, base, streak=0.06, length=60):
    H, W = c.shape
    s = c.ss
    n = brushed(rng, H, W, length * s)
    fine = brushed(rng, H, W, 8 * s)
    tone = 1.0 + streak * n + streak * 0.5 * fine
    return np.clip(base.reshape(1, 1, 3) * tone[..., None], 0, 1).astype(F32)


def draw_screw(c, cx, cy, r=5.5, slot_angle=0.6):
    X, Y = c.X, c.Y
    # recess shadow
    c.over(BLACK, local_blur(c.cov(sd_circle(X, Y, cx, cy + 0.8, r + 0.8)), 0.8 * c.ss) * 0.7)
    d = sd_circle(X, Y, cx, cy, r)
    th = clock_angle(X, Y, cx, cy)
    R = np.hypot(X - cx, Y - cy) / r
    lit = 0.55 + 0.25 * np.cos(th) * R + 0.12 * np.cos(2 * (th + 0.7))
    head = np.stack([lit * 0.78, lit * 0.80, lit * 0.84], -1)
    c.over(head, c.cov(d))
    rim = c.cov(np.abs(d + 0.5) - 0.5)
    c.over(BLACK, rim * 0.35)
    # slot
    dx, dy = math.cos(slot_angle) * r * 0.8, math.sin(slot_angle) * r * 0.8
    slot = sd_segment(X, Y, cx - dx, cy - dy, cx + dx, cy + dy) - 0.7
    c.over(rgb(0x101010), c.cov(slot) * 0.9)
    hl = sd_segment(X, Y, cx - dx, cy - dy + 0.9, cx + dx, cy + dy + 0.9) - 0.35
    c.over(WHITE, c.cov(hl) * 0.18 * (c.cov(d + 0.8)))


def inner_shadow(c, sd, depth=3.0, strength=0.8, dy=1.5):
    """Dark inner shadow along the upper edges of a recessed shape."""
    inside = c.cov(sd)
    outside_shift = 1.0 - c.cov(sd_shift(c, sd, dy))
    sh = blur(outside_shift, depth * c.ss)
    c.over(BLACK, sh * inside * strength)


def sd_shift(c, sd, dy):
    return np.roll(sd, int(round(dy * c.ss)), axis=0)


# ---------------------------------------------------------------------------
# Background (1000 x 800)

KNOBS_LARGE = [  # name, centre, end labels
    ("INPUT", (230, 250), ("-24", "+24")),
    ("GATE", (408, 250), ("-100", "0 dB")),
    ("TIGHT", (598, 250), ("0", "600 Hz")),
    ("OUTPUT", (772, 250), ("-12", "+12")),
]
MIX_KNOBS = [(262, 475), (736, 475)]
SMALL_KNOBS = [("TONE", (397, 95), ("DARK", "BRIGHT")),
               ("MID", (500, 95), ("-8", "+8")),
               ("SHAPE", (596, 95), ("WIDE", "NARROW"))]
LAMPS = [(361.5, 467.0), (633.5, 467.0)]
SWITCHES = [(263, 678.5), (736, 678.5)]
NAME_WINDOWS = [(184, 528, 336, 602), (658, 528, 810, 602)]
PEDAL_TITLES = ("PEDAL A", "PEDAL B")
A0, A1 = -0.75 * math.pi, 0.75 * math.pi   # knob travel, clockwise from 12 o'clock


def draw_scale(c, cx, cy, r_in, r_out, majors, minors_between, width, color, opacity):
    X, Y = c.X, c.Y
    steps = (majors - 1) * (minors_between + 1)
    ink = np.zeros(c.shape, F32)
    for i in range(steps + 1):
        a = A0 + (A1 - A0) * i / steps
        major = i % (minors_between + 1) == 0
        ri = r_in if major else r_in + (r_out - r_in) * 0.45
        p0 = polar(cx, cy, ri, a)
        p1 = polar(cx, cy, r_out, a)
        d = sd_segment(X, Y, p0[0], p0[1], p1[0], p1[1]) - (width if major else width * 0.7) / 2
        ink = np.maximum(ink, c.cov(d) * (1.0 if major else 0.75))
    c.over(BLACK, local_blur(np.roll(ink, c.ss, axis=0), 0.5 * c.ss) * 0.5 * opacity)
    c.over(color, ink * opacity)


def knob_well(c, cx, cy, r):
    """A machined counterbore the knob sits in."""
    X, Y = c.X, c.Y
    d = sd_circle(X, Y, cx, cy, r)
    c.over(BLACK, c.cov(d) * 0.18)
    th = clock_angle(X, Y, cx, cy)
    ring = c.cov(np.abs(d) - 0.6)
    c.over(BLACK, ring * np.clip(0.55 + 0.35 * np.cos(th), 0, 1))       # upper lip in shade
    ring2 = c.cov(np.abs(d - 1.2) - 0.5)
    c.over(WHITE, ring2 * np.clip(-0.10 * np.cos(th) + 0.04, 0, 1))    # lower lip catches light


def plate_bevel(c, sd, width, light, shade):
    """Chamfer just inside the edge of a raised plate lit from above: the upper edge
    catches the light, the lower edge falls into shade."""
    edge = c.cov(sd) * (1.0 - c.cov(sd + width))
    ny = np.clip(-np.gradient(sd, axis=0) * c.ss, -1, 1)
    c.over(WHITE, edge * np.clip(ny, 0, 1) * light)
    c.over(BLACK, edge * np.clip(-ny, 0, 1) * shade)


def groove_h(c, x0, x1, y):
    """Engraved horizontal line with a faint highlight along its lower edge."""
    X, Y = c.X, c.Y
    d = sd_segment(X, Y, x0, y, x1, y) - 0.5
    c.over(BLACK, c.cov(d) * 0.75)
    d2 = sd_segment(X, Y, x0, y + 1.2, x1, y + 1.2) - 0.45
    c.over(WHITE, c.cov(d2) * 0.12)


def groove_v(c, x, y0, y1):
    """Engraved vertical line with a faint highlight along its right edge."""
    X, Y = c.X, c.Y
    d = sd_segment(X, Y, x, y0, x, y1) - 0.5
    c.over(BLACK, c.cov(d) * 0.75)
    d2 = sd_segment(X, Y, x + 1.2, y0, x + 1.2, y1) - 0.45
    c.over(WHITE, c.cov(d2) * 0.10)


def meter_y(db):
    """Screen y of a level on the editor's meters (-60..-12 dB in the lower half)."""
    p = (np.clip((db + 60) / 48, 0, 1) * 0.5 if db <= -12
         else np.clip((db + 12) / 12, 0, 1) * 0.5 + 0.5)
    return 715 - 550 * p


def draw_vinyl(rng, c):
    """Vinyl covering over the whole canvas, with a soft vignette."""
    X, Y = c.X, c.Y
    c.rgb = tolex(rng, c, rgb(0x1B1A1C))
    c.a[:] = 1.0
    vign = np.hypot((X - 500) / 560, (Y - 400) / 470)
    c.over(BLACK, np.clip(vign - 0.55, 0, 1) * 0.75)
    c.over(WHITE, np.clip(1.0 - np.hypot((X - 500) / 700, (Y + 60) / 380), 0, 1) * 0.045)


def draw_meter_bays(c):
    """Recessed strips on either side that the editor paints the meters into."""
    X, Y = c.X, c.Y
    for x0 in (10, 910):
        sd = sd_rrect(X, Y, x0, 132, x0 + 80, 778, 9)
        c.over(rgb(0x0E0E10), c.cov(sd) * 0.88)
        inner_shadow(c, sd, depth=4, strength=0.9, dy=3)
        lip = c.cov(np.abs(sd - 0.8) - 0.6)
        ny = np.clip(np.gradient(sd, axis=0) * c.ss, -1, 1)
        c.over(WHITE, lip * np.clip(ny, 0, 1) * 0.10)     # lower lip catches the light
        c.over(BLACK, lip * np.clip(-ny, 0, 1) * 0.6)


def draw_meter_scales(c):
    """Meter captions and the dB scale beside each meter bay."""
    X, Y = c.X, c.Y
    c.printed_text("INPUT", "label", 10, 49, 146, tracking=1.6, color=LABEL_DIM)
    c.printed_text("OUTPUT", "label", 10, 951, 146, tracking=1.6, color=LABEL_DIM)
    for db in (0, -3, -6, -12, -24, -36, -48, -60):
        yy = meter_y(db)
        txt = str(abs(db))
        for tick_x0, tick_x1, tx, align in ((70, 73, 88, "r"), (927, 930, 912, "l")):
            d = sd_segment(X, Y, tick_x0, yy, tick_x1, yy) - 0.45
            c.over(LABEL_DIM, c.cov(d) * 0.8)
            c.printed_text(txt, "number", 8.5, tx, yy, align=align, color=LABEL_DIM,
                           shadow=0.4, opacity=0.9)
    for tx in (80, 920):
        c.printed_text("dB", "number", 7.5, tx, 725, color=LABEL_DIM, shadow=0.3, opacity=0.7)


def draw_faceplate(rng, c):
    """Main faceplate: dark brushed metal with bevelled edges, a drop shadow and screws."""
    X, Y = c.X, c.Y
    plate = sd_rrect(X, Y, 100, 138, 900, 780, 12)
    c.over(BLACK, blur(c.cov(sd_shift(c, plate, 6)), 9 * c.ss) * 0.85)
    metal = brushed_plate(rng, c, rgb(0x34363A), streak=0.05)
    light = 1.08 - 0.22 * np.clip((Y - 138) / 642, 0, 1)   # lit from above
    light += 0.05 * np.exp(-((X - 500) / 380) ** 2) * np.exp(-((Y - 170) / 160) ** 2)
    metal = metal * light[..., None]
    c.over(metal, c.cov(plate))
    plate_bevel(c, plate, 2.2, light=0.35, shade=0.55)
    c.over(BLACK, c.cov(np.abs(plate) - 0.5) * 0.8)
    for sx, sy in ((116, 154), (884, 154), (116, 764), (884, 764)):
        draw_screw(c, sx, sy, slot_angle=0.35 + 0.9 * ((sx + sy) % 3))


def large_knob_seat(c, cx, cy):
    """Counterbore and tick scale around a large knob."""
    knob_well(c, cx, cy, 52)
    draw_scale(c, cx, cy, 56.5, 62.5, 11, 1, 1.7, LABEL, 0.85)


def draw_main_knob_row(c):
    """Seats, names and end values of the four large knobs along the top of the faceplate."""
    for name, (cx, cy), (lo, hi) in KNOBS_LARGE:
        large_knob_seat(c, cx, cy)
        c.printed_text(name, "label", 13, cx, 170, tracking=2.2)
        c.printed_text(lo, "number", 9.5, cx - 49, cy + 52, align="r", color=LABEL_DIM)
        c.printed_text(hi, "number", 9.5, cx + 49, cy + 52, align="l", color=LABEL_DIM)


def draw_row_divider(c):
    """Engraved line between the main knob row and the two pedals."""
    groove_h(c, 126, 874, 348)


def draw_pedal_title(c, title, mx):
    """Pedal name in the accent colour, flanked by two engraved lines."""
    tw = c.text_width(title, "label", 13, tracking=3.0)
    c.printed_text(title, "label", 13, mx, 372, tracking=3.0, color=ACCENT, shadow=0.7)
    for x0, x1 in ((mx - 118, mx - tw / 2 - 12), (mx + tw / 2 + 12, mx + 118)):
        groove_h(c, x0, x1, 372)


def draw_mix_knob_scale(c, mx, my):
    """Seat, caption and DRY/WET end values of a pedal's mix knob."""
    large_knob_seat(c, mx, my)
    c.printed_text("MIX", "label", 11, mx, 398, tracking=2.0)
    c.printed_text("DRY", "number", 9.5, mx - 55, my + 34, align="r", color=LABEL_DIM)
    c.printed_text("WET", "number", 9.5, mx + 55, my + 34, align="l", color=LABEL_DIM)


def draw_lamp_socket(c, lx, ly):
    """ACTIVE caption and the soft shadow of the lamp's socket plate."""
    X, Y = c.X, c.Y
    c.printed_text("ACTIVE", "label", 9, lx, 430, tracking=1.6, color=LABEL_DIM)
    sock = sd_circle(X, Y, lx, ly, 25.5)
    c.over(BLACK, local_blur(c.cov(sock), 1.5 * c.ss) * 0.45)


def draw_name_window(c, x0, y0, x1, y1):
    """Profile name window: dark glass set into the plate."""
    X, Y = c.X, c.Y
    wsd = sd_rrect(X, Y, x0, y0, x1, y1, 7)
    c.over(WHITE, c.cov(np.abs(sd_shift(c, wsd, 1.2)) - 0.6) * 0.10)
    glass = np.stack([np.full_like(X, 0.035), np.full_like(X, 0.040), np.full_like(X, 0.052)], -1)
    c.over(glass, c.cov(wsd))
    inner_shadow(c, wsd, depth=3, strength=0.95, dy=2.5)
    sheen = np.clip(1.0 - (Y - y0) / ((y1 - y0) * 0.45), 0, 1) ** 2
    c.over(ACCENT, c.cov(wsd + 2) * sheen * 0.05)
    c.over(BLACK, c.cov(np.abs(wsd) - 0.6) * 0.9)


def draw_switch_seat(c, sx, sy):
    """Shallow ring on the plate under the foot switch, and the BYPASS caption."""
    X, Y = c.X, c.Y
    sw = sd_circle(X, Y, sx, sy - 4, 33)
    c.over(BLACK, local_blur(c.cov(sw), 3 * c.ss) * 0.35)
    c.printed_text("BYPASS", "label", 10, sx, 730, tracking=2.0)


def draw_pedal_section(c, title, mix, lamp, switch, window):
    """Everything the background carries for one pedal, from its title down to BYPASS."""
    mx, my = mix
    draw_pedal_title(c, title, mx)
    draw_mix_knob_scale(c, mx, my)
    draw_lamp_socket(c, *lamp)
    draw_name_window(c, *window)
    draw_switch_seat(c, *switch)


def draw_series_arrow(c):
    """Signal flow between the lamps: pedal A feeds pedal B."""
    X, Y = c.X, c.Y
    ay = 467
    d = sd_segment(X, Y, 420, ay, 570, ay) - 0.6
    c.over(BLACK, c.cov(np.roll(d, c.ss, axis=0)) * 0.5)
    c.over(LABEL_DIM, c.cov(d) * 0.75)
    for (bx, by) in ((562, ay - 5), (562, ay + 5)):
        d = sd_segment(X, Y, bx, by, 570.5, ay) - 0.6
        c.over(LABEL_DIM, c.cov(d) * 0.75)
    c.printed_text("SERIES", "label", 8, 495, ay - 11, tracking=2.2, color=LABEL_DIM, opacity=0.85)


def draw_pedal_divider(c):
    """Engraved line between the two pedals, broken by the centre medallion."""
    groove_v(c, 500, 500, 610)
    groove_v(c, 500, 706, 762)


def draw_medallion(c):
    """Centre medallion with a glowing waveform."""
    X, Y = c.X, c.Y
    mcx, mcy = 500, 658
    md = sd_circle(X, Y, mcx, mcy, 34)
    c.over(BLACK, local_blur(c.cov(sd_shift(c, md, 3)), 3 * c.ss) * 0.6)
    th = clock_angle(X, Y, mcx, mcy)
    medal = np.clip(0.16 + 0.06 * np.cos(2 * (th + 0.6)) + 0.04 * np.cos(th), 0, 1)
    c.over(np.stack([medal * 0.95, medal, medal * 1.08], -1), c.cov(md))
    c.over(WHITE, c.cov(np.abs(md + 1.2) - 0.6) * np.clip(0.25 * np.cos(th), 0, 1))
    c.over(BLACK, c.cov(np.abs(md + 1.2) - 0.6) * np.clip(-0.4 * np.cos(th), 0, 1))
    c.over(BLACK, c.cov(np.abs(md) - 0.6) * 0.7)
    pts = []
    for i in range(121):
        t = i / 120.0
        xx = mcx - 22 + 44 * t
        env = math.sin(math.pi * t) ** 1.5
        yy = mcy - 13 * env * math.sin(2 * math.pi * 2.5 * t) * (1 - 0.35 * t)
        pts.append((xx, yy))
    wave = np.full(c.shape, 1e9, F32)
    for (xa, ya), (xb, yb) in zip(pts[:-1], pts[1:]):
        wave = np.minimum(wave, sd_segment(X, Y, xa, ya, xb, yb))
    glow = local_blur(c.cov(wave - 1.2), 2.5 * c.ss)
    c.add_light(ACCENT * 0.5, glow * 0.35 * c.cov(md))
    c.over(ACCENT, c.cov(wave - 0.9) * c.cov(md))


def draw_wordmark(c):
    """Chrome word mark top left, with the tagline and an accent rule under it."""
    X, Y = c.X, c.Y
    word = "HOLLOWMERE"
    size = 34
    track = 5.0
    while c.text_width(word, "serif", size, track) > 218 and size > 20:
        size -= 1
    wm = c.text_mask(word, "serif", size, 104, 76, align="l", tracking=track)
    c.over(BLACK, local_blur(np.roll(wm, 2 * c.ss, axis=0), 1.4 * c.ss) * 0.8)
    chrome = 0.62 + 0.33 * np.clip(1.0 - (Y - 62) / 30.0, 0, 1) - 0.12 * np.clip((Y - 78) / 10.0, 0, 1)
    chrome_col = np.stack([chrome * 0.96, chrome * 0.97, chrome], -1)
    c.over(chrome_col, wm)
    c.printed_text("DUAL NEURAL AMPLIFIER", "book", 9, 105, 104, align="l", tracking=3.1,
                   color=LABEL_DIM)
    d = sd_segment(X, Y, 105, 92, 322, 92) - 0.4
    c.over(ACCENT, c.cov(d) * 0.55)


def draw_tone_plate(rng, c):
    """Raised brushed plate in the header that carries the three small knobs."""
    X, Y = c.X, c.Y
    tp = sd_rrect(X, Y, 332, 30, 662, 128, 10)
    c.over(BLACK, blur(c.cov(sd_shift(c, tp, 4)), 6 * c.ss) * 0.8)
    tmetal = brushed_plate(rng, c, rgb(0x36383C), streak=0.05)
    tmetal = tmetal * (1.06 - 0.18 * np.clip((Y - 30) / 98, 0, 1))[..., None]
    c.over(tmetal, c.cov(tp))
    plate_bevel(c, tp, 2.0, light=0.35, shade=0.5)
    c.over(BLACK, c.cov(np.abs(tp) - 0.5) * 0.8)
    for sx, sy in ((345, 79), (649, 79)):
        draw_screw(c, sx, sy, r=4.5, slot_angle=1.1)


def draw_small_knob_scales(c):
    """Tick scales, names and end values of the small knobs on the tone plate."""
    for name, (cx, cy), (lo, hi) in SMALL_KNOBS:
        draw_scale(c, cx, cy, 28.0, 31.5, 11, 0, 1.3, LABEL, 0.8)
        c.printed_text(name, "label", 11, cx, 50, tracking=2.0)
        c.printed_text(lo, "number", 7.5, cx - 24, cy + 26, align="r", color=LABEL_DIM,
                       shadow=0.4)
        c.printed_text(hi, "number", 7.5, cx + 24, cy + 26, align="l", color=LABEL_DIM,
                       shadow=0.4)


def draw_grille_badge(c):
    """Perforated grille top right with the TWIN STAGE badge on it."""
    X, Y = c.X, c.Y
    gx0, gy0, gx1, gy1 = 690, 44, 896, 112
    gp = sd_rrect(X, Y, gx0, gy0, gx1, gy1, 8)
    c.over(BLACK, blur(c.cov(sd_shift(c, gp, 3)), 4 * c.ss) * 0.7)
    c.over(rgb(0x202124), c.cov(gp))
    row = np.floor((Y - gy0) / 6.0)
    hx = np.mod(X - gx0 + 3.5 * np.mod(row, 2), 7.0) - 3.5    # odd rows offset by half a pitch
    hy = np.mod(Y - gy0, 6.0) - 3.0
    holes = c.cov(np.hypot(hx, hy) - 1.55) * c.cov(gp + 5)
    c.over(rgb(0x050506), holes)
    c.over(WHITE, c.cov(np.hypot(hx, hy - 0.9) - 1.55) * (1 - c.cov(np.hypot(hx, hy) - 1.55))
           * c.cov(gp + 5) * 0.07)
    c.over(BLACK, c.cov(np.abs(gp) - 0.5) * 0.8)
    c.over(WHITE, c.cov(np.abs(gp + 1.3) - 0.5) * 0.08 * (Y < 70))
    badge = sd_rrect(X, Y, gx0 + 40, 66, gx1 - 40, 90, 4)
    c.over(rgb(0x2A2C30), c.cov(badge))
    c.over(BLACK, c.cov(np.abs(badge) - 0.5) * 0.8)
    c.printed_text("TWIN STAGE", "label", 10, (gx0 + gx1) / 2, 78, tracking=2.6, color=LABEL)


def draw_background(rng):
    # The order is part of the picture: layers are composited in this order, and the
    # vinyl, the faceplate and the tone plate draw from rng in this order.
    c = Canvas(1000, 800, ss=2)
    draw_vinyl(rng, c)
    draw_meter_bays(c)
    draw_meter_scales(c)
    draw_faceplate(rng, c)
    draw_main_knob_row(c)
    draw_row_divider(c)
    for title, mix, lamp, switch, window in zip(PEDAL_TITLES, MIX_KNOBS, LAMPS, SWITCHES,
                                                NAME_WINDOWS):
        draw_pedal_section(c, title, mix, lamp, switch, window)
    draw_series_arrow(c)
    draw_pedal_divider(c)
    draw_medallion(c)
    draw_wordmark(c)
    draw_tone_plate(rng, c)
    draw_small_knob_scales(c)
    draw_grille_badge(c)
    return c.result("RGB")


# ---------------------------------------------------------------------------
# Knob film strip: 101 frames of 128 x 128

def knob_frame_layers(rng):
    c = Canvas(128, 128, ss=4)
    X, Y = c.X, c.Y
    cx, cy = 64.0, 64.0
    R = np.hypot(X - cx, Y - cy)
    th = clock_angle(X, Y, cx, cy)
    # Concentric machining rings for the cap (radius-only, so rotation invariant).
    rings = np.interp(R * 4.0, np.arange(0, 600), rng.standard_normal(600).astype(F32))
    rings = blur(rings, 0.6 * c.ss)
    return c, R, th, rings


def draw_knob_strip(rng):
    frames = 101
    base, R, th, rings = knob_frame_layers(rng)
    X, Y = base.X, base.Y
    cx, cy = 64.0, 64.0
    r_ring, r_skirt, r_cap = 53.0, 44.5, 33.5
    out = Image.new("RGBA", (128, 128 * frames))

    # Static parts rendered once: shadow, ring groove, skirt body, cap.
    stat = Canvas(128, 128, ss=4)
    shadow = blur(stat.cov(sd_circle(X, Y, cx, cy + 4.0, r_skirt)), 4.5 * stat.ss)
    stat.over(BLACK, shadow * 0.8)
    stat.over(BLACK, blur(stat.cov(sd_circle(X, Y, cx, cy + 1.0, r_skirt + 0.5)), 1.2 * stat.ss) * 0.5)
    groove = sd_arc(X, Y, cx, cy, r_ring, A0, A1) - 2.6
    stat.over(rgb(0x060608), stat.cov(groove) * 0.95)
    stat.over(WHITE, stat.cov(np.abs(groove - 0.4) - 0.4) * 0.05 * (Y > cy))
    unlit = sd_arc(X, Y, cx, cy, r_ring, A0, A1) - 1.3
    stat.over(ACCENT * 0.16 + 0.015, stat.cov(unlit))
    static_rgb, static_a = stat.rgb.copy(), stat.a.copy()

    cap_d = sd_circle(X, Y, cx, cy, r_cap)
    skirt_d = sd_circle(X, Y, cx, cy, r_skirt)
    Rn = R / r_cap
    spun = (0.50 + 0.20 * np.cos(2 * (th + 0.55)) + 0.06 * np.cos(4 * (th + 0.2))
            + 0.035 * rings - 0.10 * Rn + 0.08 * np.cos(th))
    spun = np.clip(spun, 0, 1)
    cap_col = np.stack([spun * 0.93, spun * 0.95, spun * 1.0], -1)
    face = np.clip(0.16 + 0.06 * np.cos(th), 0, 1)

    for f in range(frames):
        pos = f / (frames - 1)
        ang = A0 + (A1 - A0) * pos
        c = Canvas(128, 128, ss=4)
        c.rgb, c.a = static_rgb.copy(), static_a.copy()

        # Lit value arc with glow.
        if pos > 0:
            lit = sd_arc(X, Y, cx, cy, r_ring, A0, ang) - 1.5
            m = c.cov(lit)
            c.add_light(ACCENT_DEEP, blur(m, 2.2 * c.ss) * 0.55)
            c.over(ACCENT, m)
            c.add_light(WHITE, c.cov(lit + 0.7) * 0.35)

        # Skirt: knurled grip that turns with the knob, lit from above.
        rel = th - ang
        ridges = np.cos(48 * rel)
        grip = (R > r_cap + 4.0)
        edge_light = 0.30 + 0.16 * np.cos(th)
        skirt_tone = np.where(grip, edge_light * (0.78 + 0.22 * ridges), face)
        skirt_tone = skirt_tone + 0.10 * smoothstep(r_skirt - 2.2, r_skirt - 0.5, R) * np.cos(th)
        skirt_tone = np.clip(skirt_tone, 0, 1)
        c.over(np.stack([skirt_tone * 0.95, skirt_tone * 0.97, skirt_tone * 1.02], -1), c.cov(skirt_d))
        c.over(BLACK, c.cov(np.abs(skirt_d) - 0.5) * 0.6)
        # Step between skirt and cap.
        c.over(BLACK, blur(c.cov(sd_circle(X, Y, cx, cy + 1.5, r_cap + 0.8)), 1.5 * c.ss) * 0.6)

        # Spun-metal cap with a bevelled rim.
        c.over(cap_col, c.cov(cap_d))
        rim = c.cov(np.abs(cap_d + 1.0) - 1.0)
        c.over(WHITE, rim * np.clip(0.45 * np.cos(th), 0, 1))
        c.over(BLACK, rim * np.clip(-0.45 * np.cos(th), 0, 1))

        # Pointer: dark groove with a white inlay, from the cap centre to the skirt.
        p0 = polar(cx, cy, 11.0, ang)
        p1 = polar(cx, cy, r_skirt - 2.0, ang)
        seg = sd_segment(X, Y, p0[0], p0[1], p1[0], p1[1])
        c.over(BLACK, c.cov(seg - 2.6) * 0.55)
        c.over(rgb(0xF4F7FF), c.cov(seg - 1.45))
        c.add_light(ACCENT * 0.4, blur(c.cov(seg - 1.4), 1.5 * c.ss) * 0.25 * (R > r_cap))

        out.paste(c.result(), (0, 128 * f))
    return out


# ---------------------------------------------------------------------------
# Foot switch: 2 frames of 66 x 71 (released, latched down)

def draw_footswitch_frame(pressed):
    c = Canvas(66, 71, ss=4)
    X, Y = c.X, c.Y
    cx, cy = 33.0, 33.0
    th = clock_angle(X, Y, cx, cy)

    # Cast shadow and washer.
    c.over(BLACK, blur(c.cov(sd_circle(X, Y, cx, cy + 4.5, 29.5)), 3.2 * c.ss) * 0.8)
    washer = sd_circle(X, Y, cx, cy, 30.5)
    wt = np.clip(0.30 + 0.14 * np.cos(th) + 0.05 * np.cos(2 * (th + 0.5)), 0, 1)
    c.over(np.stack([wt, wt * 1.01, wt * 1.05], -1), c.cov(washer))
    c.over(BLACK, c.cov(np.abs(washer) - 0.45) * 0.7)

    # Hex nut with flat facets.
    hexd = sd_hexagon(X, Y, cx, cy, 25.0)
    c.over(BLACK, blur(c.cov(sd_hexagon(X, Y, cx, cy + 1.5, 25.2)), 1.2 * c.ss) * 0.6)
    facet = np.floor((th + math.pi / 6.0) / (math.pi / 3.0))
    facet_ang = facet * (math.pi / 3.0)
    bevel = smoothstep(-5.0, -0.5, hexd)                  # outer chamfer of the nut
    top_face = 0.42 + 0.10 * np.cos(2 * (th + 0.4))
    chamfer = 0.30 + 0.40 * np.cos(facet_ang)             # facets facing up are bright
    tone = np.clip(top_face * (1 - bevel) + chamfer * bevel, 0, 1)
    c.over(np.stack([tone * 0.95, tone * 0.97, tone], -1), c.cov(hexd))
    c.over(BLACK, c.cov(np.abs(hexd) - 0.4) * 0.6)

    # Threaded collar.
    coll = sd_circle(X, Y, cx, cy, 18.5)
    ct = np.clip(0.22 + 0.18 * np.cos(th) + 0.06 * np.cos(40 * th), 0, 1)
    c.over(np.stack([ct, ct, ct * 1.04], -1), c.cov(coll))
    c.over(BLACK, c.cov(np.abs(coll) - 0.5) * 0.7)
    c.over(rgb(0x050505), c.cov(sd_circle(X, Y, cx, cy, 15.5)))

    # Plunger dome: chrome with an environment band and a bright glint.
    dy = 1.6 if pressed else 0.0
    rd = 12.6 if pressed else 14.2
    dd = sd_circle(X, Y, cx, cy + dy, rd)
    c.over(BLACK, blur(c.cov(sd_circle(X, Y, cx, cy + dy + (1.0 if pressed else 2.6), rd)),
                       (1.0 if pressed else 1.8) * c.ss) * 0.8)
    u = (X - cx) / rd
    v = (Y - cy - dy) / rd
    rr = np.clip(u * u + v * v, 0, 1)
    nz = np.sqrt(1 - rr)
    env = 0.5 - 0.45 * v * nz + 0.25 * np.tanh(6 * (v + 0.15)) * (1 - nz) - 0.15 * rr
    env = env + 0.35 * np.exp(-((u + 0.35) ** 2 + (v + 0.45) ** 2) / 0.03)
    env = env * (0.66 if pressed else 1.0)
    env = np.clip(env, 0, 1)
    c.over(np.stack([env * 0.96, env * 0.98, env], -1), c.cov(dd))
    c.over(BLACK, c.cov(np.abs(dd) - 0.5) * 0.5)
    return c.result()


def draw_footswitch():
    out = Image.new("RGBA", (132, 71))
    out.paste(draw_footswitch_frame(False), (0, 0))
    out.paste(draw_footswitch_frame(True), (66, 0))
    return out


# ---------------------------------------------------------------------------
# Lamp: 2 frames of 83 x 85. The editor stretches each frame to 96.9 x 93.1,
# so the lamp is drawn in that screen geometry and squeezed afterwards,
# which keeps it round on screen.

def draw_lamp_frame(lit):
    SW, SH = 97, 93
    c = Canvas(SW, SH, ss=4)
    X, Y = c.X, c.Y
    cx, cy = 48.45, 46.55
    th = clock_angle(X, Y, cx, cy)
    R = np.hypot(X - cx, Y - cy)
    r_bezel, r_jewel = 22.0, 15.0

    if lit:
        halo = np.exp(-np.maximum(R - r_jewel, 0) ** 2 / (2 * 11.0 ** 2)) * (R > r_bezel - 1)
        c.add_light(ACCENT_DEEP * 0.9, halo * 0.5)
    c.over(BLACK, blur(c.cov(sd_circle(X, Y, cx, cy + 3.0, r_bezel)), 2.5 * c.ss) * 0.75)

    bez = sd_circle(X, Y, cx, cy, r_bezel)
    knurl = np.cos(56 * th)
    bt = 0.40 + 0.22 * np.cos(th) + 0.07 * knurl * smoothstep(r_bezel - 3.5, r_bezel - 1.0, R)
    bt += 0.12 * np.cos(2 * (th + 0.5)) * (R < r_bezel - 3.5)
    bt = np.clip(bt, 0, 1)
    c.over(np.stack([bt * 0.95, bt * 0.97, bt], -1), c.cov(bez))
    c.over(BLACK, c.cov(np.abs(bez) - 0.5) * 0.6)
    inner = sd_circle(X, Y, cx, cy, r_jewel + 1.6)
    c.over(rgb(0x080808), c.cov(inner))

    jd = sd_circle(X, Y, cx, cy, r_jewel)
    u = (X - cx) / r_jewel
    v = (Y - cy) / r_jewel
    rr = np.clip(u * u + v * v, 0, 1)
    # Faceted jewel: twelve shallow wedge facets in two rings.
    seg = np.mod(th * 12 / (2 * math.pi), 1.0)
    ring2 = (rr > 0.4).astype(F32)
    facet = 0.5 + 0.5 * np.cos(2 * math.pi * (seg + 0.5 * ring2))
    if lit:
        core = np.exp(-rr / 0.22)[..., None]
        k = (1.0 - rr)[..., None]
        body = ACCENT_DEEP.reshape(1, 1, 3) * (1 - k) + ACCENT.reshape(1, 1, 3) * k
        body = body * (0.92 + 0.08 * facet[..., None])
        col = np.clip(body + (WHITE - body) * core * 0.85, 0, 1)
    else:
        t = 0.06 + 0.035 * facet + 0.05 * (1 - rr)
        col = np.stack([t * 0.7, t * 0.85, t * 1.25], -1)
    c.over(col, c.cov(jd))
    glint = np.exp(-((u + 0.35) ** 2 + (v + 0.45) ** 2) / 0.02)
    c.over(WHITE, glint * c.cov(jd) * (0.75 if lit else 0.55))
    c.over(BLACK, c.cov(np.abs(jd) - 0.5) * 0.5)

    img = c.result()
    # Squeeze into the 83 x 85 frame (premultiplied resampling keeps edges clean).
    return img.resize((83, 85), Image.LANCZOS)


def draw_lamp():
    out = Image.new("RGBA", (166, 85))
    # Frame 0 shows the pedal running (bypass off): the lamp is lit.
    out.paste(draw_lamp_frame(True), (0, 0))
    out.paste(draw_lamp_frame(False), (83, 0))
    return out


# ---------------------------------------------------------------------------
# Arrow buttons (normal, hover, clicked) and info buttons

def draw_arrow(width, direction, state):
    h = 29
    c = Canvas(width, h, ss=4)
    X, Y = c.X, c.Y
    cx, cy = width / 2.0, h / 2.0
    pw, ph = 50.0, 23.0
    x0, x1 = cx - pw / 2, cx + pw / 2
    y0, y1 = cy - ph / 2, cy + ph / 2
    pressed = state == "clicked"
    shift = 0.6 if pressed else 0.0
    cap = sd_rrect(X, Y, x0, y0, x1, y1, ph / 2)
    c.over(BLACK, blur(c.cov(sd_shift(c, cap, 0.6 if pressed else 1.6)), 1.2 * c.ss) * 0.7)
    t = np.clip((Y - y0) / ph, 0, 1)
    if pressed:
        body = 0.10 + 0.06 * t
    elif state == "hover":
        body = 0.30 - 0.14 * t
    else:
        body = 0.25 - 0.13 * t
    c.over(np.stack([body * 0.97, body, body * 1.06], -1), c.cov(cap))
    rim = c.cov(np.abs(cap + 0.7) - 0.5)
    top = np.clip((cy - Y) / (ph / 2), 0, 1)
    bottom = np.clip((Y - cy) / (ph / 2), 0, 1)
    if pressed:
        c.over(BLACK, rim * top * 0.6)
        c.over(WHITE, rim * bottom * 0.08)
    else:
        c.over(WHITE, rim * top * 0.22)
        c.over(BLACK, rim * bottom * 0.4)
    c.over(BLACK, c.cov(np.abs(cap) - 0.45) * 0.85)

    s = 1 if direction == "right" else -1
    tip = (cx + s * 4.5, cy + shift)
    a = (cx - s * 3.0, cy - 6.5 + shift)
    b = (cx - s * 3.0, cy + 6.5 + shift)
    chev = np.minimum(sd_segment(X, Y, a[0], a[1], tip[0], tip[1]),
                      sd_segment(X, Y, b[0], b[1], tip[0], tip[1])) - 1.35
    if state == "normal":
        c.over(BLACK, c.cov(sd_shift(c, chev, 0.8)) * 0.6)
        c.over(rgb(0xC9C6C0), c.cov(chev))
    else:
        glow = blur(c.cov(chev), 2.0 * c.ss)
        c.add_light(ACCENT_DEEP, glow * (0.55 if pressed else 0.45) * c.cov(cap))
        c.over(ACCENT, c.cov(chev))
        if pressed:
            c.add_light(WHITE, c.cov(chev + 0.6) * 0.3)
    return c.result()


def draw_info(pressed):
    c = Canvas(23, 23, ss=8)
    X, Y = c.X, c.Y
    cx, cy = 11.5, 11.5
    d = sd_circle(X, Y, cx, cy, 10.0)
    c.over(BLACK, blur(c.cov(sd_circle(X, Y, cx, cy + 0.8, 10.2)), 0.7 * c.ss) * 0.7)
    t = np.clip((Y - 1.5) / 20, 0, 1)
    body = (0.09 + 0.04 * t) if pressed else (0.24 - 0.12 * t)
    c.over(np.stack([body * 0.97, body, body * 1.06], -1), c.cov(d))
    ring = c.cov(np.abs(d + 0.9) - 0.55)
    ink = ACCENT if pressed else rgb(0xC9C6C0)
    c.over(ink, ring * 0.9)
    c.over(BLACK, c.cov(np.abs(d) - 0.35) * 0.8)
    dot = sd_circle(X, Y, cx, cy - 4.6, 1.35)
    stem = sd_segment(X, Y, cx, cy - 1.2, cx, cy + 5.0) - 1.05
    glyph = np.minimum(dot, stem)
    if pressed:
        c.add_light(ACCENT_DEEP, blur(c.cov(glyph), 1.2 * c.ss) * 0.5)
    c.over(ink, c.cov(glyph))
    return c.result()


# ---------------------------------------------------------------------------
# About panel: 635 x 358, stretched by the editor over (176, 282)-(811, 640).
# The editor writes the credits at (30, 35) with 18 px lines, the close mark in
# (595, 10)-(625, 40) and the version in (570, 328)-(605, 338), panel-relative.

def draw_about(rng):
    W, H = 635, 358
    c = Canvas(W, H, ss=2)
    X, Y = c.X, c.Y
    panel = sd_rrect(X, Y, 0.5, 0.5, W - 0.5, H - 0.5, 14)
    t = np.clip(Y / H, 0, 1)
    base = brushed_plate(rng, c, rgb(0x1F2125), streak=0.035)
    base = base * (1.10 - 0.30 * t)[..., None]
    c.over(base, c.cov(panel) * 0.97)
    # Soft light falling from the top edge.
    c.over(WHITE, c.cov(panel) * np.exp(-((X - W * 0.4) / 300) ** 2) * np.exp(-(Y / 90) ** 2) * 0.05)
    # Large faint emblem on the right: the waveform of the centre medallion.
    ecx, ecy = 470, 170
    ring = sd_circle(X, Y, ecx, ecy, 118)
    c.over(ACCENT, c.cov(np.abs(ring) - 1.0) * 0.10)
    c.over(ACCENT, c.cov(np.abs(sd_circle(X, Y, ecx, ecy, 104)) - 0.6) * 0.06)
    wave = np.full(c.shape, 1e9, F32)
    pts = []
    for i in range(241):
        tt = i / 240.0
        env = math.sin(math.pi * tt) ** 1.5
        pts.append((ecx - 80 + 160 * tt, ecy - 52 * env * math.sin(2 * math.pi * 2.5 * tt) * (1 - 0.35 * tt)))
    for (xa, ya), (xb, yb) in zip(pts[:-1], pts[1:]):
        wave = np.minimum(wave, sd_segment(X, Y, xa, ya, xb, yb))
    c.add_light(ACCENT_DEEP, blur(c.cov(wave - 2.0), 6 * c.ss) * 0.12)
    c.over(ACCENT, c.cov(wave - 1.6) * 0.16)
    # Accent rule beside the credits.
    c.over(ACCENT, c.cov(sd_rrect(X, Y, 16, 36, 18.5, 178, 1.2)) * 0.75)
    # Close button ring around the editor's "X".
    cb = sd_circle(X, Y, 610, 25, 14)
    c.over(BLACK, c.cov(cb) * 0.35)
    c.over(rgb(0x5E646C), c.cov(np.abs(cb) - 0.6))
    # Footer.
    d = sd_segment(X, Y, 30, 306, 605, 306) - 0.5
    c.over(BLACK, c.cov(d) * 0.7)
    c.over(WHITE, c.cov(sd_segment(X, Y, 30, 307.2, 605, 307.2) - 0.45) * 0.08)
    c.printed_text("NEURAL AMPLIFIER PROFILES  ·  FREE SOFTWARE, GNU GPL 3.0 OR LATER", "book", 9,
                   30, 333, align="l", tracking=1.4, color=LABEL_DIM)
    c.printed_text("VERSION", "label", 9, 562, 333, align="r", tracking=1.8, color=LABEL_DIM)
    # Frame: dark outline and a bright hairline along the top.
    c.over(BLACK, c.cov(np.abs(panel) - 0.7) * 0.9)
    hl = c.cov(np.abs(panel + 1.6) - 0.5) * np.clip(1.0 - Y / 40.0, 0, 1)
    c.over(WHITE, hl * 0.16)
    return c.result()


# ---------------------------------------------------------------------------

def main(argv=None):
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(repo, "resources", "images"),
                    help="output folder (default: resources/images of this repository)")
    ap.add_argument("--only", nargs="*", help="write only these file names")
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)

    jobs = [
        ("background_new.png", lambda: draw_background(np.random.RandomState(1492))),
        ("orangeknob101.png", lambda: draw_knob_strip(np.random.RandomState(101))),
        ("pedal_toggle.png", draw_footswitch),
        ("light.png", draw_lamp),
        ("lefty.png", lambda: draw_arrow(67, "left", "normal")),
        ("lefty_hover.png", lambda: draw_arrow(68, "left", "hover")),
        ("lefty_clicked.png", lambda: draw_arrow(67, "left", "clicked")),
        ("righty.png", lambda: draw_arrow(68, "right", "normal")),
        ("righty_hover.png", lambda: draw_arrow(68, "right", "hover")),
        ("righty_clicked.png", lambda: draw_arrow(68, "right", "clicked")),
        ("info.png", lambda: draw_info(False)),
        ("info_clicked.png", lambda: draw_info(True)),
        ("about.png", lambda: draw_about(np.random.RandomState(635))),
    ]
    for name, make in jobs:
        if args.only and name not in args.only:
            continue
        img = make()
        path = os.path.join(args.out, name)
        img.save(path, format="PNG", optimize=True)
        print(f"{path}: {img.size[0]}x{img.size[1]} {img.mode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
