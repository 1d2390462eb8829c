# Lifts a PE32 program and builds the game from its lifted sources with the root
# CMake project, as the launcher does (RelWithDebInfo). Sourced by the suites that
# run programs lifted (tests/thirdparty/e2e.sh, tests/ordinary/run.sh):
#
#   . tests/lifted_game.sh
#   lifted_game_build <program.exe> <folder> [log]
#
# leaves <folder>/generated (the lifter's output) and <folder>/game/umbra_recomp;
# the lifter's lines and the build's messages go to the log (default <folder>/log.txt).
# Returns non-zero when the lift or the build failed. A second call with the same
# program rebuilds nothing: the lifter rewrites only files whose bytes change.
# Environment: UMBRA_LIFTER (default: the lifter's release build, brought up to date), UMBRA_LIFTER_ARGS (more
# lifter arguments, split at blanks, e.g. another form of the generated text), CC (the game's C
# compiler), UMBRA_GAME_CMAKE_ARGS (more configure arguments, split at blanks),
# UMBRA_GAME_BUILD_JOBS (compile jobs of one game build, default 2), UMBRA_COMPILE_SLOTS (the
# compilers wait for compile slots shared with the other builds, cmake/compile_slot.py).
UMBRA_ROOT="${UMBRA_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
UMBRA_LIFTER="${UMBRA_LIFTER:-$(cmake -P "$UMBRA_ROOT/tools/umbra-lifter/build.cmake" --path)}"

lifted_game_build() {
  local exe="$1" dir="$2" log="${3:-$2/log.txt}" status=0
  mkdir -p "$dir"
  # shellcheck disable=SC2086  # the extra arguments are split at blanks on purpose
  {
    "$UMBRA_LIFTER" ${UMBRA_LIFTER_ARGS:-} --input "$exe" --out "$dir/generated" &&
      cmake -S "$UMBRA_ROOT" -B "$dir/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DUMBRA_GENERATED_DIR=$dir/generated" ${CC:+"-DCMAKE_C_COMPILER=$CC"} \
        ${UMBRA_COMPILE_SLOTS:+"-DCMAKE_C_COMPILER_LAUNCHER=$UMBRA_ROOT/cmake/compile_slot.py"} \
        ${UMBRA_GAME_CMAKE_ARGS:-} >/dev/null &&
      cmake --build "$dir/game" -j "${UMBRA_GAME_BUILD_JOBS:-2}" > "$dir/build-output.txt"
  } > "$log" 2>&1 || status=$?
  # Ninja prints a failed command's messages on its standard output: they go to the log too.
  if [ -f "$dir/build-output.txt" ]; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$dir/build-output.txt" >> "$log" || true
    rm -f "$dir/build-output.txt"
  fi
  return "$status"
}
export -f lifted_game_build
export UMBRA_ROOT UMBRA_LIFTER
