#!/usr/bin/python3
"""Checks the editor skin images against the sizes and frame layouts the editor expects.

For each of the thirteen PNG files: PNG signature, pixel size, mode (RGBA where the
image has transparent parts; the background is opaque RGB), transparent corners on
every frame of the images whose frames sit over neighbouring controls, and frames of
a strip that actually differ from one another.

    /usr/bin/python3 tools/artwork/check_artwork.py [--images DIR] [--regenerate]

--regenerate also runs make_artwork.py into a temporary folder and fails when the
committed images differ from what the generator draws now (needs the font packages).
Exit status 0 when everything holds, 1 otherwise.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from PIL import Image

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# file name, (width, height), mode, frames, frame layout, transparent corners required
IMAGES = [
    ("about.png", (635, 358), "RGBA", 1, None, True),
    ("background_new.png", (1000, 800), "RGB", 1, None, False),
    ("info.png", (23, 23), "RGBA", 1, None, True),
    ("info_clicked.png", (23, 23), "RGBA", 1, None, True),
    ("lefty.png", (67, 29), "RGBA", 1, None, True),
    ("lefty_clicked.png", (67, 29), "RGBA", 1, None, True),
    ("lefty_hover.png", (68, 29), "RGBA", 1, None, True),
    ("light.png", (166, 85), "RGBA", 2, "horizontal", True),
    ("orangeknob101.png", (128, 12928), "RGBA", 101, "vertical", True),
    ("pedal_toggle.png", (132, 71), "RGBA", 2, "horizontal", True),
    ("righty.png", (68, 29), "RGBA", 1, None, True),
    ("righty_clicked.png", (68, 29), "RGBA", 1, None, True),
    ("righty_hover.png", (68, 29), "RGBA", 1, None, True),
]


def frames_of(img, count, layout):
    w, h = img.size
    if count == 1:
        return [img]
    if layout == "vertical":
        fh = h // count
        return [img.crop((0, i * fh, w, (i + 1) * fh)) for i in range(count)]
    fw = w // count
    return [img.crop((i * fw, 0, (i + 1) * fw, h)) for i in range(count)]


def check_image(path, size, mode, count, layout, clear_corners):
    problems = []
    with open(path, "rb") as f:
        if f.read(8) != PNG_SIGNATURE:
            return ["not a PNG file"]
    img = Image.open(path)
    img.load()
    if img.size != size:
        problems.append(f"size {img.size[0]}x{img.size[1]}, expected {size[0]}x{size[1]}")
    if img.mode != mode:
        problems.append(f"mode {img.mode}, expected {mode}")
    if problems:
        return problems

    if mode == "RGBA":
        lo, hi = img.getchannel("A").getextrema()
        if lo != 0:
            problems.append("has no transparent pixel although it is drawn over other controls")
        if hi != 255:
            problems.append("has no fully opaque pixel")

    frames = frames_of(img, count, layout)
    if clear_corners:
        for i, fr in enumerate(frames):
            fw, fh = fr.size
            alpha = fr.getchannel("A")
            corners = [alpha.getpixel(p) for p in ((0, 0), (fw - 1, 0), (0, fh - 1), (fw - 1, fh - 1))]
            if any(a != 0 for a in corners):
                problems.append(f"frame {i}: corner alpha {corners}, expected transparent corners")
    for i in range(1, len(frames)):
        if frames[i - 1].tobytes() == frames[i].tobytes():
            problems.append(f"frames {i - 1} and {i} are identical")
    return problems


def regenerate_and_compare(images_dir):
    here = os.path.dirname(os.path.abspath(__file__))
    problems = {}
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(here, "make_artwork.py"), "--out", tmp],
                       check=True, stdout=subprocess.DEVNULL)
        for name, *_ in IMAGES:
            a = Image.open(os.path.join(images_dir, name)).convert("RGBA")
            b = Image.open(os.path.join(tmp, name)).convert("RGBA")
            if a.size != b.size or a.tobytes() != b.tobytes():
                problems[name] = ["differs from what make_artwork.py draws now (regenerate and commit)"]
    return problems


def main():
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser(description="Check the editor skin images.")
    ap.add_argument("--images", default=os.path.join(repo, "resources", "images"))
    ap.add_argument("--regenerate", action="store_true",
                    help="also compare with a fresh run of make_artwork.py")
    args = ap.parse_args()

    failures = {}
    for name, size, mode, count, layout, clear in IMAGES:
        path = os.path.join(args.images, name)
        if not os.path.isfile(path):
            failures[name] = ["missing"]
            continue
        problems = check_image(path, size, mode, count, layout, clear)
        if problems:
            failures[name] = problems
    if args.regenerate and not failures:
        failures.update(regenerate_and_compare(args.images))

    for name, *_ in IMAGES:
        if name in failures:
            for p in failures[name]:
                print(f"FAIL {name}: {p}")
        else:
            print(f"ok   {name}")
    print(f"artwork: {len(IMAGES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
