#!/usr/bin/env bash
# Builds the Windows VST3 and runs what the Windows build adds to the Linux
# suite, under Wine:
#   - the engine's GoogleTest programs and the editor's asset lookup tests,
#     built for Windows (CTest runs them through Wine);
#   - the Windows bundle hosted in a Windows host program, every profile in both
#     pedals at 44100 and 48000 Hz, against the Linux bundle's output for the
#     same input (written by a Linux host program from the Linux build);
#   - Steinberg's VST3 validator for Windows on the bundle, when
#     ../shared/tools/validators/windows is present beside the repository
#     (HOLLOWMERE_VALIDATORS_DIR overrides the folder; where validators are
#     required, HOLLOWMERE_REQUIRE_VALIDATORS=1 as in CI, its absence fails).
#
# The Linux build is HOLLOWMERE_BUILD_DIR (default build/, as scripts/test.sh),
# configured with the same preset; only the Linux plug-in and the reference
# writer are built there. The Windows build is HOLLOWMERE_WINDOWS_BUILD_DIR
# (default build-windows/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-env.sh"
linux_build="${HOLLOWMERE_BUILD_DIR:-$root/build}"
windows_build="${HOLLOWMERE_WINDOWS_BUILD_DIR:-$root/build-windows}"
reference="$windows_build/linux-reference"

seconds_since() { echo $(($(date +%s) - $1)); }

# --- The Windows bundle and test programs ------------------------------------
started=$(date +%s)
HOLLOWMERE_CMAKE_ARGS="-DHOLLOWMERE_LINUX_REFERENCE_DIR=$reference ${HOLLOWMERE_CMAKE_ARGS:-}" \
  "$root/scripts/build-windows.sh" all
echo "Windows build: $(seconds_since "$started") s"

# --- The Linux reference runs ------------------------------------------------
started=$(date +%s)
cmake --preset "$(preset_name release)" -S "$root" -B "$linux_build" >/dev/null
cmake --build "$linux_build" --parallel "$jobs" --target hollowmere_write_hosted_reference
writer="$(find "$linux_build" -type f -name hollowmere_write_hosted_reference -perm -u+x | head -n 1)"
rm -rf "$reference"
"$writer" "$reference"
echo "Linux reference runs: $(seconds_since "$started") s"

# --- Wine ----------------------------------------------------------------------
export WINEPREFIX="$windows_build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Windows programs get no display: JUCE's hidden message window needs none.
unset DISPLAY
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
fi

started=$(date +%s)
status=0
(cd "$windows_build" && ctest --output-on-failure --parallel "$jobs" ${HOLLOWMERE_CTEST_ARGS:-}) || status=1
echo "Windows tests under Wine: $(seconds_since "$started") s"

# --- Steinberg's validator ----------------------------------------------------
bundle="$windows_build/plugin/hollowmere_plugin_artefacts/Release/VST3/HOLLOWMERE.vst3"
validator="$validators/windows/vst3-validator.exe"
if [ -f "$validator" ]; then
  started=$(date +%s)
  if wine "$validator" -e "$(winepath -w "$bundle")" >"$windows_build/vst3-validator.log" 2>&1; then
    echo "Steinberg's VST3 validator (Windows, under Wine): passed ($(grep -c '\[Succeeded\]' "$windows_build/vst3-validator.log" || true) checks)"
  else
    status=1
    grep -E 'Failed|ERROR|Error' "$windows_build/vst3-validator.log" | head -n 40 || true
    echo "Steinberg's VST3 validator (Windows, under Wine): FAILED, see $windows_build/vst3-validator.log"
  fi
  echo "Validator: $(seconds_since "$started") s"
elif validators_required; then
  status=1
  echo "Steinberg's VST3 validator (Windows): FAILED, $validator not found and validators are required here"
else
  echo "Skipping Steinberg's VST3 validator for Windows: $validator not found (it is not part of the repository)"
fi

exit $status
