#!/usr/bin/env bash
# Installs every Debian package the repository needs. Safe to run again.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang llvm libclang-rt-14-dev pkg-config git
  libzydis-dev libgtest-dev libgmock-dev
  gcc-mingw-w64-i686 g++-mingw-w64-i686 binutils-mingw-w64-i686
  nlohmann-json3-dev qt6-base-dev libgl-dev
  libunicorn-dev glslc
  libsdl2-dev libvulkan-dev libavcodec-dev libpng-dev
  xvfb xauth python3 fonts-symbola time dpkg-dev
  openbox xdotool desktop-file-utils
  g++-mingw-w64-x86-64 wine64 wine
  libtomlplusplus-dev
  gcc-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  ccache
)
# Packages of the i386 architecture: Wine's 32-bit loader runs the guest programs natively,
# the oracle for what a lifted program must print.
I386_PACKAGES=(wine32:i386)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

missing=()
for p in "${PACKAGES[@]}" "${I386_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Sources for the Windows builds (scripts/test_windows.sh): Zydis from Debian's source package,
# unpacked into build-deps/zydis. Needs a deb-src line for the release in use.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -f "$ROOT/build-deps/zydis/src/Decoder.c" ]; then
  rm -rf "$ROOT/build-deps/src"
  bash "$ROOT/scripts/apt_source.sh" "$ROOT/build-deps/src" zydis >/dev/null
  rm -rf "$ROOT/build-deps/zydis"
  mv "$ROOT/build-deps/src"/zydis-*/ "$ROOT/build-deps/zydis"
  rm -rf "$ROOT/build-deps/src"
fi
# The third-party test subjects (Debian source packages).
bash "$(dirname "${BASH_SOURCE[0]}")/../tests/thirdparty/fetch_sources.sh" >/dev/null
