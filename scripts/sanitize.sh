#!/usr/bin/env bash
# Builds and runs the tests under a sanitizer:
#   scripts/sanitize.sh address   all tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread    the tests labelled "concurrency" under ThreadSanitizer
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:?usage: sanitize.sh address|thread}"
build="${HOLLOWMERE_BUILD_DIR:-$root/build-$kind}"
jobs="${HOLLOWMERE_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh"
# RelWithDebInfo keeps the run fast enough while reports stay readable.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLLOWMERE_SANITIZER="$kind" \
  -DHOLLOWMERE_BUILD_BENCH=OFF -DHOLLOWMERE_BUILD_TOOLS=OFF
cmake --build "$build" --parallel "$jobs"
cd "$build"
labels=()
if [ "$kind" = "thread" ]; then labels=(-L concurrency); fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
run=(xvfb-run -a -s "-screen 0 1280x1024x24")
if [ "$kind" = "thread" ]; then
  # TSan needs a narrower address-space randomisation than recent kernels use.
  run+=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --output-on-failure --parallel "$jobs" "${labels[@]}"
