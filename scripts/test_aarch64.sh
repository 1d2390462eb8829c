#!/usr/bin/env bash
# The generated C on another machine: the game built for AArch64 Linux by gcc-aarch64-linux-gnu
# (cmake/aarch64-linux-gnu.cmake) from the sample's lifted sources and from a third-party
# program's (zlib and lz4 built by MinGW GCC at -O2, tests/thirdparty/e2e.sh), run under
# qemu-user and compared with the native builds' output.
#
#   bash scripts/test_aarch64.sh        (scripts/test.sh runs it as a section)
#
# Output goes to build-aarch64/ (UMBRA_AARCH64_BUILD overrides).
set -euo pipefail
export LC_ALL=C.UTF-8

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${UMBRA_AARCH64_BUILD:-$ROOT/build-aarch64}"
TOOLCHAIN="$ROOT/cmake/aarch64-linux-gnu.cmake"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
QEMU=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
LIFTER="$(cmake -P "$ROOT/tools/umbra-lifter/build.cmake" --path)"
mkdir -p "$OUT"
failures=()
fail() { echo "FAIL: $*"; failures+=("$1"); }

echo "== the sample, lifted and built for AArch64"
bash "$ROOT/samples/build.sh" "$OUT/sample" >/dev/null
"$LIFTER" --input "$OUT/sample/VAULTEX.EXE" --out "$OUT/sample-generated" >/dev/null
if cmake -S "$ROOT" -B "$OUT/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN" "-DUMBRA_GENERATED_DIR=$OUT/sample-generated" >/dev/null &&
    cmake --build "$OUT/game" -j "$JOBS" >/dev/null; then
  if ! readelf -h "$OUT/game/umbra_recomp" | grep -q 'Machine:.*AArch64'; then
    fail "game-aarch64 (build)" "umbra_recomp is not an AArch64 program"
  fi
  for args in "-nomovies" "bench 3"; do
    # shellcheck disable=SC2086
    (cd "$OUT/sample" && ./sample_native $args >"$OUT/game/native.out") || fail "game-native $args"
    rc=0
    # shellcheck disable=SC2086
    (cd "$ROOT" && "${QEMU[@]}" "$OUT/game/umbra_recomp" --vulkan --game-dir "$OUT/sample" $args \
      >"$OUT/game/aarch64.out" 2>"$OUT/game/aarch64.err") || rc=$?
    if [ "$rc" != 0 ]; then
      cat "$OUT/game/aarch64.err"
      fail "game-aarch64 $args" "exit status $rc"
    elif ! diff -u "$OUT/game/native.out" "$OUT/game/aarch64.out"; then
      fail "game-aarch64 $args" "output differs from the native build"
    else
      echo "umbra_recomp (AArch64) $args: prints what the native build prints ($(wc -l <"$OUT/game/native.out") lines)"
    fi
  done
else
  fail "game-aarch64 (build)"
fi

echo "== third-party programs, lifted and built for AArch64"
UMBRA_LIFTER="$LIFTER" UMBRA_E2E_EMULATOR="${QEMU[*]}" UMBRA_E2E_KIB=64 \
  UMBRA_E2E_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN" \
  bash "$ROOT/tests/thirdparty/e2e.sh" "$OUT/thirdparty" gcc-O2 || fail "thirdparty-aarch64"

# SSE on a host without it: the runtime's portable floating-point environment.
echo "== programs compiled to SSE, lifted and built for AArch64"
UMBRA_LIFTER="$LIFTER" UMBRA_E2E_EMULATOR="${QEMU[*]}" UMBRA_E2E_KIB=64 \
  UMBRA_E2E_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN" UMBRA_GUEST_ARCH="-march=pentium4" \
  bash "$ROOT/tests/thirdparty/e2e.sh" "$OUT/thirdparty-pentium4" clang-O3 || fail "thirdparty-sse-aarch64"
SAMPLE_FPMATH="-msse2 -mfpmath=sse" bash "$ROOT/samples/build.sh" "$OUT/sample-sse2" >/dev/null
"$LIFTER" --input "$OUT/sample-sse2/VAULTEX.EXE" --out "$OUT/sample-sse2-generated" >/dev/null
if cmake -S "$ROOT" -B "$OUT/game-sse2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN" "-DUMBRA_GENERATED_DIR=$OUT/sample-sse2-generated" >/dev/null &&
    cmake --build "$OUT/game-sse2" -j "$JOBS" >/dev/null; then
  (cd "$OUT/sample-sse2" && ./sample_native bench 3 >"$OUT/game-sse2/native.out") || fail "game-sse2-native"
  if ! (cd "$ROOT" && "${QEMU[@]}" "$OUT/game-sse2/umbra_recomp" --vulkan --game-dir "$OUT/sample-sse2" bench 3 \
      >"$OUT/game-sse2/aarch64.out" 2>"$OUT/game-sse2/aarch64.err"); then
    cat "$OUT/game-sse2/aarch64.err"
    fail "game-sse2-aarch64" "exit status"
  elif ! diff -u "$OUT/game-sse2/native.out" "$OUT/game-sse2/aarch64.out"; then
    fail "game-sse2-aarch64" "output differs from the native build"
  else
    echo "umbra_recomp (AArch64) of the SSE2 sample: prints what the native build prints"
  fi
else
  fail "game-sse2-aarch64 (build)"
fi

if ((${#failures[@]})); then
  echo "FAILED (AArch64): ${failures[*]}"
  exit 1
fi
echo "AArch64 suites passed."
