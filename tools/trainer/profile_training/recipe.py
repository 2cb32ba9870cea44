"""The training recipe as data: what a run is, and the settings its checkpoint and its
candidate are tied to.

A run is one profile trained from one seed with one recipe. Its name ("s1", "s2", ...)
is the seed's; a recipe variant adds its own prefix ("hinge-s1"). Every run ends in two
candidates: the main run's best weights ("s1") and those of a short continuation on hot
levels only ("s1-hot"); both are evaluated, and the ship rule chooses among all
candidates of a profile.
"""

import dataclasses
import zlib

from . import amps

CHANNELS = 3
DOCUMENT_DATE = "2026-12-15"  # fixed, so that the same run gives the same document

# Steps per family: the saturating families need the longer runs.
FAMILY_STEPS = {"clean": 2400, "edge of break-up": 3000, "crunch": 4000, "high gain": 4000, "lead": 4000,
                "fuzz": 4000}

# ESR goals per family at ordinary levels; twice that at hot ones. They weigh the
# validation levels against each other and the evaluated cases in the ship rule.
FAMILY_ESR_GOAL = {"clean": 0.06, "edge of break-up": 0.06, "fuzz": 0.06, "crunch": 0.12, "high gain": 0.12,
                   "lead": 0.12}
HOT_GOAL_FACTOR = 2.0


def esr_goal(name, hot):
    return FAMILY_ESR_GOAL[amps.AMPS[name]["family"]] * (HOT_GOAL_FACTOR if hot else 1.0)


@dataclasses.dataclass(frozen=True)
class Recipe:
    """Everything that decides what a run computes (hashed into its checkpoint)."""

    name: str = "wide-levels"
    steps: int = 0  # 0: the family's (FAMILY_STEPS)
    segment: int = 16384
    batch: int = 8
    lr: float = 1e-2
    lr_end: float = 1e-4
    warmup: int = 50
    eval_every: int = 200
    # Each segment is played at a level drawn uniformly in dB from this range around the
    # DI's own level: up to the input knob's +24 dB on a DI that peaks at 0 dBFS.
    level_range: tuple = (-30.0, 30.0)
    val_levels: tuple = (-24, -12, 0, 12, 18, 24)
    # Low-band and sub-20 Hz terms reach full weight over this share of the steps.
    spectral_ramp: float = 0.2
    sub_audio_weight: float = 2.0
    # Hinge on the model's short-time peak envelope beyond the amp's (0: off).
    peak_weight: float = 0.0
    peak_window: int = 240
    peak_margin: float = 1.1
    # The continuation on hot segments only, from the main run's best weights.
    hot_steps: int = 400
    hot_level_range: tuple = (12.0, 30.0)
    hot_lr: float = 2e-3
    hot_eval_every: int = 100

    def with_changes(self, **changes):
        return dataclasses.replace(self, **changes)


DEFAULT = Recipe(name="wide-levels", peak_weight=0.0)
# The same with a hinge on the peaks in the loss: tried on two profiles, it fitted worse
# at every level and left a larger offset in silence, without lower peaks.
HINGE = DEFAULT.with_changes(name="wide-levels-peak-hinge", peak_weight=1.0)
# Short runs of both, to compare them before the long queue.
PILOT_STEPS = 1000
VARIANTS = {"": DEFAULT, "hinge": HINGE, "pilot": HINGE.with_changes(steps=PILOT_STEPS),
            "pilotplain": DEFAULT.with_changes(steps=PILOT_STEPS)}


def steps_for(name, recipe=DEFAULT):
    return recipe.steps or FAMILY_STEPS[amps.AMPS[name]["family"]]


def seed_for(name, seed_index):
    """The seed of a run's initial weights and batch draws: fixed by the profile's name
    and the seed's index."""
    key = name if seed_index == 1 else "%s/seed%d" % (name, seed_index)
    return zlib.crc32(key.encode())


def run_name(seed_index, variant=""):
    return ("%s-s%d" % (variant, seed_index)) if variant else "s%d" % seed_index


def parse_run_name(run):
    """(variant, seed index) of a run name such as "s2" or "hinge-s1"."""
    variant, _, seed = run.rpartition("-") if "-" in run else ("", "", run)
    if not seed.startswith("s") or not seed[1:].isdigit() or variant not in VARIANTS:
        raise ValueError("not a run name: %r" % run)
    return variant, int(seed[1:])
