#!/usr/bin/env bash
# The C runtime's imports against Wine: each program here is built the ordinary
# way (MinGW GCC -O2 and clang -O2 for i686-w64-mingw32, against msvcrt.dll),
# lifted, built with the root CMake project as the launcher does, and run both
# lifted and under Wine from copies of one game folder. Standard output, exit
# status and the files left in Data/ must be the same, and standard output must
# be the expected text (<program>.expected), so that a program failing the same
# way twice does not pass. crt_stops.c's scenarios run lifted only: each must
# stop with its message (or, for commands, be refused and go on).
#
#   tests/crt/run.sh <work folder>
# Environment: UMBRA_LIFTER (default: the lifter's release build), UMBRA_WINE
# (default /usr/lib/wine/wine), WINEPREFIX (default <work>/wineprefix),
# UMBRA_JOBS (builds at a time). Prints "N passed, N failed".
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${1:?usage: tests/crt/run.sh <work folder>}"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$WORK/wineprefix}"
LIFTER="${UMBRA_LIFTER:-$ROOT/tools/umbra-lifter/build/release/umbra-lifter}"
WINE="${UMBRA_WINE:-/usr/lib/wine/wine}"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
LIBGCC_DIR="$(dirname "$(i686-w64-mingw32-gcc -print-libgcc-file-name)")"
export HERE ROOT WORK LIFTER WINE LIBGCC_DIR

# program, extra flags (msvcrt's printf rather than MinGW's), standard input
CASES=(
  "crt_stdio||stdin.txt"
  "msvcrt_printf|-D__USE_MINGW_ANSI_STDIO=0|"
  "kernel32_calls||"
)
COMPILERS=(gcc-O2 clang-O2)

compile() { # <compiler> <source> <out.exe> [flags...]
  local cc="$1" src="$2" out="$3"
  shift 3
  case "$cc" in
    gcc-O2) i686-w64-mingw32-gcc -O2 "$@" "$src" -o "$out" ;;
    clang-O2) clang --target=i686-w64-mingw32 -O2 -L"$LIBGCC_DIR" "$@" "$src" -o "$out" ;;
  esac
}

# build_game <dir>: lift <dir>/VAULTEX.EXE and build umbra_recomp in <dir>/game.
build_game() {
  local dir="$1"
  "$LIFTER" --input "$dir/VAULTEX.EXE" --out "$dir/generated" >"$dir/build.log" 2>&1 &&
    cmake -S "$ROOT" -B "$dir/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DUMBRA_GENERATED_DIR=$dir/generated" >>"$dir/build.log" 2>&1 &&
    cmake --build "$dir/game" -j 2 >>"$dir/build.log" 2>&1
}

one_case() { # <compiler> <program|flags|stdin>
  local cc="$1" program flags input
  IFS='|' read -r program flags input <<<"$2"
  local dir="$WORK/$cc/$program"
  rm -rf "$dir" && mkdir -p "$dir/lifted/Data" "$dir/wine/Data"
  # shellcheck disable=SC2086
  compile "$cc" "$HERE/$program.c" "$dir/VAULTEX.EXE" $flags -Wno-format >"$dir/build.log" 2>&1 &&
    build_game "$dir" || { echo "FAIL $cc $program: build (see $dir/build.log)"; return 1; }
  cp "$dir/VAULTEX.EXE" "$dir/lifted/" && cp "$dir/VAULTEX.EXE" "$dir/wine/"
  local in=/dev/null
  [ -n "$input" ] && in="$HERE/$input"
  (cd "$dir/lifted" && "$dir/game/umbra_recomp" --game-dir . <"$in" >../lifted.out 2>../lifted.err)
  local lifted_rc=$?
  (cd "$dir/wine" && "$ROOT/cmake/wine-run.sh" "$WINE" VAULTEX.EXE <"$in" >../wine.out 2>../wine.err)
  local wine_rc=$?
  if [ "$lifted_rc" != "$wine_rc" ]; then
    echo "FAIL $cc $program: exit status $lifted_rc lifted, $wine_rc under Wine: $(tail -n 1 "$dir/lifted.err")"
    return 1
  fi
  if ! cmp -s "$dir/lifted.out" "$dir/wine.out"; then
    diff "$dir/lifted.out" "$dir/wine.out" >"$dir/diff.txt"
    echo "FAIL $cc $program: output differs from Wine's (see $dir/diff.txt)"
    return 1
  fi
  if ! diff -r "$dir/lifted/Data" "$dir/wine/Data" >"$dir/data-diff.txt"; then
    echo "FAIL $cc $program: Data/ differs from Wine's (see $dir/data-diff.txt)"
    return 1
  fi
  if ! cmp -s "$dir/lifted.out" "$HERE/$program.expected"; then
    echo "FAIL $cc $program: output is not $program.expected (both runs print it)"
    return 1
  fi
  echo "PASS $cc $program (exit status $lifted_rc)"
}

# stop_case <scenario> <exit status> <text in standard error, or in standard output for status 0>
stop_case() {
  local dir="$WORK/gcc-O2/crt_stops" r=0
  (cd "$dir" && "$dir/game/umbra_recomp" --game-dir . "$1" >"$1.out" 2>"$1.err" </dev/null) || r=$?
  local where="$dir/$1.err"
  [ "$2" = 0 ] && where="$dir/$1.out"
  if [ "$r" != "$2" ] || ! grep -qF -- "$3" "$where"; then
    echo "FAIL stop $1: exit status $r (wanted $2), $(tail -n 1 "$dir/$1.err")"
    return 1
  fi
  echo "PASS stop $1"
}
export -f compile build_game one_case stop_case

mkdir -p "$WINEPREFIX"
"$WINE" cmd /c exit 0 >/dev/null 2>&1 || true # the prefix's first start, once

: >"$WORK/results.txt"
{
  for cc in "${COMPILERS[@]}"; do
    for k in "${CASES[@]}"; do printf '%s\n%s\n' "$cc" "$k"; done
  done
} | xargs -d '\n' -n 2 -P "$JOBS" bash -c 'one_case "$@"' _ >>"$WORK/results.txt"

stops="$WORK/gcc-O2/crt_stops"
rm -rf "$stops" && mkdir -p "$stops/Data"
if compile gcc-O2 "$HERE/crt_stops.c" "$stops/VAULTEX.EXE" -D__USE_MINGW_ANSI_STDIO=0 -Wno-format \
    >"$stops/build.log" 2>&1 && build_game "$stops"; then
  {
    stop_case wild 70 "msvcrt.dll!memset: destination 0x12345678 (16 bytes) is not in guest memory"
    stop_case data 70 "(read through the import slot of msvcrt.dll!_sys_nerr, a data import that has no host storage)"
    stop_case percent-n 70 "msvcrt.dll!printf: the %n conversion (a write through a format argument) is refused"
    stop_case longjmp 0 "longjmp came back with 3"
    stop_case longjmp-stale 70 "msvcrt.dll!longjmp: longjmp to the buffer at 0x"
    stop_case longjmp-stale 70 "in a frame that has returned"
    stop_case system 0 "system -1 popen refused"
    stop_case features 0 "mmx 0 sse 0 sse2 0"
  } >>"$WORK/results.txt"
else
  echo "FAIL stops: build (see $stops/build.log)" >>"$WORK/results.txt"
fi

sort "$WORK/results.txt"
passed=$(grep -c '^PASS' "$WORK/results.txt")
failed=$(grep -c '^FAIL' "$WORK/results.txt")
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
