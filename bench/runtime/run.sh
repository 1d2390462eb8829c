#!/usr/bin/env bash
# CPU-bound programs three ways, measured in one run:
#   native   the program's source compiled for this machine at -O2
#   lifted   its i686 Windows build lifted and built as umbra_recomp the way the
#            launcher builds it (RelWithDebInfo), with the same C compiler
#   locals   the same in the faster form of the text (lifted with --registers-in-locals:
#            guest registers and flags in host locals)
#   plain    the lifted build without the tuning for lifted code
#            (-DUMBRA_LIFTED_TUNING=OFF: guest memory behind a pointer, plain
#            CpuState parameter, usual options: the game build as it was before)
#   unicorn  its i686 Windows build emulated by Unicorn
# on the sample's workload, on the third-party programs of tests/thirdparty
# (Debian's zlib and lz4 compressing and decompressing, built with MinGW GCC
# -O2) and on Debian's Lua 5.4 running lua/bench.lua (the interpreter built as
# tests/ordinary builds it, gcc-O2 against msvcrt.dll; not emulated), printing the ratios lifted/native (goal at most 1.5), locals/native (goal at
# most 1.3) and unicorn/lifted (goal at least 5) of each.
#
#   bench/runtime/run.sh [rounds] [KiB]
#   (sample rounds, default 200; third-party test size, default 1024 KiB;
#    Unicorn runs a tenth of the rounds and a 32nd of the size)
# Environment: CC (the C compiler for native and lifted builds), UMBRA_GAME_CMAKE_ARGS
# (more configure arguments for the lifted builds).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
HERE="$ROOT/bench/runtime"
ROUNDS="${1:-200}"
KIB="${2:-1024}"
# One C compiler for both the native references and the game, the one the
# launcher's headless preparation picks: clang when it runs, else cc.
CC_BENCH="${CC:-$(command -v clang || command -v cc)}"
W="$HERE/build/$(basename "$CC_BENCH")"
mkdir -p "$W"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
use_release_lifter
NATIVE_CC="$CC_BENCH" bash "$ROOT/samples/build.sh" "$W/sample"
NATIVE_CC="$CC_BENCH" bash "$ROOT/tests/thirdparty/build.sh" "$W/thirdparty" gcc-O2 >/dev/null
# Lua: the Windows interpreter with the script in its Data/, and the same sources built natively.
LUA_EXE="$(bash "$ROOT/tests/ordinary/build.sh" "$W/ordinary" gcc-O2 lua | awk '{ print $3 }')"
mkdir -p "$W/lua/game/Data"
cp "$LUA_EXE" "$W/lua/game/VAULTEX.EXE"
cp "$HERE/lua/bench.lua" "$W/lua/game/Data/bench.lua"
LUA_SRC="$(compgen -G "$(bash "$ROOT/tests/thirdparty/fetch_sources.sh")/lua5.4-*" | head -n 1)/src"
# shellcheck disable=SC2046
"$CC_BENCH" -O2 -std=gnu99 -w -o "$W/lua/lua_native" $(ls "$LUA_SRC"/*.c | grep -v '/luac\.c$') -lm

# lift_and_build <name> <VAULTEX.EXE>: the game in $W/<name>/game, and in $W/<name>/game-plain
# without the tuning for lifted code (what that brings).
lift_and_build() {
  "$LIFTER" --input "$2" --out "$W/$1/generated" >/dev/null
  "$LIFTER" --input "$2" --out "$W/$1/generated-locals" --registers-in-locals >/dev/null
  local game tuning generated
  for game in game game-plain game-locals; do
    tuning=ON; [ "$game" != game-plain ] || tuning=OFF
    generated=generated; [ "$game" != game-locals ] || generated=generated-locals
    # shellcheck disable=SC2086
    build_game "$W/$1/$game" "$W/$1/$generated" "$CC_BENCH" "-DUMBRA_LIFTED_TUNING=$tuning" \
      ${UMBRA_GAME_CMAKE_ARGS:-}
  done
}
lift_and_build sample "$W/sample/VAULTEX.EXE"
for program in zlib_test lz4_test; do
  lift_and_build "$program" "$W/thirdparty/gcc-O2/$program/VAULTEX.EXE"
done
lift_and_build lua "$W/lua/game/VAULTEX.EXE"
c++ -std=c++20 -O2 "$HERE/unicorn_runner.cpp" -lunicorn -o "$W/unicorn_runner"

echo "C compiler: $CC_BENCH"
exec python3 "$HERE/measure.py" "$W" "$ROUNDS" "$KIB"
