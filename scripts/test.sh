#!/usr/bin/env bash
# Builds everything (installing missing dependencies first) and runs the whole
# test suite. Tests that open windows run under a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWMERE_BUILD_DIR:-$root/build}"
jobs="${HOLLOWMERE_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${HOLLOWMERE_CMAKE_ARGS:-}
cmake --build "$build" --parallel "$jobs"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$jobs" ${HOLLOWMERE_CTEST_ARGS:-}
