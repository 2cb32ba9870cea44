#!/usr/bin/python3
"""Writes stand-in files for the 36 embedded resources into one folder, for
building and testing before the real assets exist:

    /usr/bin/python3 tools/resource_standins/make_standins.py <folder>
    cmake ... -DHOLLOWMERE_RESOURCE_DIR=<folder>

Images are PNGs of the sizes the editor expects (the background is noise, so it
is large like the real one), the fonts are copies of installed fonts of three
different families, and the profiles are tiny "Linear" model documents. Never
ship a build made from these.
"""
import json
import os
import random
import shutil
import sys

from PIL import Image

IMAGES = {
    "about.png": (635, 358), "background_new.png": (1000, 800), "info.png": (23, 23),
    "info_clicked.png": (23, 23), "lefty.png": (67, 29), "lefty_clicked.png": (67, 29),
    "lefty_hover.png": (68, 29), "light.png": (166, 85), "orangeknob101.png": (128, 12928),
    "pedal_toggle.png": (132, 71), "righty.png": (68, 29), "righty_clicked.png": (68, 29),
    "righty_hover.png": (68, 29),
}
FONTS = {
    "Roboto-Regular.ttf": "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
    "Michroma-Regular.ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "1492_Quadrata_lim.TTF": "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
}
PROFILES = ("Lumenfold Quietmoss Saltmarsh Emberline Thistle Pinecrest Hazelbrook Ironbell Kettleburn "
            "Mirecourt Oakenshade Nettlecombe Driftglass Copperfen Greywillow Amberwick Wrenhaven "
            "Yarrowdale Foxglade Umberfield").split()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1)

    for name, (w, h) in IMAGES.items():
        if name == "background_new.png":
            image = Image.frombytes("RGBA", (w, h), rng.randbytes(w * h * 4))
        else:
            colour = tuple(rng.randrange(256) for _ in range(3)) + (255,)
            image = Image.new("RGBA", (w, h), colour)
        image.save(os.path.join(folder, name))

    for name, source in FONTS.items():
        if not os.path.isfile(source):
            sys.exit(f"missing {source} (install fonts-roboto-unhinted and fonts-dejavu-core)")
        shutil.copyfile(source, os.path.join(folder, name))

    for index, name in enumerate(PROFILES):
        document = {"version": "0.7.0", "architecture": "Linear",
                    "config": {"receptive_field": 2, "bias": False},
                    "weights": [0.5 + index / 100, 0.0], "sample_rate": 48000,
                    "metadata": {"date": "stand-in", "gain": 0.0, "loudness": 0.0}}
        with open(os.path.join(folder, name + ".amp"), "w") as out:
            json.dump(document, out)


if __name__ == "__main__":
    main()
