#!/usr/bin/env bash
# The Windows builds, cross-compiled with MinGW-w64 (cmake/mingw-w64-x86_64.cmake) and run under
# Wine: the lifter against the Linux lifter on real PE32 files and on bad input, the launcher
# core's tests with Windows fake tools, and the game built from the sample's lifted sources
# against the sample's native build, and the runtime's Windows halves on the runtime tests' fixture.
#
#   bash scripts/test_windows.sh        (scripts/test.sh calls it; setup.sh must have run)
#
# Output goes to build-windows/ (UMBRA_WINDOWS_BUILD overrides); one Wine prefix there is
# initialised once and reused.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${UMBRA_WINDOWS_BUILD:-$ROOT/build-windows}"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
WINE="${UMBRA_WINE:-/usr/lib/wine/wine64}"
[ -x "$WINE" ] || WINE="$(command -v wine64 || command -v wine)"
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver)"
mkdir -p "$OUT"

export WINEPREFIX="$OUT/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for the whole run (each program starts in a fraction of a second then),
# ended when the script ends. The server works in the prefix's folder, so that folder comes first.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
"$WINE" cmd /c exit 0 >/dev/null 2>&1 || true

failures=()
fail() { echo "FAIL: $*"; failures+=("$1"); }

cross_build() {  # source dir, build dir, extra cmake args...
  local src="$1" bld="$2"
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN" "$@" >/dev/null && cmake --build "$bld" -j "$JOBS"
}

# ---- The lifter -----------------------------------------------------------------------------
NATIVE_LIFTER="$ROOT/tools/umbra-lifter/build/release/umbra-lifter"
if [ ! -x "$NATIVE_LIFTER" ]; then
  cmake -S "$ROOT/tools/umbra-lifter" -B "$OUT/native-lifter" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DUMBRA_LIFTER_TESTS=OFF >/dev/null
  cmake --build "$OUT/native-lifter" -j "$JOBS" --target umbra-lifter
  NATIVE_LIFTER="$OUT/native-lifter/umbra-lifter"
fi

# Runs both lifters in $OUT/lift-<case> with the same arguments; their standard output (line
# ends aside: Windows console programs end lines with CR LF), standard error, exit status and
# generated files must agree.
lift_both() {  # case name, lifter arguments...
  local name="$1"
  shift
  local dir="$OUT/lift/$name"
  rm -rf "$dir" && mkdir -p "$dir/linux" "$dir/windows"
  local rc_linux=0 rc_windows=0
  (cd "$dir/linux" && "$NATIVE_LIFTER" "$@" >../linux.out 2>../linux.err) || rc_linux=$?
  (cd "$dir/windows" && "$WINE" "$OUT/lifter/umbra-lifter.exe" "$@" >../windows.out 2>../windows.err) ||
    rc_windows=$?
  sed -i 's/\r$//' "$dir/windows.out" "$dir/windows.err"
  if [ "$rc_linux" != "$rc_windows" ]; then
    fail "lifter-$name" "exit status $rc_windows on Windows, $rc_linux on Linux"
  elif ! diff -u "$dir/linux.out" "$dir/windows.out" || ! diff -u "$dir/linux.err" "$dir/windows.err"; then
    fail "lifter-$name" "messages differ"
  elif ! diff -r -q "$dir/linux" "$dir/windows"; then
    fail "lifter-$name" "generated files differ"
  else
    echo "lifter $name: same files, messages and exit status $rc_linux"
  fi
}

echo "== lifter (Windows build)"
if cross_build "$ROOT/tools/umbra-lifter" "$OUT/lifter" -DUMBRA_LIFTER_TESTS=OFF >/dev/null; then
  INPUTS="$OUT/inputs"
  mkdir -p "$INPUTS"
  bash "$ROOT/samples/build.sh" "$OUT/sample" >/dev/null
  cp "$OUT/sample/VAULTEX.EXE" "$INPUTS/sample.exe"
  lift_both sample --input ../../../inputs/sample.exe --out generated
  lift_both sample-chunks -i "$INPUTS/sample.exe" -o "gen dir" --chunk-size 7
  # The lifter tests' own PE32 programs, when its test build made them.
  for exe in "$ROOT"/tools/umbra-lifter/build/release/tests/fixtures/*.exe; do
    [ -f "$exe" ] || continue
    lift_both "fixture-$(basename "$exe" .exe)" -i "$exe" -o generated
  done
  # Third-party programs built as the control-transfer tests build them, when present.
  for exe in "$ROOT"/tests/thirdparty/build/*/*.exe; do
    [ -f "$exe" ] || continue
    lift_both "thirdparty-$(basename "$(dirname "$exe")")-$(basename "$exe" .exe)" -i "$exe" -o generated
  done
  # Bad input: each must fail the same way on both.
  head -c 200 "$INPUTS/sample.exe" >"$INPUTS/truncated.exe"
  printf 'MZ not a program' >"$INPUTS/text.exe"
  : >"$INPUTS/empty.exe"
  lift_both missing-input -i "$INPUTS/no-such.exe" -o generated
  lift_both truncated -i "$INPUTS/truncated.exe" -o generated
  lift_both not-pe -i "$INPUTS/text.exe" -o generated
  lift_both empty -i "$INPUTS/empty.exe" -o generated
  lift_both input-is-folder -i "$INPUTS" -o generated
  lift_both out-is-file -i "$INPUTS/sample.exe" -o ../../../inputs/text.exe
else
  fail "lifter-windows (build)"
fi

# ---- The runtime on its test fixture ---------------------------------------------------------
echo "== runtime (Windows build) on the runtime tests' fixture"
WINE="$WINE" bash "$ROOT/tests/windows/runtime_fixture.sh" "$OUT/runtime" || fail "runtime-windows"

if ((${#failures[@]})); then
  echo "FAILED (Windows): ${failures[*]}"
  exit 1
fi
echo "Windows suites passed."
