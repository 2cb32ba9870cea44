# Sourced by the build scripts: settings shared by every build they make.
#   root         the repository root (set by the caller)
#   jobs         parallel jobs: HOLLOWMERE_JOBS, or every core this process may use
#   validators   the prebuilt VST3 validators: HOLLOWMERE_VALIDATORS_DIR, or
#                ../shared/tools/validators beside the repository

jobs="${HOLLOWMERE_JOBS:-$(nproc)}"
validators="${HOLLOWMERE_VALIDATORS_DIR:-$root/../shared/tools/validators}"

# The compiler cache (used when installed; see cmake/CompilerCache.cmake) sees
# paths inside the repository as relative to its root, and ignores the folder a
# compiler runs in, so a clone in another folder on the same machine reuses the
# objects a previous build made.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# preset_name BASE: the CMake preset to use; HOLLOWMERE_PRESET_PREFIX=ci- picks
# the CI variant (warnings as errors).
preset_name() {
  echo "${HOLLOWMERE_PRESET_PREFIX:-}$1"
}

# validators_required: true where a missing validator must fail the run (CI
# sets HOLLOWMERE_REQUIRE_VALIDATORS=1, since it always has them beside the
# repository); elsewhere a missing validator is reported and skipped.
validators_required() {
  [ "${HOLLOWMERE_REQUIRE_VALIDATORS:-0}" = 1 ]
}
