#!/usr/bin/env bash
# Builds the sample game into <out>: <out>/VAULTEX.EXE (PE32, MinGW, x87 only,
# no C runtime) with <out>/Data/, and <out>/sample_native, the same source
# built for this machine with the same optimisation level.
#
#   samples/build.sh <out-folder>
# Environment: MINGW_CC, the compiler command for the game's objects (default
# i686-w64-mingw32-gcc; "clang --target=i686-w64-mingw32" works as well), which
# MinGW GCC links; SAMPLE_MARCH, a -march for the game's objects; SAMPLE_OPT, their
# optimisation level (default -O2), and SAMPLE_FPMATH, their floating-point code
# generation (default "-mfpmath=387 -mno-sse"; set, even empty, it replaces that), for
# the extra builds that use SSE.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:?usage: samples/build.sh <out-folder>}"
mkdir -p "$OUT"
read -r -a MINGW_CC <<< "${MINGW_CC:-i686-w64-mingw32-gcc}"
NATIVE_CC="${NATIVE_CC:-cc}"

# Code generation close to the game's compiler:
# - the compiler's default -march (Debian's i686 MinGW GCC: pentiumpro, which
#   compares with FCOMI/FCOMIP and selects with FCMOVcc), or SAMPLE_MARCH.
# - x87 floating point, no SSE.
read -r -a OPT <<< "${SAMPLE_OPT:--O2}"
read -r -a FPMATH <<< "${SAMPLE_FPMATH--mfpmath=387 -mno-sse}"
COMMON=(-std=c11 "${OPT[@]}" -fno-math-errno -ffp-contract=off -Wall -Wextra)
WIN_FLAGS=(${SAMPLE_MARCH:+"-march=$SAMPLE_MARCH"} ${FPMATH[@]+"${FPMATH[@]}"} -ffreestanding
  -fno-stack-protector -fno-asynchronous-unwind-tables)
# GCC would turn copy loops into calls of a C library's memcpy and memset.
case "$(basename "${MINGW_CC[0]}")" in
  *gcc*) WIN_FLAGS+=(-fno-tree-loop-distribute-patterns) ;;
esac
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
objs=()
for src in sample.c platform_win32.c; do
  "${MINGW_CC[@]}" "${COMMON[@]}" "${WIN_FLAGS[@]}" -c "$HERE/$src" -o "$TMP/$src.o"
  objs+=("$TMP/$src.o")
done
i686-w64-mingw32-gcc -nostdlib -Wl,--entry=_sample_start@0 "${objs[@]}" -lkernel32 -lgcc -o "$OUT/VAULTEX.EXE"
"$NATIVE_CC" "${COMMON[@]}" "$HERE/sample.c" "$HERE/platform_posix.c" -lm -o "$OUT/sample_native"
rm -rf "$OUT/Data"
cp -r "$HERE/Data" "$OUT/Data"
