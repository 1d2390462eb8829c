# Sourced by the benchmarks after they set ROOT (the project folder) and JOBS.

# use_release_lifter: sets LIFTER to $UMBRA_LIFTER, else to the lifter's release
# build, brought up to date.
use_release_lifter() {
  LIFTER="${UMBRA_LIFTER:-$(cmake -P "$ROOT/tools/umbra-lifter/build.cmake" --path)}"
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
