# Sourced by the build scripts: settings shared by every build they make.
#   root   the repository root (set by the caller)
#   jobs   parallel jobs: HOLLOWMERE_JOBS, or every core this process may use

jobs="${HOLLOWMERE_JOBS:-$(nproc)}"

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
