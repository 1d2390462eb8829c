#!/usr/bin/env bash
# The Windows builds, cross-compiled with MinGW-w64 (cmake/mingw-w64-x86_64.cmake) and run under
# Wine: the lifter against the Linux lifter on real PE32 files and on bad input, the game built
# from the sample's lifted sources against the sample's native build, the game running a program
# built against msvcrt.dll (tests/crt/crt_stdio.c), the launcher core's tests with Windows fake
# tools, and the runtime's Windows halves on the runtime tests' fixture.
#
#   bash scripts/test_windows.sh        (scripts/test.sh calls it; setup.sh must have run)
#
# Output goes to build-windows/ (UMBRA_WINDOWS_BUILD overrides); one Wine prefix there is
# initialised once and reused.
set -euo pipefail
# Wine maps file names outside ASCII (the lifter's and launcher's Unicode cases) only under a
# UTF-8 locale; CI starts with none at all.
export LC_ALL=C.UTF-8

# Wine's loader now and then fails to map its shared user data where address-space randomisation
# put something else (about one start in 7,000 here, Windows programs started by Windows
# programs included); with randomisation off for this script and all it starts, not once in
# 43,000 starts. Where it cannot be turned off, the suites run as they are and
# cmake/wine-run.sh restarts what Wine gave up on.
if [ -z "${UMBRA_WINDOWS_NO_ASLR:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  export UMBRA_WINDOWS_NO_ASLR=1
  exec setarch "$(uname -m)" -R bash "${BASH_SOURCE[0]}" "$@"
fi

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
# Every program is run through cmake/wine-run.sh (ctest's emulator too), which starts it again
# when Wine's loader gave up before it ran; its notes are collected here and shown at the end.
export WINE_RUN_NOTES="$OUT/wine-restarts.txt"
: >"$WINE_RUN_NOTES"
RUN=("$ROOT/cmake/wine-run.sh" "$WINE")
# One Wine server for the whole run (each program starts in a fraction of a second then),
# ended when the script ends. The server works in the prefix's folder, so that folder comes first.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p || true  # one already running for this prefix (an earlier run) does as well
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
"$WINE" cmd /c exit 0 >/dev/null 2>&1 || true

failures=()
fail() { echo "FAIL: $*"; failures+=("$1"); }
# A path of this machine as a Windows program sees it: drive Z: and backslashes.
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }

cross_build() {  # source dir, build dir, extra cmake args...
  local src="$1" bld="$2"
  shift 2
  # Under scripts/test.sh the compilers wait for the compile slots shared with the other sections.
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_TOOLCHAIN_FILE=$TOOLCHAIN" \
    ${UMBRA_COMPILE_SLOTS:+"-DCMAKE_C_COMPILER_LAUNCHER=$ROOT/cmake/compile_slot.py"} \
    ${UMBRA_COMPILE_SLOTS:+"-DCMAKE_CXX_COMPILER_LAUNCHER=$ROOT/cmake/compile_slot.py"} \
    "$@" >/dev/null && cmake --build "$bld" -j "$JOBS"
}

# ---- The lifter -----------------------------------------------------------------------------
# The Linux lifter of the same sources: the release build, brought up to date, so that both
# lifters are built from the same sources.
NATIVE_LIFTER="$(cmake -P "$ROOT/tools/umbra-lifter/build.cmake" --path)"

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
  (cd "$dir/windows" && "${RUN[@]}" "$OUT/lifter/umbra-lifter.exe" "$@" >../windows.out 2>../windows.err) ||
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
  # Names outside any ANSI code page, in the arguments and in the messages.
  cp "$INPUTS/sample.exe" "$INPUTS/café ⚔.exe"
  lift_both unicode-names -i "$INPUTS/café ⚔.exe" -o "généré ⚔"
  # Windows paths (a drive letter, backslashes, an output folder that is not there yet): the
  # same files as the Linux lifter's from the same program, the same messages but for the path.
  dir="$OUT/lift/windows-paths"
  rm -rf "$dir" && mkdir -p "$dir"
  rc=0
  (cd "$dir" && "${RUN[@]}" "$OUT/lifter/umbra-lifter.exe" --input "$(winpath "$INPUTS/sample.exe")" \
    --out "$(winpath "$dir/out")\\new folder" >windows.out 2>windows.err) || rc=$?
  if [ "$rc" != 0 ]; then
    fail "lifter-windows-paths" "exit status $rc"
  elif ! diff -u <(sed 's/[^ ]*sample\.exe/INPUT/' "$OUT/lift/sample/linux.out") \
        <(sed 's/\r$//; s/[^ ]*sample\.exe/INPUT/' "$dir/windows.out") ||
      ! diff -r -q "$OUT/lift/sample/linux/generated" "$dir/out/new folder"; then
    fail "lifter-windows-paths" "differs from the Linux lifter's run"
  else
    echo "lifter windows-paths: same files and messages from a drive-letter path"
  fi
  # The lifter tests' own PE32 programs, when its test build made them.
  for exe in "$(dirname "$NATIVE_LIFTER")"/tests/fixtures/*.exe; do
    [ -f "$exe" ] || continue
    lift_both "fixture-$(basename "$exe" .exe)" -i "$exe" -o generated
  done
  # Code nobody here wrote: Debian's zlib and lz4 under their test drivers, built for i686
  # Windows by both compilers at each optimisation level (tests/thirdparty/build.sh).
  if bash "$ROOT/tests/thirdparty/build.sh" "$OUT/thirdparty" >"$OUT/thirdparty.txt"; then
    while read -r config program exe; do
      lift_both "thirdparty-$config-$program" -i "$exe" -o generated
    done <"$OUT/thirdparty.txt"
  else
    fail "thirdparty (build)"
  fi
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
  # A lift configuration (the entry named, annotated output) and a bad one.
  entry="$(i686-w64-mingw32-objdump -f "$INPUTS/sample.exe" | sed -n 's/^start address //p')"
  printf '[[function]]\naddress = %s\nname = "start"\n' "$entry" >"$INPUTS/lift.toml"
  printf '[[function]]\naddress = 1\nnmae = 2\n' >"$INPUTS/bad.toml"
  lift_both config -i ../../../inputs/sample.exe -o generated --config ../../../inputs/lift.toml --annotate
  lift_both config-bad -i ../../../inputs/sample.exe -o generated --config ../../../inputs/bad.toml
  # The command line itself: no arguments, an unknown option, an option without its value, a
  # chunk size of 0, and the informational words.
  lift_both no-arguments
  lift_both unknown-option --bogus -o generated
  lift_both missing-value -o generated -i
  lift_both chunk-size-zero -i "$INPUTS/sample.exe" -o generated --chunk-size 0
  lift_both help --help
  lift_both version --version
else
  fail "lifter-windows (build)"
fi

# ---- The game: the runtime and the sample's lifted sources ------------------------------------
# Compared with the sample built natively for this machine, with the same arguments. Runs the
# game as the launcher does: from the project folder, the game folder passed with --game-dir.
echo "== umbra_recomp.exe from the sample's lifted sources"
GENERATED="$OUT/lift/sample/windows/generated"
if [ ! -f "$GENERATED/recomp_tables.c" ]; then
  fail "game-windows (no lifted sources)"
elif cross_build "$ROOT" "$OUT/game" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DUMBRA_GENERATED_DIR=$GENERATED" \
    >/dev/null; then
  for args in "-nomovies" "bench 3"; do
    # shellcheck disable=SC2086
    (cd "$OUT/sample" && ./sample_native $args >"$OUT/game/native.out") || fail "game-native $args"
    rc=0
    # shellcheck disable=SC2086
    (cd "$ROOT" && "${RUN[@]}" "$OUT/game/umbra_recomp.exe" --vulkan --game-dir "$(winpath "$OUT/sample")" $args \
      >"$OUT/game/windows.out" 2>"$OUT/game/windows.err") || rc=$?
    sed -i 's/\r$//' "$OUT/game/windows.out"
    if [ "$rc" != 0 ]; then
      cat "$OUT/game/windows.err"
      fail "game-windows $args" "exit status $rc"
    elif ! diff -u "$OUT/game/native.out" "$OUT/game/windows.out"; then
      fail "game-windows $args" "output differs from the native build"
    else
      echo "umbra_recomp.exe $args: prints what the native build prints ($(wc -l <"$OUT/game/native.out") lines)"
    fi
  done
else
  fail "game-windows (build)"
fi

# ---- The game's C runtime imports: a program built against msvcrt.dll ------------------------
# tests/crt/crt_stdio.c (files written, renamed and removed below Data/, standard input, the C
# library) built by MinGW GCC -O2, lifted, and run by umbra_recomp.exe: it must print the text
# it prints under Wine (tests/crt/crt_stdio.expected) and leave Data/ empty.
echo "== umbra_recomp.exe on a program built against msvcrt.dll"
CRT="$OUT/crt"
rm -rf "$CRT" && mkdir -p "$CRT/game-dir/Data"
if i686-w64-mingw32-gcc -O2 "$ROOT/tests/crt/crt_stdio.c" -o "$CRT/game-dir/VAULTEX.EXE" &&
    "$NATIVE_LIFTER" --input "$CRT/game-dir/VAULTEX.EXE" --out "$CRT/generated" >/dev/null &&
    cross_build "$ROOT" "$CRT/game" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DUMBRA_GENERATED_DIR=$CRT/generated"       >/dev/null; then
  rc=0
  (cd "$CRT/game-dir" && "${RUN[@]}" "$CRT/game/umbra_recomp.exe" --game-dir .     <"$ROOT/tests/crt/stdin.txt" >"$CRT/windows.out" 2>"$CRT/windows.err") || rc=$?
  if [ "$rc" != 5 ]; then
    tail -n 3 "$CRT/windows.err"
    fail "crt-windows" "exit status $rc (wanted 5)"
  elif ! diff -u "$ROOT/tests/crt/crt_stdio.expected" "$CRT/windows.out"; then
    fail "crt-windows" "output is not tests/crt/crt_stdio.expected"
  elif [ -n "$(ls -A "$CRT/game-dir/Data")" ]; then
    fail "crt-windows" "Data/ keeps $(ls "$CRT/game-dir/Data")"
  else
    echo "umbra_recomp.exe runs crt_stdio as Wine runs it ($(wc -l <"$CRT/windows.out") lines)"
  fi
else
  fail "crt-windows (build)"
fi

# ---- The launcher: its core and headless mode ---------------------------------------------------
# The Windows suite (tools/umbra-launcher/tests/windows): real child processes, small Windows fake
# tools, the real umbra-launcher.exe. The window needs Qt for Windows, which Debian does not ship.
echo "== launcher core and headless mode (Windows build)"
if cross_build "$ROOT/tools/umbra-launcher" "$OUT/launcher" -DUMBRA_LAUNCHER_GUI=OFF \
    -DUMBRA_LAUNCHER_TESTS=ON >/dev/null; then
  (cd "$OUT/launcher" && ctest -j "$JOBS" --timeout 300 --output-on-failure) || fail "launcher-windows"
else
  fail "launcher-windows (build)"
fi

# ---- The runtime on its test fixture ---------------------------------------------------------
echo "== runtime (Windows build) on the runtime tests' fixture"
WINE="$WINE" bash "$ROOT/tests/windows/runtime_fixture.sh" "$OUT/runtime" || fail "runtime-windows"

if [ -s "$WINE_RUN_NOTES" ]; then
  echo "Wine gave up before a program ran $(wc -l <"$WINE_RUN_NOTES") time(s); each was started again:"
  cat "$WINE_RUN_NOTES"
fi
if ((${#failures[@]})); then
  echo "FAILED (Windows): ${failures[*]}"
  exit 1
fi
echo "Windows suites passed."
