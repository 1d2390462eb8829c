#!/usr/bin/env bash
# What the resumption of non-local transfers costs ordinary code: the sample's workload
# and the third-party programs of tests/thirdparty (zlib and lz4 built by MinGW GCC -O2)
# lifted twice, with the resumption (the default) and with --no-resume, built as the
# launcher builds the game, and timed in one run (least CPU time of 5, alternating).
# Prints each time and the ratio with/without.
#
#   bench/resume/run.sh [rounds] [KiB]   (sample rounds, default 200; test size, default 1024)
# Environment: CC (the C compiler of the game builds; default clang, as the launcher picks).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ROUNDS="${1:-200}"
KIB="${2:-1024}"
CC_BENCH="${CC:-$(command -v clang || command -v cc)}"
W="$ROOT/bench/resume/build/$(basename "$CC_BENCH")"
mkdir -p "$W"
JOBS="$(nproc 2>/dev/null || echo 2)"
# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
use_release_lifter
NATIVE_CC="$CC_BENCH" bash "$ROOT/samples/build.sh" "$W/sample" >/dev/null
NATIVE_CC="$CC_BENCH" bash "$ROOT/tests/thirdparty/build.sh" "$W/thirdparty" gcc-O2 >/dev/null

# lift_and_build <name> <VAULTEX.EXE>: $W/<name>/with and $W/<name>/without.
lift_and_build() {
  local form
  for form in with without; do
    local args=()
    [ "$form" = with ] || args=(--no-resume)
    "$LIFTER" "${args[@]}" --input "$2" --out "$W/$1/$form-generated" >/dev/null
    build_game "$W/$1/$form" "$W/$1/$form-generated" "$CC_BENCH"
  done
}
lift_and_build sample "$W/sample/VAULTEX.EXE"
for program in zlib_test lz4_test; do
  lift_and_build "$program" "$W/thirdparty/gcc-O2/$program/VAULTEX.EXE"
done
echo "C compiler: $CC_BENCH"
exec python3 "$ROOT/bench/resume/measure.py" "$W" "$ROUNDS" "$KIB"
