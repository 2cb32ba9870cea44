"""Where the trainer reads and writes, and the small file helpers every module uses.

Committed (in the repository):
- `resources/models/<Name>.amp`: the shipped documents;
- `tools/trainer/candidates/<Name>/<run>.amp` and `.json`: every trained document and its
  evaluation, written the moment a run ends;
- `tools/trainer/checkpoints/<Name>/<run>.pt`: the latest checkpoint of every unfinished
  run, so that another machine resumes it where it was;
- `tools/trainer/results/`: the evaluations of the documents shipped before and the ship
  decisions.

Not committed: the work folder (signals and targets, recomputed when missing; several GB
for all twenty profiles), `--work DIR` or HOLLOWMERE_TRAINER_WORK, by default
`tools/trainer/work`.
"""

import hashlib
import json
import os

import numpy as np

TRAINER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(os.path.dirname(TRAINER_DIR))
MODELS_DIR = os.path.join(REPO, "resources", "models")
REFERENCE_PAIRS_DIR = os.path.join(REPO, "tests", "data", "trainer_reference")


def default_work():
    return os.environ.get("HOLLOWMERE_TRAINER_WORK") or os.path.join(TRAINER_DIR, "work")


class Store:
    """The committed outputs of training, under one trainer folder (normally this
    checkout's `tools/trainer`; a queue running from another checkout can write into
    this one's)."""

    def __init__(self, root=TRAINER_DIR, models_dir=MODELS_DIR):
        self.root = os.path.abspath(root)
        self.models_dir = os.path.abspath(models_dir)

    def candidate(self, name, run, ext):
        return os.path.join(self.root, "candidates", name, run + ext)

    def candidates_of(self, name):
        folder = os.path.join(self.root, "candidates", name)
        if not os.path.isdir(folder):
            return []
        return sorted(f[:-5] for f in os.listdir(folder) if f.endswith(".json"))

    def checkpoint(self, name, run):
        return os.path.join(self.root, "checkpoints", name, run + ".pt")

    def shipped_document(self, name):
        return os.path.join(self.models_dir, name + ".amp")

    def before_evaluation(self, name):
        """The evaluation of the document that was shipped before the ship rule chose."""
        return os.path.join(self.root, "results", "before", name + ".json")

    def decision(self, name):
        return os.path.join(self.root, "results", "shipped", name + ".json")

    def results_table(self):
        return os.path.join(self.root, "results.md")


def file_sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def settings_hash(*parts):
    text = json.dumps(parts, sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def _replace_into(path, write):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = "%s.tmp%d" % (path, os.getpid())
    write(tmp)
    os.replace(tmp, path)


def write_json(path, obj):
    """Writes obj as indented JSON, atomically (a reader never sees half a file)."""
    def write(tmp):
        with open(tmp, "w") as f:
            json.dump(obj, f, indent=1)
            f.write("\n")
    _replace_into(path, write)


def read_json(path):
    with open(path) as f:
        return json.load(f)


def write_text(path, text):
    def write(tmp):
        with open(tmp, "w") as f:
            f.write(text)
    _replace_into(path, write)


def write_torch(path, obj):
    import torch

    def write(tmp):
        with open(tmp, "wb") as f:
            torch.save(obj, f)
    _replace_into(path, write)


def cached_arrays(path, make):
    """A dict of numpy arrays kept in an .npz file: made once with make(), then read."""
    if not os.path.exists(path):
        arrays = make()

        def write(tmp):
            with open(tmp, "wb") as f:
                np.savez(f, **arrays)
        _replace_into(path, write)
    with np.load(path) as z:
        return {k: z[k] for k in z.files}
