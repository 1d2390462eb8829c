#!/usr/bin/env bash
# Exact x87 end to end: the programs in programs/ (the two probes of 64-bit
# integers and long doubles, and long double code with the x87 instructions it
# reaches) built for i686 Windows by MinGW GCC and by clang at -O1 and -O2,
# kernel32 only, with the freestanding C library of tests/thirdparty/shim; each
# build runs on this processor under Wine32 (the reference) and lifted, built
# by the root CMake project as the launcher builds it. Their standard outputs
# must be equal. One PASS or FAIL line per build; exit status 1 when any failed.
#
#   tests/x87/e2e.sh <work folder> [config...]     (default: gcc-O1 gcc-O2 clang-O1 clang-O2)
# Environment: UMBRA_LIFTER (default: the lifter's release build), CC (the game's C
# compiler), UMBRA_WINE (default /usr/lib/wine/wine), UMBRA_E2E_CMAKE_ARGS, UMBRA_JOBS.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${1:?usage: tests/x87/e2e.sh <work folder> [config...]}"
shift
CONFIGS=("$@")
if ((${#CONFIGS[@]} == 0)); then CONFIGS=(gcc-O1 gcc-O2 clang-O1 clang-O2); fi
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
LIFTER="${UMBRA_LIFTER:-$(cmake -P "$ROOT/tools/umbra-lifter/build.cmake" --path)}"
WINE="${UMBRA_WINE:-/usr/lib/wine/wine}"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
SHIM="$ROOT/tests/thirdparty/shim"
export WINEPREFIX="${WINEPREFIX:-$WORK/wineprefix}" WINEDEBUG=-all LC_ALL=C.UTF-8
# The guest's code generation as the thirdparty programs have it: x87 code without SSE.
read -r -a ARCH <<< "${UMBRA_GUEST_ARCH:--mfpmath=387 -mno-sse}"

compiler_command() {
  case "$1" in
    gcc) echo "i686-w64-mingw32-gcc -nostdinc -isystem $SHIM/include" ;;
    clang) echo "clang --target=i686-w64-mingw32 -nostdinc -isystem $SHIM/include" ;;
    *) echo "unknown compiler $1" >&2; return 1 ;;
  esac
}

# Builds first, then a first Wine start in a new prefix (slow) before the parallel runs.
cases=()
for config in "${CONFIGS[@]}"; do
  compiler="${config%%-*}" opt="-${config#*-}"
  read -r -a cc <<< "$(compiler_command "$compiler")"
  for src in "$HERE"/programs/*.c; do
    program="$(basename "$src" .c)"
    dir="$WORK/$config/$program"
    mkdir -p "$dir/obj"
    "${cc[@]}" "$opt" "${ARCH[@]}" -Wall -Werror -c "$src" -o "$dir/obj/$program.o"
    "${cc[@]}" "$opt" "${ARCH[@]}" -ffreestanding -Wall -Wextra -Werror -c "$SHIM/shim.c" \
      -o "$dir/obj/shim.o"
    i686-w64-mingw32-gcc -nostdlib -Wl,--entry=_shim_start@0 "$dir"/obj/*.o -lkernel32 -lgcc \
      -o "$dir/VAULTEX.EXE"
    rm -rf "$dir/obj"
    cases+=("$config $program")
  done
done
"$WINE" cmd /c exit 0 >/dev/null 2>&1 || true

one_case() {
  set -o pipefail
  local config="$1" program="$2" dir="$WORK/$1/$2"
  local log="$dir/log.txt"
  bash "$ROOT/cmake/wine-run.sh" "$WINE" "$dir/VAULTEX.EXE" > "$dir/wine.txt" 2> "$log" ||
    { echo "FAIL $config $program: Wine: $(tail -n 1 "$log")"; return 1; }
  {
    "$LIFTER" --input "$dir/VAULTEX.EXE" --out "$dir/generated" &&
      cmake -S "$ROOT" -B "$dir/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DUMBRA_GENERATED_DIR=$dir/generated" ${CC:+"-DCMAKE_C_COMPILER=$CC"} \
        ${UMBRA_COMPILE_SLOTS:+"-DCMAKE_C_COMPILER_LAUNCHER=$ROOT/cmake/compile_slot.py"} \
        ${UMBRA_E2E_CMAKE_ARGS:-} >/dev/null &&
      cmake --build "$dir/game" -j 2 >/dev/null
  } >> "$log" 2>&1 || { echo "FAIL $config $program: lift or build (see $log)"; return 1; }
  local status=0
  "$dir/game/umbra_recomp" --game-dir "$dir" > "$dir/lifted.txt" 2>> "$log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL $config $program: exit status $status: $(tail -n 1 "$log")"
    return 1
  fi
  if ! diff -u "$dir/wine.txt" "$dir/lifted.txt" > "$dir/diff.txt"; then
    echo "FAIL $config $program: lifted output differs from Wine's (see $dir/diff.txt)"
    return 1
  fi
  echo "PASS $config $program ($(wc -l < "$dir/wine.txt") lines; $(grep -m1 '^Lifted' "$log" | sed -E 's/ into .*//'))"
}
export -f one_case
export WORK ROOT LIFTER WINE

if printf '%s\n' "${cases[@]}" | xargs -P "$JOBS" -L 1 bash -c 'one_case "$@"' _; then
  echo "All ${#cases[@]} x87 builds print under the lifter what they print under Wine."
else
  exit 1
fi
