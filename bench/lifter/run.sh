#!/usr/bin/env bash
# Lifter benchmark: builds a large PE32 (program.cpp, statically linked with
# i686-w64-mingw32-g++), then times the whole lifter run against
# "i686-w64-mingw32-objdump -d -M intel" on the same file, in the same run.
# Prints both times (best of N runs), their ratio and the lifter's peak memory.
# Target: ratio <= 0.50.
#
# Then the section lookups: crafted images with 16,384 and with 65,535 tiny sections
# (many_sections.cpp), each lifted and disassembled by objdump in the same run. With
# lookups logarithmic per address the lifter's time grows with the file as objdump's
# does, so the ratio stays about the same at both sizes (target <= 1.00 at each); lookups
# linear per address made it grow with the square (the large file took seconds).
#
# Usage: bench/lifter/run.sh [path/to/umbra-lifter] [runs]
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${UMBRA_BENCH_DIR:-$HERE/build}"
RUNS="${2:-3}"
mkdir -p "$WORK"

LIFTER="${1:-}"
if [ -z "$LIFTER" ]; then
  LIFTER_BUILD="$ROOT/tools/umbra-lifter/build/bench"
  cmake -S "$ROOT/tools/umbra-lifter" -B "$LIFTER_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DUMBRA_LIFTER_TESTS=OFF >/dev/null
  cmake --build "$LIFTER_BUILD" --target umbra-lifter -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  LIFTER="$LIFTER_BUILD/umbra-lifter"
fi

# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
EXE="$WORK/program.exe"
bench_program_exe "$EXE"
CODE_HEX=$(i686-w64-mingw32-objdump -h "$EXE" | awk '$2 == ".text" { print $3; exit }')
CODE_BYTES=$((16#${CODE_HEX:-0}))
echo "input: $EXE ($(stat -c %s "$EXE") bytes, .text $CODE_BYTES bytes)"

# best_of <command...>: prints "<seconds> <peak KiB>" of the fastest of $RUNS runs.
best_of() {
  local best_t="" best_m="" t m
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -o "$WORK/time.txt" -f "%e %M" "$@" >/dev/null 2>&1
    read -r t m < "$WORK/time.txt"
    if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then
      best_t="$t"; best_m="$m"
    fi
  done
  echo "$best_t $best_m"
}

OUT="$WORK/generated"
rm -rf "$OUT"
"$LIFTER" --input "$EXE" --out "$OUT" | tail -n 1
read -r LIFT_T LIFT_M < <(best_of "$LIFTER" --input "$EXE" --out "$OUT")
# Writing every file into an empty folder (the first build) and rewriting nothing
# (every later build) are timed separately; the folder removal is part of the
# first figure and takes a few milliseconds.
read -r FRESH_T FRESH_M < <(best_of sh -c 'rm -rf "$1" && exec "$2" --input "$3" --out "$1"' sh \
  "$OUT.fresh" "$LIFTER" "$EXE")
read -r DUMP_T _ < <(best_of i686-w64-mingw32-objdump -d -M intel "$EXE")

awk -v l="$LIFT_T" -v f="$FRESH_T" -v o="$DUMP_T" -v m="$LIFT_M" -v fm="$FRESH_M" 'BEGIN {
  printf "objdump -d -M intel:             %.2f s\n", o
  printf "umbra-lifter (fresh output):     %.2f s, peak %.1f MiB\n", f, fm / 1024
  printf "umbra-lifter (unchanged output): %.2f s, peak %.1f MiB\n", l, m / 1024
  if (o > 0) printf "ratio lifter/objdump: fresh %.2f, unchanged %.2f (target <= 0.50)\n", f / o, l / o
}'

# The section lookups on crafted files with many tiny sections.
GEN="$WORK/many_sections"
LIFTER_TESTS="$ROOT/tools/umbra-lifter/tests"
if [ ! -x "$GEN" ] || [ "$HERE/many_sections.cpp" -nt "$GEN" ] || \
    [ "$LIFTER_TESTS/support/many_sections.cpp" -nt "$GEN" ]; then
  "${CXX:-c++}" -O2 -std=c++20 -I "$LIFTER_TESTS" "$HERE/many_sections.cpp" \
    "$LIFTER_TESTS/support/many_sections.cpp" "$LIFTER_TESTS/support/pe_builder.cpp" -o "$GEN"
fi
for count in 16384 65535; do
  "$GEN" "$count" "$WORK/sections$count.exe"
  read -r SECTION_T _ < <(best_of "$LIFTER" --input "$WORK/sections$count.exe" \
    --out "$WORK/sections$count.generated")
  read -r SECTION_DUMP_T _ < <(best_of i686-w64-mingw32-objdump -d -M intel "$WORK/sections$count.exe")
  awk -v n="$count" -v l="$SECTION_T" -v o="$SECTION_DUMP_T" 'BEGIN {
    printf "%6d sections: umbra-lifter %.2f s, objdump %.2f s", n, l, o
    if (o > 0) printf ", ratio %.2f (target <= 1.00)", l / o
    printf "\n"
  }'
done
