#!/usr/bin/env bash
# What exact x87 costs, measured in one run: the sample's workload and an x87-heavy loop
# (bench/runtime/x87_loop.c, MinGW GCC -O2, x87 code) lifted once and built three ways
# (RelWithDebInfo, as the launcher builds):
#   exact    as shipped: 80-bit registers, the guest's precision and rounding control,
#            the generated sources built so that the compiler keeps x87 arithmetic
#            (-ffp-model=strict with clang, -frounding-math with GCC)
#   loose    the same registers without those options (what the options cost)
#   double   double registers without them, as the game build was before
# Prints exact/double (goal: under 1.10 on the sample, under 1.25 on the loop) and
# exact/loose.
#
#   bench/runtime/x87.sh [sample rounds] [loop iterations]   (defaults 200, 20000000)
# Environment: CC (the game's C compiler; default clang, the launcher's choice).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
HERE="$ROOT/bench/runtime"
ROUNDS="${1:-200}"
ITERATIONS="${2:-20000000}"
CC_BENCH="${CC:-$(command -v clang || command -v cc)}"
W="$HERE/build/x87-$(basename "$CC_BENCH")"
mkdir -p "$W"
JOBS="$(nproc 2>/dev/null || echo 2)"
# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
use_release_lifter

NATIVE_CC="$CC_BENCH" bash "$ROOT/samples/build.sh" "$W/sample" >/dev/null
SHIM="$ROOT/tests/thirdparty/shim"
mkdir -p "$W/loop"
for src in "$HERE/x87_loop.c" "$SHIM/shim.c"; do
  i686-w64-mingw32-gcc -nostdinc -isystem "$SHIM/include" -O2 -mfpmath=387 -mno-sse \
    -ffreestanding -c "$src" -o "$W/loop/$(basename "$src" .c).o"
done
i686-w64-mingw32-gcc -nostdlib -Wl,--entry=_shim_start@0 "$W"/loop/*.o -lkernel32 -lgcc \
  -o "$W/loop/VAULTEX.EXE"

for name in sample loop; do
  "$LIFTER" --input "$W/$name/VAULTEX.EXE" --out "$W/$name/generated" >/dev/null
  for build in exact loose double; do
    case "$build" in
      exact) args=() ;;
      loose) args=(-DUMBRA_X87_FP_STRICT=OFF) ;;
      double) args=(-DUMBRA_X87_FP_STRICT=OFF -DUMBRA_X87_DOUBLE=ON) ;;
    esac
    build_game "$W/$name/$build" "$W/$name/generated" "$CC_BENCH" "${args[@]}"
  done
done

echo "C compiler: $CC_BENCH"
exec python3 "$HERE/x87_measure.py" "$W" "$ROUNDS" "$ITERATIONS"
