#!/bin/sh
# The profile trainer's self-test: its model and measures against independent
# computations. It needs PyTorch (Debian's python3-torch under /usr/bin/python3);
# without it the test reports itself skipped (exit status 77).
#   selftest.sh <repository root>
set -eu
if ! /usr/bin/python3 -c "import torch" >/dev/null 2>&1; then
  echo "skipped: PyTorch is not installed for /usr/bin/python3 (Debian package python3-torch)"
  exit 77
fi
# Nothing is written into the source tree, not even Python's byte code.
PYTHONDONTWRITEBYTECODE=1 exec /usr/bin/python3 "$1/tools/trainer/profiles.py" selftest
