#!/usr/bin/python3
"""Write results.md (the ESR, gain and loudness of every profile) from results/*.json.

    /usr/bin/python3 tools/trainer/summarize.py            # writes tools/trainer/results.md
    /usr/bin/python3 tools/trainer/summarize.py --amps     # prints the amplifier settings table
"""

import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import train as T  # noqa: E402
import virtual_amps as V  # noqa: E402


def amp_table():
    rows = ["| profile | family | character | input HP | pre-emphasis | preamp stages: gain dB, bias, +clip/-clip, "
            "coupling HP / Miller LP Hz | tone: bass / mid (Q) / treble | power: gain dB, +clip/-clip, HP | "
            "cabinet: HP (Q), peak (Q), LP (Q) | level |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for name in V.PROFILE_ORDER:
        a = V.AMPS[name]
        stages = "<br>".join("%+g dB, %g, %g/%g, %g / %g" % (s["gain"], s["bias"], s["pos"], s["neg"], s["hp"], s["lp"])
                             for s in a["stages"])
        t = a["tone"]
        tone = "%+g dB @ %g / %+g dB @ %g (%g) / %+g dB @ %g" % (t["bass"][1], t["bass"][0], t["mid"][1], t["mid"][0],
                                                               t["mid"][2], t["treble"][1], t["treble"][0])
        p = a["power"]
        power = "%+g dB, %g/%g, %g Hz" % (p["gain"], p["pos"], p["neg"], p["hp"])
        c = a["cab"]
        cab = "%g Hz (%g), %+g dB @ %g (%g), %g Hz (%g)" % (c["cab_hp"][0], c["cab_hp"][1], c["cab_peak"][1],
                                                           c["cab_peak"][0], c["cab_peak"][2], c["cab_lp"][0],
                                                           c["cab_lp"][1])
        rows.append("| %s | %s | %s | %g Hz | %+g dB @ %g Hz | %s | %s | %s | %s | %g dBFS |" % (
            name, a["family"], a["note"], a["hp_in"], a["pre"][1], a["pre"][0], stages, tone, power, cab,
            a["level_db"]))
    return "\n".join(rows)


def results_table():
    lines = ["# Profile fit results", "",
             "Written by `summarize.py` from `results/*.json` (one file per profile, written by `train.py`).",
             "ESR is measured on the held-out test DI, through the plain numpy forward pass of the document as "
             "shipped (`reference_forward.py`). Gain and loudness are the values in the document's metadata "
             "(definitions in README.md). A profile without a document missed the bar or is not trained yet.", "",
             "| # | profile | family | test ESR | validation ESR | gain | loudness dB | target gain | "
             "target loudness dB | output mean | output peak | +12 dB input: peak (target peak), ESR | steps | document |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    esrs = []
    for i, name in enumerate(V.PROFILE_ORDER):
        path = os.path.join(T.RESULTS_DIR, name + ".json")
        if not os.path.exists(path):
            lines.append("| %d | %s | %s | not trained yet | | | | | | | | | | no |" % (i, name, V.AMPS[name]["family"]))
            continue
        with open(path) as f:
            r = json.load(f)
        has_doc = os.path.exists(os.path.join(T.MODELS_DIR, name + ".amp")) and r["passed"]
        esrs.append(r["test_esr"])
        hot = "%.3f" % r["output_peak_plus12db"]
        if "test_esr_plus12db" in r:
            hot += " (%.3f), %.3f" % (r["target_peak_plus12db"], r["test_esr_plus12db"])
        lines.append("| %d | %s | %s | %.4f | %.4f | %.3f | %.2f | %.3f | %.2f | %.1e | %.3f | %s | %d | %s |" % (
            i, name, r["family"], r["test_esr"], r["val_esr"], r["gain"], r["loudness"], r["target_gain"],
            r["target_loudness"], r["output_mean"], r["output_peak"], hot, r["steps_run"],
            "yes" if has_doc else "no (missed the bar)"))
    lines.append("")
    if esrs:
        lines.append("Trained: %d of 20. Largest test ESR %.4f (bar 0.05); median over the trained profiles %.4f "
                     "(bar over all twenty: 0.02)." % (len(esrs), max(esrs), float(np.median(esrs))))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if "--amps" in sys.argv:
        print(amp_table())
    else:
        with open(os.path.join(HERE, "results.md"), "w") as f:
            f.write(results_table())
        print(open(os.path.join(HERE, "results.md")).read())
