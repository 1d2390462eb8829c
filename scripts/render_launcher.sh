#!/usr/bin/env bash
# Renders each tab of the launcher window to a PNG file, and starts the launcher in a real X
# window under Xvfb to check that it comes up without a word on standard error.
#
#   scripts/render_launcher.sh <output-folder>
#
# The pictures: setup_play.png, graphics_options.png and build_console.png on this machine's
# real state; graphics_options_opengl.png (OpenGL, enhancements off, a custom resolution);
# resolution_popup.png (the open resolution list); setup_play_missing.png (no project folder,
# a tool missing, a failure message); console_end_of_run.png (the console following a run to
# its end, with the status line); running.png and running_minimum_size.png (the header during
# a run, at the default and at the minimum window size). The launcher is built in
# tools/umbra-launcher/build/render, or in $UMBRA_LAUNCHER_BUILD_DIR when that is set. The
# player's settings file is never touched.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <output-folder>" >&2
  exit 2
fi
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
SRC="$ROOT/tools/umbra-launcher"
BUILD="${UMBRA_LAUNCHER_BUILD_DIR:-$SRC/build/render}"

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target umbra-launcher umbra_launcher_ui_tests

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$SCRATCH/data" "$SCRATCH/runtime"
chmod 700 "$SCRATCH/runtime"
export RECOMPLAUNCHER_DATA="$SCRATCH/data"
export XDG_RUNTIME_DIR="$SCRATCH/runtime"

echo "== rendering the tabs offscreen"
QT_QPA_PLATFORM=offscreen "$BUILD/tests/umbra_launcher_ui_tests" --render "$OUT"

echo "== starting the launcher under Xvfb"
status=0
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x800x24" \
  timeout 6 "$BUILD/umbra-launcher" >"$SCRATCH/stdout" 2>"$SCRATCH/stderr" || status=$?
# timeout ends the still open window with status 124; anything else means it did not stay up.
if [ "$status" -ne 124 ]; then
  echo "the launcher ended with status $status instead of staying open" >&2
  cat "$SCRATCH/stderr" >&2
  exit 1
fi
if [ -s "$SCRATCH/stderr" ]; then
  echo "the launcher wrote to standard error:" >&2
  cat "$SCRATCH/stderr" >&2
  exit 1
fi
echo "the launcher opened its window under Xvfb with nothing on standard error"
