#!/usr/bin/env bash
# The SSE behaviour Unicorn does not model, checked against this CPU: sse_probe.c, built
# for i686 Windows by MinGW GCC and by clang (kernel32 only, with the third-party
# programs' freestanding C library), runs under Wine (natively, on this processor) and
# lifted (the lifter and the root CMake build as the launcher drives them); the outputs
# must be equal: results and MXCSR flags under every rounding mode, FTZ and DAZ. An
# aligned form on a misaligned address must fault in both: an access violation under
# Wine, the runtime's fault report lifted.
#
#   tests/differential/cpu_check/run.sh <work folder>
# Environment: UMBRA_LIFTER (default: the lifter's release build), CC (the game's C
# compiler), WINE (default /usr/lib/wine/wine).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
WORK="${1:?usage: tests/differential/cpu_check/run.sh <work folder>}"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
LIFTER="${UMBRA_LIFTER:-$(cmake -P "$ROOT/tools/umbra-lifter/build.cmake" --path)}"
WINE="${WINE:-/usr/lib/wine/wine}"
SHIM="$ROOT/tests/thirdparty/shim"
export WINEPREFIX="$WORK/wineprefix" LC_ALL=C.UTF-8 WINEDEBUG=-all
status=0
for compiler in gcc clang; do
  dir="$WORK/$compiler"
  rm -rf "$dir"
  mkdir -p "$dir/obj"
  case "$compiler" in
    gcc) cc=(i686-w64-mingw32-gcc) ;;
    clang) cc=(clang --target=i686-w64-mingw32) ;;
  esac
  cc+=(-O2 -msse2 -nostdinc -isystem "$SHIM/include")
  "${cc[@]}" -c "$HERE/sse_probe.c" -o "$dir/obj/probe.o"
  "${cc[@]}" -ffreestanding -c "$SHIM/shim.c" -o "$dir/obj/shim.o"
  i686-w64-mingw32-gcc -nostdlib -Wl,--entry=_shim_start@0 "$dir"/obj/*.o -lkernel32 -lgcc \
    -o "$dir/VAULTEX.EXE"
  {
    "$LIFTER" --input "$dir/VAULTEX.EXE" --out "$dir/generated" &&
      cmake -S "$ROOT" -B "$dir/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DUMBRA_GENERATED_DIR=$dir/generated" ${CC:+"-DCMAKE_C_COMPILER=$CC"} &&
      cmake --build "$dir/game" -j 2
  } > "$dir/build.log" 2>&1 || { echo "FAIL $compiler: lift or build (see $dir/build.log)"; status=1; continue; }
  "$ROOT/cmake/wine-run.sh" "$WINE" "$dir/VAULTEX.EXE" > "$dir/wine.txt"
  "$dir/game/umbra_recomp" --game-dir "$dir" > "$dir/lifted.txt"
  if ! diff -u "$dir/wine.txt" "$dir/lifted.txt" > "$dir/diff.txt"; then
    echo "FAIL $compiler: the lifted probe differs from this CPU (see $dir/diff.txt)"
    head -n 20 "$dir/diff.txt"
    status=1
  else
    echo "PASS $compiler: $(wc -l < "$dir/wine.txt") cases as this CPU computes them"
  fi
  # An aligned form on a misaligned address, and an exception the guest unmasked: a fault in
  # both. Wine reports it as an unhandled exception; its status is not always non-zero on a
  # prefix's first start.
  for mode in "misaligned:misaligned 16-byte operand of an aligned SSE form at 0x" \
              "unmasked:unmasked SIMD floating-point exception"; do
    name="${mode%%:*}" report="${mode#*:}"
    set +e
    "$ROOT/cmake/wine-run.sh" "$WINE" "$dir/VAULTEX.EXE" "$name" > "$dir/wine_$name.txt" 2>&1
    wine_rc=$?
    "$dir/game/umbra_recomp" --game-dir "$dir" "$name" > "$dir/lifted_$name.txt" 2>&1
    lifted_rc=$?
    set -e
    if grep -q "no fault" "$dir/wine_$name.txt" ||
        { [ "$wine_rc" -eq 0 ] && ! grep -q "Unhandled exception" "$dir/wine_$name.txt"; }; then
      echo "FAIL $compiler $name: no fault under Wine"
      status=1
    elif [ "$lifted_rc" -ne 70 ] || ! grep -q "$report" "$dir/lifted_$name.txt"; then
      echo "FAIL $compiler $name: lifted (status $lifted_rc):"
      cat "$dir/lifted_$name.txt"
      status=1
    else
      echo "PASS $compiler $name: a fault in both ($(grep -m1 "$report" "$dir/lifted_$name.txt"))"
    fi
  done
done
exit "$status"
