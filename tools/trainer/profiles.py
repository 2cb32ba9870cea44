#!/usr/bin/python3
"""The profile trainer's command line: `profiles.py --help` lists the commands."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from profile_training.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
