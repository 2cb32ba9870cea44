#!/usr/bin/env bash
# Runs the two standard VST3 validators on a built bundle, as a plug-in vendor
# does before a release:
#   pluginval at strictness level 10 (editor tests included, under a virtual X
#   server), in its default test order with a fixed random seed;
#   Steinberg's validator with its extensive tests (-e), once on one instance
#   and once with a new instance per test (-l -e).
# A failure of either validator fails the script.
#
#   scripts/validate.sh [path/to/HOLLOWMERE.vst3]
#
# The bundle defaults to the Release build that scripts/test.sh makes. The
# validators are prebuilt beside the project, in ../shared/tools/validators
# (HOLLOWMERE_VALIDATORS_DIR overrides the folder). Where that folder is
# absent, as on a user's machine, the script says so and succeeds without
# validating; where validators are required (HOLLOWMERE_REQUIRE_VALIDATORS=1,
# as in CI), that fails the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-env.sh"
build="${HOLLOWMERE_BUILD_DIR:-$root/build}"
bundle="${1:-$build/plugin/hollowmere_plugin_artefacts/Release/VST3/HOLLOWMERE.vst3}"
# Fixed, so that a failing run can be repeated exactly. The default test order
# is kept on purpose: pluginval's --randomise order can leave a boolean
# parameter at an in-between raw value before its state-restore test, which
# then fails on JUCE's boolean parameters without a real restore fault.
seed="${HOLLOWMERE_PLUGINVAL_SEED:-0x4c6d}"

banner() { printf '\n==== %s ====\n' "$*"; }

if [ ! -d "$validators" ]; then
  if validators_required; then
    echo "validate: no validators at $validators, and they are required here (HOLLOWMERE_REQUIRE_VALIDATORS=1)" >&2
    exit 2
  fi
  banner "VALIDATION SKIPPED"
  echo "No validators at $validators: pluginval and Steinberg's VST3 validator were NOT run."
  echo "They are prebuilt beside the project (../shared/tools/validators); a user's machine does not have them."
  exit 0
fi

pluginval="$validators/pluginval"
steinberg="$validators/vst3-validator"
for tool in "$pluginval" "$steinberg"; do
  if [ ! -x "$tool" ]; then
    echo "validate: $validators is present but $tool is missing or not executable" >&2
    exit 2
  fi
done
if [ ! -d "$bundle" ]; then
  echo "validate: no VST3 bundle at $bundle (build it first, e.g. with scripts/test.sh)" >&2
  exit 2
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "validate: xvfb-run is needed for pluginval's editor tests (package xvfb, see scripts/install-deps.sh)" >&2
  exit 2
fi
bundle="$(cd "$bundle" && pwd)"

failures=()
run() {
  local name="$1"
  shift
  banner "$name"
  echo "+ $*"
  if "$@"; then
    echo "==> $name: passed"
  else
    echo "==> $name: FAILED (exit status $?)"
    failures+=("$name")
  fi
}

# pluginval opens the plug-in's editor, so it runs under a virtual X server of
# its own. Without output from a test for the timeout it gives up; the limit is
# generous because a software-rendered editor on a busy machine can be slow.
run "pluginval, strictness 10, seed $seed" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$pluginval" --strictness-level 10 --random-seed "$seed" --timeout-ms 300000 --validate "$bundle"
run "Steinberg validator -e" "$steinberg" -e "$bundle"
run "Steinberg validator -l -e" "$steinberg" -l -e "$bundle"

banner "VALIDATION SUMMARY"
if [ ${#failures[@]} -gt 0 ]; then
  for name in "${failures[@]}"; do echo "FAILED: $name"; done
  exit 1
fi
echo "Both validators passed: pluginval (strictness 10) and Steinberg's validator (-e, -l -e)."
