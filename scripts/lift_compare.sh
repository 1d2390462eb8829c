#!/usr/bin/env bash
# Lifts a set of real PE32 programs with a reference lifter (once: its folders are kept) and
# with the lifter under test, at the default chunk size and at two small ones, and compares
# the generated folders byte for byte. Prints one line per program and configuration and
# "N same, N differ"; exits 1 when any differ.
#
#   scripts/lift_compare.sh <work-folder> <reference-lifter> [lifter] [program...]
# Without programs: the sample built by GCC and by clang, the lifter's test fixtures, the
# third-party builds of tests/thirdparty/build.sh, the large benchmark program and MinGW's
# own DLLs (built into <work-folder> when missing).
# LIFT_COMPARE_ARGS: extra arguments for the lifter under test; by default "--no-resume" and
# "--no-fault-calls" where it has them, so that a reference from before the resumption of
# non-local transfers and the reports of divide errors and int3 compares with the text it
# would give without them. The image record (recomp_image.c), which such a reference does
# not write, is left out of the comparison.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="${1:?usage: scripts/lift_compare.sh <work-folder> <reference-lifter> [lifter] [program...]}"
REF="${2:?reference lifter}"
NEW="${3:-$(cmake -P "$ROOT/tools/umbra-lifter/build.cmake" --path)}"
shift $(( $# < 3 ? $# : 3 ))
if [ -z "${LIFT_COMPARE_ARGS+set}" ]; then
  LIFT_COMPARE_ARGS=""
  for option in --no-resume --no-fault-calls; do
    if "$NEW" --help | grep -q -- "$option"; then LIFT_COMPARE_ARGS+=" $option"; fi
  done
fi
read -r -a NEW_ARGS <<< "${LIFT_COMPARE_ARGS:-}"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
export LC_ALL=C.UTF-8

programs=("$@")
if ((${#programs[@]} == 0)); then
  [ -f "$WORK/in/sample-gcc/VAULTEX.EXE" ] || bash "$ROOT/samples/build.sh" "$WORK/in/sample-gcc" >/dev/null
  [ -f "$WORK/in/sample-clang/VAULTEX.EXE" ] ||
    MINGW_CC="clang --target=i686-w64-mingw32" bash "$ROOT/samples/build.sh" "$WORK/in/sample-clang" >/dev/null
  [ -d "$WORK/in/tp/clang-O3" ] ||
    bash "$ROOT/tests/thirdparty/build.sh" "$WORK/in/tp" gcc-O2 gcc-Os clang-O2 clang-O3 >/dev/null
  if [ ! -f "$WORK/in/bench_program.exe" ]; then
    i686-w64-mingw32-g++ -O2 -std=c++17 -static "$ROOT/bench/lifter/program.cpp" -o "$WORK/in/bench_program.exe"
  fi
  for f in "$ROOT"/tools/umbra-lifter/tests/fixtures/*.c; do
    exe="$WORK/in/fixtures/$(basename "$f" .c).exe"
    [ -f "$exe" ] || { mkdir -p "$WORK/in/fixtures"; i686-w64-mingw32-gcc -O1 -fno-omit-frame-pointer \
      -falign-functions=16 -fno-inline-functions -fno-toplevel-reorder -o "$exe" "$f"; }
  done
  programs+=("$WORK"/in/sample-*/VAULTEX.EXE "$WORK"/in/tp/*/*/VAULTEX.EXE "$WORK/in/bench_program.exe"
    "$WORK"/in/fixtures/*.exe)
  for d in /usr/lib/gcc/i686-w64-mingw32/12-win32/*.dll; do programs+=("$d"); done
fi

same=0 differ=0
for p in "${programs[@]}"; do
  name="$(realpath --relative-to=/ "$p" | tr '/' '_')"
  for chunk in 250 7 1; do
    ref="$WORK/ref/$name/$chunk" out="$WORK/new/$name/$chunk"
    if [ ! -f "$ref/.done" ]; then
      rm -rf "$ref"; mkdir -p "$ref"
      "$REF" --input "$p" --out "$ref/generated" --chunk-size "$chunk" > "$ref/stdout" 2>&1 || echo "exit $?" >> "$ref/stdout"
      touch "$ref/.done"
    fi
    rm -rf "$out"; mkdir -p "$out"
    "$NEW" "${NEW_ARGS[@]}" --input "$p" --out "$out/generated" --chunk-size "$chunk" > "$out/stdout" 2>&1 || echo "exit $?" >> "$out/stdout"
    touch "$out/.done"
    # recomp_form.txt, the stamp of the text's form, is newer than some references.
    if diff -r -x recomp_image.c -x recomp_form.txt "$ref" "$out" > "$out.diff" 2>&1; then
      same=$((same + 1)); rm -f "$out.diff"
    else
      differ=$((differ + 1)); echo "DIFFER: $p (chunk size $chunk), see $out.diff"
    fi
  done
done
echo "lift-compare: $same passed, $differ failed"
((differ == 0))
