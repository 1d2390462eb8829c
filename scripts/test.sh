#!/usr/bin/env bash
# Sets up a fresh machine and runs every test of the repository:
# each CMake project in a release build, the lifter and the launcher core again
# under AddressSanitizer + UndefinedBehaviorSanitizer, and the lifter's fuzz
# target for a bounded time.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh

JOBS="$(nproc 2>/dev/null || echo 2)"
FUZZ_SECONDS="${UMBRA_FUZZ_SECONDS:-60}"
failures=()

run_ctest() {  # build dir, label
  if ! (cd "$1" && ctest --output-on-failure -j "$JOBS"); then
    failures+=("$2")
  fi
}

build_project() {  # source dir, build dir, extra cmake args...
  local src="$1" bld="$2"
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja "$@" >/dev/null
  cmake --build "$bld" -j "$JOBS"
}

SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The lifter first: the other projects' tests run the release lifter.
LIFTER=tools/umbra-lifter
if [ -f "$LIFTER/CMakeLists.txt" ]; then
  echo "== lifter (release)"
  build_project "$LIFTER" "$LIFTER/build/release" -DCMAKE_BUILD_TYPE=Release
  run_ctest "$LIFTER/build/release" "lifter"

  echo "== lifter (ASan+UBSan)"
  build_project "$LIFTER" "$LIFTER/build/asan" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS=$SAN_FLAGS" "-DCMAKE_C_FLAGS=$SAN_FLAGS" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
  run_ctest "$LIFTER/build/asan" "lifter-asan"

  if [ -f "$LIFTER/fuzz/CMakeLists.txt" ]; then
    echo "== lifter fuzz (${FUZZ_SECONDS}s)"
    build_project "$LIFTER" "$LIFTER/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DUMBRA_LIFTER_FUZZ=ON \
      -DUMBRA_LIFTER_TESTS=OFF
    mkdir -p "$LIFTER/build/fuzz/corpus"
    if ! "$LIFTER/build/fuzz/fuzz/umbra_lifter_fuzz" -max_total_time="$FUZZ_SECONDS" \
        -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$LIFTER/build/fuzz/" \
        "$LIFTER/build/fuzz/corpus" "$LIFTER/fuzz/seeds"; then
      failures+=("lifter-fuzz")
    fi
  fi
fi

LAUNCHER=tools/umbra-launcher
if [ -f "$LAUNCHER/CMakeLists.txt" ]; then
  echo "== launcher (release)"
  build_project "$LAUNCHER" "$LAUNCHER/build/release" -DCMAKE_BUILD_TYPE=Release
  QT_QPA_PLATFORM=offscreen run_ctest "$LAUNCHER/build/release" "launcher"

  echo "== launcher core (ASan+UBSan)"
  build_project "$LAUNCHER" "$LAUNCHER/build/asan" -DCMAKE_BUILD_TYPE=Debug \
    -DUMBRA_LAUNCHER_GUI=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS=$SAN_FLAGS" "-DCMAKE_C_FLAGS=$SAN_FLAGS" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
  ASAN_OPTIONS=detect_leaks=0 run_ctest "$LAUNCHER/build/asan" "launcher-asan"
fi

# Runtime, game build and end-to-end tests.
if [ -f tests/CMakeLists.txt ]; then
  echo "== runtime and end-to-end"
  build_project tests build-tests -DCMAKE_BUILD_TYPE=Release
  run_ctest build-tests "runtime"
fi

if ((${#failures[@]})); then
  echo "FAILED: ${failures[*]}"
  exit 1
fi
echo "All test suites passed."
