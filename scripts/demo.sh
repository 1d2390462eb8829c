#!/usr/bin/env bash
# Sets up a fresh machine and runs the main job on the built-in default: the
# sample game (samples/, built with the MinGW cross-compiler into a stand-in
# VAULTEX.EXE) is prepared by the headless launcher (lift, CMake configure,
# compile) and then played.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh

JOBS="$(nproc 2>/dev/null || echo 2)"
GAME_DIR="${1:-$ROOT/build-sample/game}"

echo "== building umbra-lifter and umbra-launcher"
cmake -P tools/umbra-lifter/build.cmake
cmake -S tools/umbra-launcher -B tools/umbra-launcher/build/release -G Ninja \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build tools/umbra-launcher/build/release -j "$JOBS" --target umbra-launcher >/dev/null
LAUNCHER=tools/umbra-launcher/build/release/umbra-launcher

if [ $# -eq 0 ]; then
  echo "== building the sample game into $GAME_DIR"
  bash samples/build.sh "$GAME_DIR"
fi

echo "== $LAUNCHER --prepare $GAME_DIR"
"$LAUNCHER" --prepare "$GAME_DIR"

echo "== $LAUNCHER --play $GAME_DIR"
"$LAUNCHER" --play "$GAME_DIR"
