#!/usr/bin/env bash
# Builds and runs the tests under a sanitizer:
#   scripts/sanitize.sh address   all tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread    the tests labelled "concurrency" under ThreadSanitizer
# The presets of the same names (CMakePresets.json) configure the builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-env.sh"
kind="${1:?usage: sanitize.sh address|thread}"
case "$kind" in
  address | thread) ;;
  *) echo "usage: sanitize.sh address|thread" >&2; exit 2 ;;
esac
build="${HOLLOWMERE_BUILD_DIR:-$root/build-$kind}"

"$root/scripts/install-deps.sh"
cmake --preset "$(preset_name "$kind")" -S "$root" -B "$build" ${HOLLOWMERE_CMAKE_ARGS:-}
labels=()
targets=()
if [ "$kind" = "thread" ]; then
  # Only the programs of the concurrency tests, not the whole tree.
  labels=(-L concurrency)
  targets=(--target tests_concurrency)
fi
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
cd "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
run=(xvfb-run -a -s "-screen 0 1280x1024x24")
if [ "$kind" = "thread" ]; then
  # TSan needs a narrower address-space randomisation than recent kernels use.
  run+=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --output-on-failure --parallel "$jobs" --no-tests=error "${labels[@]}" ${HOLLOWMERE_CTEST_ARGS:-}
