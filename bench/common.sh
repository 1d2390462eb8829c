# Sourced by the benchmarks after they set ROOT (the project folder) and JOBS.

# use_release_lifter: sets LIFTER to $UMBRA_LIFTER, else to the lifter's release
# build, brought up to date.
use_release_lifter() {
  LIFTER="${UMBRA_LIFTER:-$(cmake -P "$ROOT/tools/umbra-lifter/build.cmake" --path)}"
}

# build_game <build folder> <generated folder> <C compiler> [configure arguments...]: the game
# built from the generated sources as the launcher builds it (Ninja, RelWithDebInfo), -j $JOBS.
build_game() {
  local build="$1" generated="$2" cc="$3"
  shift 3
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_COMPILER=$cc" \
    "-DUMBRA_GENERATED_DIR=$generated" "$@" >/dev/null
  cmake --build "$build" -j "$JOBS" >/dev/null
}

# bench_program_exe <path>: the large PE32 of bench/lifter/program.cpp (statically
# linked C++ library code) at <path>, built when missing or older than its source.
bench_program_exe() {
  local src="$ROOT/bench/lifter/program.cpp"
  if [ ! -f "$1" ] || [ "$src" -nt "$1" ]; then
    mkdir -p "$(dirname "$1")"
    i686-w64-mingw32-g++ -O2 -std=c++17 -static "$src" -o "$1"
  fi
}
