#!/usr/bin/env bash
# Build time of a large program's generated code, the way the launcher builds
# it (configure RelWithDebInfo, compile with -j of the machine), measured in one
# run for two builds of the same lifted files:
#   shipped  the game build as it is
#   plain    without the tuning for lifted code (-DUMBRA_LIFTED_TUNING=OFF: guest
#            memory behind a pointer, the plain CpuState parameter and the
#            compiler's usual options), as the game was built before that tuning
#   locals   the shipped build of the faster form of the text (lifted with
#            --registers-in-locals: guest registers and flags in host locals)
# The program is bench/lifter's (statically linked C++ library code, about
# 280,000 instructions). Prints both times (the least of the runs), their ratio
# (goal: at most 1.0 plus noise: the tuning must not make the build slower), the
# faster form's build time and code size against the shipped build's, and how the
# time splits over the chunks.
#
#   bench/compile/run.sh [runs]      (default 2)
# Environment: CC (the C compiler, default clang when it runs, else cc).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${UMBRA_BENCH_DIR:-$HERE/build}"
RUNS="${1:-2}"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
CC_BENCH="${CC:-$(command -v clang || command -v cc)}"
mkdir -p "$WORK"

# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
use_release_lifter
# The same file as bench/lifter's, built once for both.
EXE="$ROOT/bench/lifter/build/program.exe"
bench_program_exe "$EXE"
rm -rf "$WORK/generated" "$WORK/generated-locals"
"$LIFTER" --input "$EXE" --out "$WORK/generated" | tail -n 1
"$LIFTER" --input "$EXE" --out "$WORK/generated-locals" --registers-in-locals >/dev/null
gen_bytes() { cat "$WORK/$1"/recomp_chunk_*.c | wc -c; }
awk -v a="$(gen_bytes generated-locals)" -v b="$(gen_bytes generated)" \
  'BEGIN { printf "generated C bytes: specified %d, locals %d, locals / specified = %.3f\n", b, a, a / b }'
INSNS=$(i686-w64-mingw32-objdump -d "$EXE" | grep -c '^ *[0-9a-f]*:	' || true)
echo "input: $EXE (about $INSNS instructions), $(ls "$WORK"/generated/recomp_chunk_*.c | wc -l) chunks, C compiler $CC_BENCH, -j $JOBS"

# build_once <name> <tuning ON|OFF> [generated folder]: configures afresh, prints the seconds
# of the build.
build_once() {
  local dir="$WORK/$1"
  rm -rf "$dir"
  local t0 t1
  t0=$(date +%s.%N)
  build_game "$dir" "$WORK/${3:-generated}" "$CC_BENCH" "-DUMBRA_LIFTED_TUNING=$2"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", b - a }'
}

best_shipped="" best_plain="" best_locals=""
for _ in $(seq "$RUNS"); do
  t=$(build_once locals ON generated-locals)
  if [ -z "$best_locals" ] || awk -v a="$t" -v b="$best_locals" 'BEGIN { exit !(a < b) }'; then best_locals=$t; fi
  t=$(build_once shipped ON)
  if [ -z "$best_shipped" ] || awk -v a="$t" -v b="$best_shipped" 'BEGIN { exit !(a < b) }'; then best_shipped=$t; fi
  t=$(build_once plain OFF)
  if [ -z "$best_plain" ] || awk -v a="$t" -v b="$best_plain" 'BEGIN { exit !(a < b) }'; then best_plain=$t; fi
done
echo "shipped  ${best_shipped} s  (configure and build)"
echo "plain    ${best_plain} s  (game build untuned)"
echo "locals   ${best_locals} s  (the faster form, registers in locals)"
awk -v a="$best_locals" -v b="$best_shipped" 'BEGIN { printf "locals / shipped = %.2fx  (build time)\n", a / b }'
awk -v a="$best_shipped" -v b="$best_plain" \
  'BEGIN { r = a / b; printf "shipped / plain = %.2fx  (goal <= 1.0x plus noise: %s)\n", r, (r <= 1.05 ? "met" : "NOT met") }'
# The longest compile steps of the last shipped build (ninja's log: start, end in ms).
echo "longest compile steps (shipped):"
awk -F'\t' 'NR > 1 { printf "  %6.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$WORK/shipped/.ninja_log" |
  sort -rn | head -n 4 | sed "s#CMakeFiles/umbra_recomp.dir/##"
# The code size both ways (the jump tables add to it, fewer state reloads take from it).
if command -v size >/dev/null; then
  text() { size "$WORK/$1/umbra_recomp" | awk 'NR == 2 { print $1 }'; }
  awk -v a="$(text shipped)" -v b="$(text plain)" \
    'BEGIN { printf "code (text) bytes: shipped %d, plain %d, shipped / plain = %.3f\n", a, b, a / b }'
  awk -v a="$(text locals)" -v b="$(text shipped)" \
    'BEGIN { printf "code (text) bytes: locals %d, locals / shipped = %.3f\n", a, a / b }'
fi
