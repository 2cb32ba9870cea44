#!/usr/bin/python3
"""Composes the skin images into pictures for a visual check.

Writes into --out (default /tmp/hollowmere-artwork-preview):
  editor.png     the 1000 x 800 canvas with every image at its place in the editor
                 layout (knobs at chosen positions, one pedal bypassed), small knobs,
                 meters and profile names sketched the way the editor paints them;
  about.png      the same with the About panel shown over it;
  knobs.png      a contact sheet of film-strip frames 0, 10, 25, 50, 75, 90, 100;
  buttons.png    every frame of the switch, lamp, arrows and info buttons, enlarged.

    /usr/bin/python3 tools/artwork/preview.py [--images DIR] [--out DIR]
"""

import argparse
import math
import os

from PIL import Image, ImageDraw, ImageFont

ROBOTO = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"
QUATTRO = "/usr/share/fonts/opentype/quattrocento/Quattrocento-Regular.otf"
ACCENT = (0xAA, 0xD0, 0xFF, 255)


def load(images, name):
    return Image.open(os.path.join(images, name)).convert("RGBA")


def frame(strip, n, i):
    w, h = strip.size
    if h > w:
        fh = h // n
        return strip.crop((0, i * fh, w, (i + 1) * fh))
    fw = w // n
    return strip.crop((i * fw, 0, (i + 1) * fw, h))


def place(canvas, img, x, y, w, h, keep=False):
    if keep:
        s = min(w / img.width, h / img.height)
        nw, nh = max(1, round(img.width * s)), max(1, round(img.height * s))
        img = img.resize((nw, nh), Image.LANCZOS)
        x, y = x + (w - nw) / 2, y + (h - nh) / 2
    else:
        img = img.resize((max(1, round(w)), max(1, round(h))), Image.LANCZOS)
    canvas.alpha_composite(img, (int(round(x)), int(round(y))))


def outline_knob(d, x, y, size, pos):
    cx, cy, r = x + size / 2, y + size / 2, 0.43 * size
    d.ellipse((cx - 0.73 * r, cy - 0.73 * r, cx + 0.73 * r, cy + 0.73 * r), fill=(0, 0, 0, 0x94))
    box = (cx - r, cy - r, cx + r, cy + r)
    d.arc(box, 135, 405, fill=(0xA6, 0xA6, 0xA6, 255), width=3)
    if pos > 0:
        d.arc(box, 135, 135 + 270 * pos, fill=ACCENT, width=3)
    rr = 0.64 * r
    d.ellipse((cx - rr, cy - rr, cx + rr, cy + rr), outline=(0xA6, 0xA6, 0xA6, 255), width=1)
    a = math.radians(-135 + 270 * pos)
    d.line((cx + 0.18 * r * math.sin(a), cy - 0.18 * r * math.cos(a),
            cx + 0.65 * r * math.sin(a), cy - 0.65 * r * math.cos(a)), fill=ACCENT, width=2)


def meter(d, x, y, w, h, p):
    d.rounded_rectangle((x - 3, y - 3, x + w + 3, y + h + 3), 3, fill=(0, 0, 0, 0xC7))
    pitch = h / 30
    for k in range(1, 31):
        top = y + h - k * pitch + 0.675
        lit = p + 0.0001 >= k / 30
        t = 55 * (k - 1) // 29
        col = (188 + t, 185 + t, 181 + t, 255) if lit else (40, 40, 40, 255)
        d.rectangle((x, top, x + w, top + pitch - 1.35), fill=col)


def editor(images):
    c = load(images, "background_new.png")
    d = ImageDraw.Draw(c)
    for (x, y), pos in zip([(32, 165), (52, 165), (932, 165), (952, 165)], (0.62, 0.58, 0.7, 0.66)):
        meter(d, x, y, 14, 550, pos)
    f = ImageFont.truetype(ROBOTO, 15)
    for x, txt in ((16, "-8.4dB"), (918, "-4.2dB")):
        d.rounded_rectangle((x + 1, 734, x + 65, 760), 4, fill=(0, 0, 0, 0xAD), outline=(0x70, 0x70, 0x70, 0xB8))
        d.text((x + 33, 747), txt, font=f, fill=(255, 255, 255, 0xF0), anchor="mm")
    for x, pos in ((369, 0.5), (472, 0.7), (568, 0.35)):
        outline_knob(d, x, 67, 56, pos)
    strip = load(images, "orangeknob101.png")
    for (x, y), pos in zip([(166, 186), (344, 186), (534, 186), (708, 186), (198, 411), (672, 411)],
                           (0.5, 0.3, 0.0, 0.5, 0.75, 1.0)):
        place(c, frame(strip, 101, round(100 * pos)), x, y, 128, 128)
    toggle, light = load(images, "pedal_toggle.png"), load(images, "light.png")
    place(c, frame(toggle, 2, 0), 230, 643, 66, 71)
    place(c, frame(toggle, 2, 1), 703, 643, 66, 71)
    place(c, frame(light, 2, 0), 313.05, 420.45, 96.9, 93.1)
    place(c, frame(light, 2, 1), 585.05, 420.45, 96.9, 93.1)
    place(c, load(images, "lefty.png"), 119, 545, 72, 41, keep=True)
    place(c, load(images, "righty_hover.png"), 330, 546, 70, 40, keep=True)
    place(c, load(images, "lefty_clicked.png"), 595, 545, 72, 41, keep=True)
    place(c, load(images, "righty.png"), 810, 546, 70, 40, keep=True)
    place(c, load(images, "info.png"), 144, 150, 32, 32, keep=True)
    d = ImageDraw.Draw(c)
    for (x, y, w, h), name in (((182, 526, 156, 78), "Lumenfold"), ((656, 526, 156, 78), "Oakenshade")):
        size = 50
        while size > 18 and ImageFont.truetype(QUATTRO, size).getlength(name) > 0.95 * w:
            size -= 1
        d.text((x + w / 2, y + h / 2), name, font=ImageFont.truetype(QUATTRO, size), fill=ACCENT, anchor="mm")
        cx, yb = x + w // 2, y + h - 4
        d.line((cx - 6, yb - 5, cx, yb, cx + 6, yb - 5), fill=ACCENT, width=2)
    return c


def about(images, base):
    c = base.copy()
    c.alpha_composite(Image.new("RGBA", c.size, (0, 0, 0, 0xB2)))
    c.alpha_composite(Image.new("RGBA", (635, 358), (0, 0, 0, 0x73)), (176, 282))
    place(c, load(images, "about.png"), 176, 282, 635, 358)
    d = ImageDraw.Draw(c)
    f = ImageFont.truetype(ROBOTO, 18)
    lines = ["HOLLOWMERE", "", "Developed By A. Developer", "Artwork By A. Artist",
             "www.example.org", "www.example.net", "", "Trademarks belong to their owners."]
    for i, line in enumerate(lines):
        col = ACCENT if line.startswith("www.") else (0xFF, 0xF5, 0xEC, 0xB4)
        d.text((206, 317 + 18 * i), line, font=f, fill=col)
    d.text((746, 615), "3.2", font=ImageFont.truetype(ROBOTO, 20), fill=ACCENT, anchor="lm")
    d.text((786, 307), "X", font=ImageFont.truetype(ROBOTO, 22), fill=ACCENT, anchor="mm")
    return c


def knob_sheet(images):
    strip = load(images, "orangeknob101.png")
    picks = (0, 10, 25, 50, 75, 90, 100)
    sheet = Image.new("RGBA", (len(picks) * 136 + 8, 160), (52, 54, 58, 255))
    d = ImageDraw.Draw(sheet)
    f = ImageFont.truetype(ROBOTO, 12)
    for i, n in enumerate(picks):
        sheet.alpha_composite(frame(strip, 101, n), (8 + i * 136, 8))
        d.text((8 + i * 136 + 64, 146), f"frame {n}", font=f, fill=(230, 230, 230, 255), anchor="mm")
    return sheet


def button_sheet(images):
    items = []
    for name, n in (("pedal_toggle.png", 2), ("light.png", 2)):
        strip = load(images, name)
        items += [frame(strip, n, i) for i in range(n)]
    for name in ("lefty.png", "lefty_hover.png", "lefty_clicked.png", "righty.png",
                 "righty_hover.png", "righty_clicked.png", "info.png", "info_clicked.png"):
        items.append(load(images, name))
    scale = 3
    w = sum(im.width * scale + 10 for im in items) + 10
    h = max(im.height for im in items) * scale + 20
    sheet = Image.new("RGBA", (w, h), (52, 54, 58, 255))
    x = 10
    for im in items:
        big = im.resize((im.width * scale, im.height * scale), Image.LANCZOS)
        sheet.alpha_composite(big, (x, 10))
        x += big.width + 10
    return sheet


def main():
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser()
    ap.add_argument("--images", default=os.path.join(repo, "resources", "images"))
    ap.add_argument("--out", default="/tmp/hollowmere-artwork-preview")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    ed = editor(a.images)
    ed.save(os.path.join(a.out, "editor.png"))
    about(a.images, ed).save(os.path.join(a.out, "about.png"))
    knob_sheet(a.images).save(os.path.join(a.out, "knobs.png"))
    button_sheet(a.images).save(os.path.join(a.out, "buttons.png"))
    print(f"preview written to {a.out}")


if __name__ == "__main__":
    main()
