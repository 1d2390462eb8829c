#!/usr/bin/env bash
# End to end on code nobody here wrote: builds the third-party test programs
# (build.sh), lifts every Windows build, builds each with the root CMake
# project as the launcher does (RelWithDebInfo), runs it and compares its
# standard output with the native build's. Prints one PASS or FAIL line per
# build; the exit status is 1 when any failed.
#
#   tests/thirdparty/e2e.sh <work folder> [config...]
# Environment: UMBRA_LIFTER (default: the lifter's release build, brought up to date), CC (the game's C
# compiler), UMBRA_E2E_KIB (test size, default 256), UMBRA_E2E_CMAKE_ARGS (more
# configure arguments, e.g. a sanitizer build or a toolchain file), UMBRA_E2E_EMULATOR (the
# command that runs a game built for another machine, e.g. qemu-user), UMBRA_JOBS (builds at a
# time).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${1:?usage: tests/thirdparty/e2e.sh <work folder> [config...]}"
shift
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
export UMBRA_GAME_CMAKE_ARGS="${UMBRA_E2E_CMAKE_ARGS:-}"
# shellcheck source=../lifted_game.sh
. "$HERE/../lifted_game.sh"
KIB="${UMBRA_E2E_KIB:-256}"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

bash "$HERE/build.sh" "$WORK/programs" "$@" > "$WORK/programs.txt"

# The example test prints zlib's compile flags, which encode the target's type sizes
# (4-byte long and pointers on i686 Windows, 8-byte on a 64-bit host): that one value
# is left out of the comparison.
normalise() { sed -E 's/(compile flags = )0x[0-9a-f]+/\1(target)/'; }

for program in $(awk '{ print $2 }' "$WORK/programs.txt" | sort -u); do
  "$WORK/programs/native/$program" "$KIB" | normalise > "$WORK/programs/native/$program.out"
done

# one_case <config> <program> <VAULTEX.EXE>: lift, build, run, compare.
one_case() {
  set -o pipefail
  local config="$1" program="$2" exe="$3" dir="$WORK/$1/$2"
  mkdir -p "$dir"
  local log="$dir/log.txt"
  lifted_game_build "$exe" "$dir" "$log" ||
    { echo "FAIL $config $program: lift or build (see $log)"; return 1; }
  local status=0
  ${UMBRA_E2E_EMULATOR:-} "$dir/game/umbra_recomp" --game-dir "$(dirname "$exe")" "$KIB" 2>> "$log" | normalise > "$dir/out.txt" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL $config $program: exit status $status: $(tail -n 1 "$log")"
    return 1
  fi
  if ! diff -u "$WORK/programs/native/$program.out" "$dir/out.txt" > "$dir/diff.txt"; then
    echo "FAIL $config $program: output differs from the native build (see $dir/diff.txt)"
    return 1
  fi
  echo "PASS $config $program ($(grep -m1 '^Lifted' "$log" | sed -E 's/ into .*//'))"
}
export -f one_case normalise
export WORK ROOT KIB

if xargs -P "$JOBS" -L 1 bash -c 'one_case "$@"' _ < "$WORK/programs.txt"; then
  echo "All $(wc -l < "$WORK/programs.txt") third-party builds print what their native builds print."
else
  exit 1
fi
