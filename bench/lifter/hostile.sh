#!/usr/bin/env bash
# Growth of the lifter's work on crafted images whose lift once grew with the square of
# their size (hostile.cpp, tests/support/hostile_images.h): a chain of switches that take
# one another in, switches that all name one function, executable sections that map the
# same 16 KB, and one function of short jumps each to the one before it (flag liveness).
# Each image is lifted at doubling sizes; for every doubling the script prints the growth
# of the time, of the peak memory and of the output, each against the size before it in
# the same run. Work proportional to the file grows about 2x per doubling (memory less,
# for the fixed part); quadratic work grows 4x.
#
# Usage: bench/lifter/hostile.sh [path/to/umbra-lifter]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${UMBRA_BENCH_DIR:-$HERE/build}/hostile"
JOBS="$(nproc 2>/dev/null || echo 2)"
mkdir -p "$WORK"
# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
if [ -n "${1:-}" ]; then LIFTER="$1"; else use_release_lifter; fi

TESTS="$ROOT/tools/umbra-lifter/tests"
GEN="$WORK/hostile"
if [ ! -x "$GEN" ] || [ "$HERE/hostile.cpp" -nt "$GEN" ] || [ "$TESTS/support/hostile_images.cpp" -nt "$GEN" ]; then
  "${CXX:-c++}" -O2 -std=c++20 -I "$TESTS" "$HERE/hostile.cpp" "$TESTS/support/hostile_images.cpp" \
    "$TESTS/support/pe_builder.cpp" -o "$GEN"
fi

# measure <image> <count>: "<seconds> <peak KiB> <output bytes> <file bytes>", best of 3.
measure() {
  local exe="$WORK/$1-$2.exe" out="$WORK/out" best_t="" best_m="" t m
  "$GEN" "$1" "$2" "$exe"
  for _ in 1 2 3; do
    rm -rf "$out"
    /usr/bin/time -o "$WORK/time.txt" -f "%e %M" "$LIFTER" --input "$exe" --out "$out" >/dev/null
    read -r t m < "$WORK/time.txt"
    if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then best_t="$t"; best_m="$m"; fi
  done
  echo "$best_t $best_m $(du -sb "$out" | cut -f1) $(stat -c %s "$exe")"
}

printf '%-9s %8s %9s %8s %9s %11s   %s\n' image count file time peak output "growth per doubling: time, peak, output"
for spec in "chain 1000 8000" "shared 1000 8000" "sections 100 800" "jumps 20000 160000"; do
  read -r image first last <<< "$spec"
  prev=""
  for ((n = first; n <= last; n *= 2)); do
    read -r t m o f < <(measure "$image" "$n")
    growth=""
    if [ -n "$prev" ]; then
      read -r pt pm po <<< "$prev"
      growth=$(awk -v t="$t" -v pt="$pt" -v m="$m" -v pm="$pm" -v o="$o" -v po="$po" \
        'BEGIN { printf "%.2fx %.2fx %.2fx", (pt > 0.005 ? t / pt : 1), m / pm, o / po }')
    fi
    printf '%-9s %8d %9d %7.2fs %7dK %11d   %s\n' "$image" "$n" "$f" "$t" "$m" "$o" "$growth"
    prev="$t $m $o"
  done
done
