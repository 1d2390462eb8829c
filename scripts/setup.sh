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
  xvfb xauth python3 fonts-symbola time
  openbox xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
