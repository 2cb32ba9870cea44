#!/usr/bin/env bash
# Builds everything (installing missing dependencies first) and runs the whole
# test suite. Tests that open windows run under a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-env.sh"
build="${HOLLOWMERE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
# The release preset (CMakePresets.json); -B keeps HOLLOWMERE_BUILD_DIR working.
cmake --preset "$(preset_name release)" -S "$root" -B "$build" ${HOLLOWMERE_CMAKE_ARGS:-}
cmake --build "$build" --parallel "$jobs"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$jobs" ${HOLLOWMERE_CTEST_ARGS:-}
