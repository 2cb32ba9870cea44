"""The twenty virtual amplifiers that the profiles are fitted to.

Each amplifier is a physically motivated chain, evaluated at 48 kHz in float64:

1. input coupling: first-order high-pass at `hp_in` Hz;
2. pre-emphasis: high shelf (`pre` = frequency Hz, gain dB), the bright cap of an input stage;
3. preamp stages, each: gain (dB), asymmetric soft clipper around an operating-point bias
   (positive swing limited to `pos`, negative to `neg`, tanh-shaped on each side, the
   static offset of the bias removed), phase inversion, coupling high-pass (`hp` Hz) and
   a Miller-style low-pass (`lp` Hz) into the next stage;
4. three-band tone stack: low shelf (`bass` = Hz, dB), mid peak (`mid` = Hz, dB, Q),
   high shelf (`treble` = Hz, dB);
5. power stage: gain (dB) into a softer, nearly symmetric clipper (`pos`, `neg`), then the
   output transformer's high-pass (`hp` Hz);
6. speaker cabinet: second-order high-pass with a low resonance (`cab_hp` = Hz, Q), a
   presence peak or dip (`cab_peak` = Hz, dB, Q) and a fourth-order low-pass
   (`cab_lp` = Hz, Q of the upper section);
7. output level: scaled so that the training DI comes out at `level_db` dBFS RMS, or
   lower if needed to keep its peak below 0.7.

The gains are what a 0.3 peak DI (a hard pluck) meets: a stage with 20 dB gain drives
such a note to 3.0 against clip levels around 1, so well into saturation.
"""

import numpy as np

from . import dsp


def soft_clip(u, pos, neg):
    return np.where(u >= 0, pos * np.tanh(u / pos), neg * np.tanh(u / neg))


def db(x):
    return 10.0 ** (x / 20.0)


AMPS = {
    # ---- clean --------------------------------------------------------------------
    "Lumenfold": dict(
        family="clean", note="bright, open clean with glassy top",
        hp_in=25, pre=(2500, 4.0),
        stages=[dict(gain=12, bias=0.10, pos=3.0, neg=2.2, hp=30, lp=12000)],
        tone=dict(bass=(120, 1.0), mid=(700, -2.0, 0.8), treble=(2800, 3.0)),
        power=dict(gain=-6, pos=1.4, neg=1.3, hp=40),
        cab=dict(cab_hp=(85, 1.2), cab_peak=(3000, 2.0, 1.2), cab_lp=(6500, 0.9)),
        level_db=-20.0),
    "Quietmoss": dict(
        family="clean", note="dark, round jazz clean",
        hp_in=20, pre=(2000, 0.0),
        stages=[dict(gain=10, bias=0.15, pos=2.5, neg=2.0, hp=25, lp=6000)],
        tone=dict(bass=(150, 3.0), mid=(500, 1.0, 0.7), treble=(2500, -6.0)),
        power=dict(gain=-4, pos=1.3, neg=1.2, hp=35),
        cab=dict(cab_hp=(75, 1.0), cab_peak=(1500, -2.0, 1.0), cab_lp=(4000, 0.8)),
        level_db=-21.0),
    "Saltmarsh": dict(
        family="clean", note="scooped clean with a sparkling presence peak",
        hp_in=30, pre=(3000, 3.0),
        stages=[dict(gain=14, bias=0.10, pos=2.6, neg=2.0, hp=40, lp=10000)],
        tone=dict(bass=(100, 3.0), mid=(600, -6.0, 0.9), treble=(3000, 2.0)),
        power=dict(gain=-6, pos=1.3, neg=1.25, hp=45),
        cab=dict(cab_hp=(95, 1.4), cab_peak=(3500, 4.0, 1.5), cab_lp=(7000, 1.0)),
        level_db=-20.0),
    "Emberline": dict(
        family="clean", note="warm clean whose power stage thickens hard picking",
        hp_in=25, pre=(2000, 1.5),
        stages=[dict(gain=14, bias=0.20, pos=2.0, neg=1.6, hp=30, lp=9000)],
        tone=dict(bass=(130, 2.0), mid=(800, 0.0, 0.8), treble=(2600, 0.0)),
        power=dict(gain=2, pos=1.1, neg=1.0, hp=40),
        cab=dict(cab_hp=(90, 1.3), cab_peak=(2200, 1.5, 1.0), cab_lp=(5500, 0.9)),
        level_db=-19.0),
    # ---- edge of break-up -----------------------------------------------------------
    "Thistle": dict(
        family="edge of break-up", note="touch-sensitive, breaks up only when dug in",
        hp_in=30, pre=(2200, 3.0),
        stages=[dict(gain=20, bias=0.20, pos=1.6, neg=1.1, hp=40, lp=9000)],
        tone=dict(bass=(120, 0.0), mid=(700, 0.0, 0.8), treble=(2800, 2.0)),
        power=dict(gain=0, pos=1.0, neg=0.95, hp=45),
        cab=dict(cab_hp=(90, 1.4), cab_peak=(2500, 2.0, 1.1), cab_lp=(5500, 0.9)),
        level_db=-18.0),
    "Pinecrest": dict(
        family="edge of break-up", note="tweedy, mid-forward edge with a loose bottom",
        hp_in=20, pre=(1800, 1.0),
        stages=[dict(gain=22, bias=0.30, pos=1.3, neg=1.0, hp=25, lp=7000)],
        tone=dict(bass=(140, 2.0), mid=(900, 3.0, 0.8), treble=(2500, -1.0)),
        power=dict(gain=2, pos=1.0, neg=0.9, hp=35),
        cab=dict(cab_hp=(80, 1.6), cab_peak=(1800, 2.0, 1.0), cab_lp=(5000, 0.9)),
        level_db=-18.0),
    "Hazelbrook": dict(
        family="edge of break-up", note="chimey edge whose power stage does the breaking",
        hp_in=35, pre=(3000, 4.0),
        stages=[dict(gain=16, bias=0.10, pos=2.2, neg=1.8, hp=45, lp=11000)],
        tone=dict(bass=(110, -1.0), mid=(750, -2.0, 0.9), treble=(3200, 3.0)),
        power=dict(gain=8, pos=0.9, neg=0.85, hp=50),
        cab=dict(cab_hp=(100, 1.3), cab_peak=(3200, 3.0, 1.4), cab_lp=(6500, 1.0)),
        level_db=-18.0),
    "Ironbell": dict(
        family="edge of break-up", note="firm, percussive edge with a tight low end",
        hp_in=45, pre=(2500, 2.0),
        stages=[dict(gain=24, bias=0.15, pos=1.5, neg=1.2, hp=60, lp=8000)],
        tone=dict(bass=(120, -2.0), mid=(800, 2.0, 0.9), treble=(2800, 1.0)),
        power=dict(gain=3, pos=1.0, neg=1.0, hp=55),
        cab=dict(cab_hp=(105, 1.5), cab_peak=(2400, 2.5, 1.2), cab_lp=(5200, 0.9)),
        level_db=-18.0),
    # ---- crunch ----------------------------------------------------------------------
    "Kettleburn": dict(
        family="crunch", note="classic two-stage crunch, rhythm-friendly",
        hp_in=35, pre=(2000, 3.0),
        stages=[dict(gain=20, bias=0.20, pos=1.5, neg=1.1, hp=50, lp=9000),
                dict(gain=12, bias=0.25, pos=1.2, neg=0.9, hp=60, lp=6500)],
        tone=dict(bass=(120, 0.0), mid=(750, 1.0, 0.8), treble=(2800, 1.0)),
        power=dict(gain=0, pos=1.0, neg=0.95, hp=50),
        cab=dict(cab_hp=(95, 1.5), cab_peak=(2500, 2.0, 1.2), cab_lp=(5000, 0.9)),
        level_db=-17.0),
    "Mirecourt": dict(
        family="crunch", note="bright crunch with a cutting upper mid",
        hp_in=40, pre=(3000, 5.0),
        stages=[dict(gain=22, bias=0.15, pos=1.6, neg=1.2, hp=60, lp=10000),
                dict(gain=10, bias=0.20, pos=1.3, neg=1.0, hp=80, lp=7000)],
        tone=dict(bass=(110, -1.0), mid=(1200, 3.0, 1.0), treble=(3000, 2.0)),
        power=dict(gain=0, pos=1.0, neg=0.95, hp=55),
        cab=dict(cab_hp=(100, 1.4), cab_peak=(3000, 2.5, 1.3), cab_lp=(5500, 1.0)),
        level_db=-17.0),
    "Oakenshade": dict(
        family="crunch", note="thick, woody crunch with a warm low mid",
        hp_in=25, pre=(1800, 1.0),
        stages=[dict(gain=22, bias=0.30, pos=1.4, neg=1.0, hp=35, lp=7000),
                dict(gain=10, bias=0.20, pos=1.2, neg=1.0, hp=50, lp=5000)],
        tone=dict(bass=(150, 2.0), mid=(500, 2.0, 0.7), treble=(2400, -2.0)),
        power=dict(gain=3, pos=1.0, neg=0.9, hp=45),
        cab=dict(cab_hp=(85, 1.6), cab_peak=(1600, 1.5, 1.0), cab_lp=(4500, 0.9)),
        level_db=-17.0),
    "Nettlecombe": dict(
        family="crunch", note="raw single-stage crunch pushed through a saturating power stage",
        hp_in=30, pre=(2500, 2.0),
        stages=[dict(gain=28, bias=0.25, pos=1.3, neg=1.0, hp=45, lp=8000)],
        tone=dict(bass=(120, 1.0), mid=(800, 1.5, 0.8), treble=(2700, 0.0)),
        power=dict(gain=10, pos=0.9, neg=0.85, hp=50),
        cab=dict(cab_hp=(90, 1.5), cab_peak=(2200, 2.0, 1.1), cab_lp=(5000, 0.9)),
        level_db=-17.0),
    # ---- high gain -------------------------------------------------------------------
    "Driftglass": dict(
        family="high gain", note="modern high gain, tight low end, scooped mids",
        hp_in=60, pre=(2000, 4.0),
        stages=[dict(gain=26, bias=0.20, pos=1.4, neg=1.0, hp=90, lp=8000),
                dict(gain=16, bias=0.25, pos=1.2, neg=1.0, hp=100, lp=5000)],
        tone=dict(bass=(110, 2.0), mid=(650, -5.0, 0.8), treble=(2800, 1.0)),
        power=dict(gain=0, pos=1.0, neg=1.0, hp=60),
        cab=dict(cab_hp=(100, 1.8), cab_peak=(2800, 2.0, 1.3), cab_lp=(4500, 0.8)),
        level_db=-17.0),
    "Copperfen": dict(
        family="high gain", note="British-voiced high gain with a forward mid",
        hp_in=50, pre=(1800, 3.0),
        stages=[dict(gain=24, bias=0.25, pos=1.3, neg=1.0, hp=70, lp=7000),
                dict(gain=16, bias=0.30, pos=1.2, neg=0.9, hp=90, lp=4500)],
        tone=dict(bass=(120, 0.0), mid=(900, 3.0, 0.8), treble=(2600, 0.0)),
        power=dict(gain=0, pos=1.0, neg=0.95, hp=55),
        cab=dict(cab_hp=(95, 1.6), cab_peak=(2200, 2.0, 1.1), cab_lp=(4200, 0.8)),
        level_db=-17.0),
    "Greywillow": dict(
        family="high gain", note="dark, saturated high gain with a heavy low resonance; milder, nearly symmetric "
                                 "stages (a first design with gains 26/14, bias 0.2, clip 1.3/1.0 and a 2 dB bass "
                                 "boost fitted to ESR 0.057 with a DC of 2.3e-3 in 1200 steps)",
        hp_in=45, pre=(1500, 2.0),
        stages=[dict(gain=22, bias=0.10, pos=1.15, neg=1.05, hp=60, lp=6000),
                dict(gain=12, bias=0.10, pos=1.1, neg=1.05, hp=80, lp=4000)],
        tone=dict(bass=(130, 1.0), mid=(600, -2.0, 0.8), treble=(2400, -3.0)),
        power=dict(gain=2, pos=1.0, neg=0.95, hp=50),
        cab=dict(cab_hp=(90, 2.0), cab_peak=(1800, 1.0, 1.0), cab_lp=(3800, 0.8)),
        level_db=-17.0),
    "Amberwick": dict(
        family="high gain", note="bright, aggressive high gain with a tight gate-like attack",
        hp_in=70, pre=(2500, 5.0),
        stages=[dict(gain=28, bias=0.15, pos=1.4, neg=1.1, hp=100, lp=9000),
                dict(gain=14, bias=0.25, pos=1.2, neg=1.0, hp=110, lp=5500)],
        tone=dict(bass=(100, 1.0), mid=(700, -3.0, 0.9), treble=(3000, 2.0)),
        power=dict(gain=0, pos=1.0, neg=1.0, hp=65),
        cab=dict(cab_hp=(110, 1.7), cab_peak=(3200, 2.5, 1.4), cab_lp=(5000, 0.8)),
        level_db=-17.0),
    # ---- lead and fuzz ---------------------------------------------------------------
    "Wrenhaven": dict(
        family="lead", note="singing lead with a vocal mid boost",
        hp_in=50, pre=(1500, 2.0),
        stages=[dict(gain=26, bias=0.20, pos=1.3, neg=1.0, hp=70, lp=6000),
                dict(gain=14, bias=0.25, pos=1.2, neg=1.0, hp=90, lp=4000)],
        tone=dict(bass=(120, -1.0), mid=(1000, 5.0, 0.9), treble=(2600, -1.0)),
        power=dict(gain=0, pos=1.0, neg=0.95, hp=55),
        cab=dict(cab_hp=(95, 1.5), cab_peak=(1400, 2.0, 1.0), cab_lp=(4200, 0.8)),
        level_db=-17.0),
    "Yarrowdale": dict(
        family="lead", note="smooth, compressed lead with a rolled-off top; nearly symmetric stages (a first "
                            "design with bias 0.2 and clip 1.2/1.0, 1.1/1.0 left the fitted model with a "
                            "level-dependent DC of 1.2e-3)",
        hp_in=40, pre=(1200, 1.0),
        stages=[dict(gain=28, bias=0.10, pos=1.15, neg=1.05, hp=60, lp=5000),
                dict(gain=12, bias=0.10, pos=1.1, neg=1.05, hp=80, lp=3500)],
        tone=dict(bass=(140, 0.0), mid=(800, 3.0, 0.7), treble=(2200, -4.0)),
        power=dict(gain=2, pos=1.0, neg=0.95, hp=50),
        cab=dict(cab_hp=(90, 1.4), cab_peak=(1200, 1.5, 0.9), cab_lp=(3600, 0.8)),
        level_db=-17.0),
    "Foxglade": dict(
        family="fuzz", note="asymmetric fuzz: one hard-biased stage, buzzy and thick",
        hp_in=25, pre=(1500, 0.0),
        stages=[dict(gain=34, bias=0.50, pos=1.0, neg=0.5, hp=30, lp=5000)],
        tone=dict(bass=(150, 2.0), mid=(700, -3.0, 0.7), treble=(2500, -2.0)),
        power=dict(gain=0, pos=1.0, neg=1.0, hp=45),
        cab=dict(cab_hp=(85, 1.4), cab_peak=(2000, 1.0, 1.0), cab_lp=(4000, 0.8)),
        level_db=-17.0),
    "Umberfield": dict(
        family="fuzz", note="woolly, sustaining fuzz-lead with a low-mid hump",
        hp_in=30, pre=(1200, 1.0),
        stages=[dict(gain=30, bias=0.40, pos=1.1, neg=0.6, hp=40, lp=4500),
                dict(gain=8, bias=0.10, pos=1.2, neg=1.1, hp=60, lp=3500)],
        tone=dict(bass=(160, 1.0), mid=(500, 3.0, 0.7), treble=(2200, -3.0)),
        power=dict(gain=0, pos=1.0, neg=1.0, hp=45),
        cab=dict(cab_hp=(85, 1.5), cab_peak=(1500, 1.0, 1.0), cab_lp=(3800, 0.8)),
        level_db=-17.0),
}

PROFILE_ORDER = ["Lumenfold", "Quietmoss", "Saltmarsh", "Emberline", "Thistle", "Pinecrest", "Hazelbrook",
                 "Ironbell", "Kettleburn", "Mirecourt", "Oakenshade", "Nettlecombe", "Driftglass", "Copperfen",
                 "Greywillow", "Amberwick", "Wrenhaven", "Yarrowdale", "Foxglade", "Umberfield"]
assert sorted(PROFILE_ORDER) == sorted(AMPS)


class VirtualAmp:
    def __init__(self, settings):
        s = settings
        self.s = s
        self.front = dsp.LinearChain([dsp.one_pole("highpass", s["hp_in"]),
                                    dsp.biquad("highshelf", s["pre"][0], 0.7071, s["pre"][1])])
        self.interstage = [dsp.LinearChain([dsp.one_pole("highpass", st["hp"]), dsp.one_pole("lowpass", st["lp"])])
                           for st in s["stages"]]
        t = s["tone"]
        self.tone = dsp.LinearChain([dsp.biquad("lowshelf", t["bass"][0], 0.7071, t["bass"][1]),
                                   dsp.biquad("peak", t["mid"][0], t["mid"][2], t["mid"][1]),
                                   dsp.biquad("highshelf", t["treble"][0], 0.7071, t["treble"][1])])
        c = s["cab"]
        self.post = dsp.LinearChain([dsp.one_pole("highpass", s["power"]["hp"]),
                                   dsp.biquad("highpass", c["cab_hp"][0], c["cab_hp"][1]),
                                   dsp.biquad("peak", c["cab_peak"][0], c["cab_peak"][2], c["cab_peak"][1]),
                                   dsp.biquad("lowpass", c["cab_lp"][0], 0.54),
                                   dsp.biquad("lowpass", c["cab_lp"][0], c["cab_lp"][1])])
        self.scale = 1.0

    def raw(self, x):
        v = self.front(np.asarray(x, dtype=np.float64))
        for st, filt in zip(self.s["stages"], self.interstage):
            u = db(st["gain"]) * v + st["bias"]
            v = -(soft_clip(u, st["pos"], st["neg"]) - soft_clip(np.array(st["bias"]), st["pos"], st["neg"]))
            v = filt(v)
        v = self.tone(v)
        p = self.s["power"]
        v = soft_clip(db(p["gain"]) * v, p["pos"], p["neg"])
        return self.post(v)

    def calibrate(self, train_di):
        """Fix the output scale from the training DI (see the module text, step 7)."""
        y = self.raw(train_di)
        rms = np.sqrt(np.mean(y ** 2))
        peak = np.max(np.abs(y))
        self.scale = min(db(self.s["level_db"]) / rms, 0.7 / peak)
        return self

    def __call__(self, x):
        return self.scale * self.raw(x)
