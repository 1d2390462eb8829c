#!/usr/bin/env bash
# The sample's CPU-bound workload three ways, measured in one run:
#   native   the sample's source compiled for this machine at -O2
#   lifted   VAULTEX.EXE lifted and built as umbra_recomp (RelWithDebInfo, -O2),
#            with the same C compiler
#   unicorn  VAULTEX.EXE emulated by Unicorn
# and the ratios lifted/native (target at most 3) and unicorn/lifted (target
# at least 5).
#
#   bench/runtime/run.sh [rounds]     (default 200; Unicorn runs a tenth)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
HERE="$ROOT/bench/runtime"
W="$HERE/build"
ROUNDS="${1:-200}"
LIFTER="${UMBRA_LIFTER:-$ROOT/tools/umbra-lifter/build/release/umbra-lifter}"
# One C compiler for both the native reference and the game, the one the
# launcher's headless preparation picks: clang when it runs, else cc.
CC_BENCH="${CC:-$(command -v clang || command -v cc)}"
mkdir -p "$W"
JOBS="$(nproc 2>/dev/null || echo 2)"

if [ ! -x "$LIFTER" ]; then
  cmake -S "$ROOT/tools/umbra-lifter" -B "$ROOT/tools/umbra-lifter/build/release" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$ROOT/tools/umbra-lifter/build/release" -j "$JOBS" --target umbra-lifter >/dev/null
fi
NATIVE_CC="$CC_BENCH" bash "$ROOT/samples/build.sh" "$W/sample"
"$LIFTER" --input "$W/sample/VAULTEX.EXE" --out "$W/generated" >/dev/null
cmake -S "$ROOT" -B "$W/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_COMPILER=$CC_BENCH" \
  "-DUMBRA_GENERATED_DIR=$W/generated" >/dev/null
cmake --build "$W/game" -j "$JOBS" >/dev/null
c++ -std=c++20 -O2 "$HERE/unicorn_runner.cpp" -lunicorn -o "$W/unicorn_runner"

echo "C compiler: $CC_BENCH"
exec python3 "$HERE/measure.py" "$W" "$ROUNDS"
