#!/usr/bin/env bash
# Installs the Debian packages HOLLOWMERE needs to build, test and package itself.
# Safe to run repeatedly: apt-get is only called when a package is missing.
# --windows adds the MinGW-w64 cross toolchain, zlib for MinGW and Wine, which
# the Windows build (scripts/build-windows.sh) and its tests need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache clang-format
  nlohmann-json3-dev libeigen3-dev libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source
  libflac-dev libvorbis-dev libogg-dev zlib1g-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev libpng-dev libjpeg-dev
  fonts-dejavu-core
  xvfb xauth
  fonts-roboto-unhinted
  python3 python3-numpy python3-pil
  linux-perf  # tools/bench/chain_profile.py
  ardour      # tests/plugin/daw: the plug-in in Ardour's headless session tools
)
# The font stand-ins come from Debian packages; the font script knows which.
read -r -a font_packages <<<"$(bash "$(dirname "$0")/fonts.sh" --packages)"
packages+=("${font_packages[@]}")
if [ "${1:-}" = "--windows" ]; then
  # The -posix compilers: the -win32 ones lack std::mutex, which JUCE needs.
  # dpkg-dev unpacks the Debian source packages built for MinGW.
  packages+=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev
    wine wine64 dpkg-dev ccache
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
