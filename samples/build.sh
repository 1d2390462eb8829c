#!/usr/bin/env bash
# Builds the sample game into <out>: <out>/VAULTEX.EXE (PE32, MinGW, x87 only,
# no C runtime) with <out>/Data/, and <out>/sample_native, the same source
# built for this machine with the same optimisation level.
#
#   samples/build.sh <out-folder>
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:?usage: samples/build.sh <out-folder>}"
mkdir -p "$OUT"
MINGW_CC="${MINGW_CC:-i686-w64-mingw32-gcc}"
NATIVE_CC="${NATIVE_CC:-cc}"

# Code generation close to the game's compiler, whose layout the lifter's
# function discovery expects:
# - the compiler's default -march (Debian's i686 MinGW GCC: pentiumpro, which
#   compares with FCOMI/FCOMIP and selects with FCMOVcc), or SAMPLE_MARCH.
# - functions are 16-byte aligned with INT3 padding, jump targets, loops and
#   labels are not aligned: discovery takes a 16-byte-aligned code address
#   found in data after padding for a function entry, so aligned switch cases
#   would look like functions, and multi-byte NOP padding would hide real ones.
COMMON=(-std=c11 -O2 -fno-math-errno -ffp-contract=off -Wall -Wextra)
WIN_FLAGS=(${SAMPLE_MARCH:+"-march=$SAMPLE_MARCH"} -mfpmath=387 -mno-sse -ffreestanding
  -falign-functions=16 -falign-jumps=1 -falign-loops=1 -falign-labels=1
  -fno-tree-loop-distribute-patterns -fno-stack-protector -fno-asynchronous-unwind-tables)
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
objs=()
for src in sample.c platform_win32.c; do
  "$MINGW_CC" "${COMMON[@]}" "${WIN_FLAGS[@]}" -S "$HERE/$src" -o "$TMP/$src.s"
  sed -i 's/^\t\.p2align 4$/\t.p2align 4,0xcc/' "$TMP/$src.s"
  "$MINGW_CC" -c "$TMP/$src.s" -o "$TMP/$src.o"
  objs+=("$TMP/$src.o")
done
"$MINGW_CC" -nostdlib -Wl,--entry=_sample_start@0 "${objs[@]}" -lkernel32 -lgcc -o "$OUT/VAULTEX.EXE"
"$NATIVE_CC" "${COMMON[@]}" "$HERE/sample.c" "$HERE/platform_posix.c" -lm -o "$OUT/sample_native"
rm -rf "$OUT/Data"
cp -r "$HERE/Data" "$OUT/Data"
