"""Fits the twenty amplifier profiles to their virtual amplifiers, evaluates every
document on held-out material and chooses the shipped documents by the ship rule.

Run it as `/usr/bin/python3 tools/trainer/profiles.py COMMAND ...` (see `--help`)."""
