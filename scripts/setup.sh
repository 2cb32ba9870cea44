#!/usr/bin/env bash
# Installs the build dependencies, builds HOLLOWMERE in Release and installs the
# VST3 plug-in into ~/.vst3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-env.sh"
build="${HOLLOWMERE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake --preset "$(preset_name release)" -S "$root" -B "$build" ${HOLLOWMERE_CMAKE_ARGS:-}
# Only the plug-in: the tests and benchmarks are built by scripts/test.sh.
cmake --build "$build" --parallel "$jobs" --target hollowmere_plugin_VST3

bundle="$(find "$build" -type d -name 'HOLLOWMERE.vst3' -path '*VST3*' | head -n 1)"
if [ -n "$bundle" ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/HOLLOWMERE.vst3"
  cp -r "$bundle" "$HOME/.vst3/"
  echo "Installed the VST3 plug-in to $HOME/.vst3/HOLLOWMERE.vst3"
else
  echo "The build in $build produced no VST3 bundle" >&2
  exit 1
fi
