#!/usr/bin/env bash
# Builds the Windows x64 VST3 (HOLLOWMERE.vst3/Contents/x86_64-win/HOLLOWMERE.vst3)
# on Debian 12 with MinGW-w64, from the same source tree and CMake project as
# the Linux plug-in:
#   1. installs the cross toolchain and Wine (scripts/install-deps.sh --windows);
#   2. builds libpng and libjpeg-turbo statically for MinGW from Debian's own
#      source packages (kept in build-mingw-deps/, rebuilt only when Debian
#      serves another version);
#   3. configures build-windows/ with the "windows" preset (CMakePresets.json,
#      through cmake/toolchain-mingw-w64.cmake) and builds the bundle in
#      Release.
# Extra targets to build may follow on the command line (default: the bundle).
#
# Environment: HOLLOWMERE_WINDOWS_BUILD_DIR (default build-windows),
# HOLLOWMERE_MINGW_DEPS_DIR (default build-mingw-deps), HOLLOWMERE_JOBS (default:
# every core, see build-env.sh), HOLLOWMERE_CMAKE_ARGS (more configure
# arguments). The cross build has no ci- variant: the first-party code is held
# to warnings as errors by the Linux builds, and MinGW's compiler is not.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/build-env.sh"
build="${HOLLOWMERE_WINDOWS_BUILD_DIR:-$root/build-windows}"
deps="${HOLLOWMERE_MINGW_DEPS_DIR:-$root/build-mingw-deps}"
toolchain="$root/cmake/toolchain-mingw-w64.cmake"
prefix="$deps/prefix"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

"$root/scripts/install-deps.sh" --windows

# --- Debian's source packages -------------------------------------------------
# apt-get source needs a deb-src entry. Add one for the release's main archive
# unless some deb-src entry already exists (any earlier run's included).
has_deb_src() {
  grep -qhsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources >/dev/null
}
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}
if ! has_deb_src; then
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
  echo "Adding Debian's source archive to apt (/etc/apt/sources.list.d/debian-sources.sources)"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$codename" "$codename" | $sudo tee /etc/apt/sources.list.d/debian-sources.sources >/dev/null
fi
if [ -z "$(source_version libpng1.6)" ] || [ -z "$(source_version libjpeg-turbo)" ]; then
  $sudo apt-get update -qq
fi
png_version="$(source_version libpng1.6)"
jpeg_version="$(source_version libjpeg-turbo)"
if [ -z "$png_version" ] || [ -z "$jpeg_version" ]; then
  echo "apt serves no source for libpng1.6 or libjpeg-turbo; check the deb-src entry" >&2
  exit 1
fi

# --- libpng and libjpeg-turbo for MinGW ---------------------------------------
# build_library <source package> <version> <configure arguments...>
build_library() {
  local package="$1" version="$2"
  shift 2
  local stamp="$prefix/.built-$package"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    echo "$package $version for MinGW: already built"
    return
  fi
  echo "Building $package $version for MinGW"
  local sources="$deps/src/$package-$version"
  rm -rf "$sources" "$deps/obj/$package"
  mkdir -p "$sources"
  # Debian's patches are applied when dpkg-source unpacks the package.
  (cd "$sources" && apt-get source -qq "$package=$version" >/dev/null)
  local tree
  tree="$(find "$sources" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
  cmake -S "$tree" -B "$deps/obj/$package" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -Wno-dev "$@" >"$deps/obj-$package.log" 2>&1
  cmake --build "$deps/obj/$package" --parallel "$jobs" >>"$deps/obj-$package.log"
  cmake --install "$deps/obj/$package" >>"$deps/obj-$package.log"
  if [ "$package" = libjpeg-turbo ]; then
    # JUCE reads libjpeg with JPEG_INTERNALS defined, which needs the internal
    # header, and inside a namespace of its own after <windows.h>: the
    # Windows jconfig.h skips its `boolean` when rpcndr.h has declared one,
    # which would leave JUCE's namespace without it.
    install -m 644 "$tree/jpegint.h" "$prefix/include/jpegint.h"
    sed -i -e '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
      "$prefix/include/jconfig.h"
    grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"
    if grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h"; then
      echo "jconfig.h: unexpected form of the boolean declaration" >&2
      exit 1
    fi
  fi
  echo "$version" >"$stamp"
}
mkdir -p "$prefix"
build_library libpng1.6 "$png_version" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
build_library libjpeg-turbo "$jpeg_version" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF

# --- The plug-in ---------------------------------------------------------------
juce_dir="$(dirname "$(find /usr/lib -path '*/cmake/JUCE-*/JUCEConfig.cmake' | sort -V | tail -n 1)")"
# Release only (the preset's): a MinGW Debug build of JUCE takes minutes to
# archive and link. What depends on this machine comes on the command line.
cmake --preset windows -S "$root" -B "$build" \
  -DHOLLOWMERE_MINGW_PREFIX="$prefix" \
  -DJUCE_DIR="$juce_dir" \
  ${HOLLOWMERE_CMAKE_ARGS:-} >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(hollowmere_plugin_VST3); fi
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

bundle="$build/plugin/hollowmere_plugin_artefacts/Release/VST3/HOLLOWMERE.vst3"
if [ ! -f "$bundle/Contents/x86_64-win/HOLLOWMERE.vst3" ]; then
  echo "The build finished without $bundle/Contents/x86_64-win/HOLLOWMERE.vst3" >&2
  exit 1
fi
echo "Windows VST3: $bundle"
