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

# Every suite below must exist: a missing folder is a failure, never a skipped suite.
for suite in tools/umbra-lifter/CMakeLists.txt tools/umbra-lifter/fuzz/CMakeLists.txt \
    tools/umbra-launcher/CMakeLists.txt tests/CMakeLists.txt tests/differential/CMakeLists.txt; do
  if [ ! -f "$suite" ]; then
    echo "missing test suite: $suite"
    failures+=("missing $(dirname "$suite")")
  fi
done

run_ctest() {  # build dir, label
  if ! (cd "$1" && ctest --output-on-failure -j "$JOBS"); then
    failures+=("$2")
  fi
}

build_project() {  # source dir, build dir, extra cmake args...
  local src="$1" bld="$2"
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja "$@" >/dev/null && cmake --build "$bld" -j "$JOBS"
}

build_and_test() {  # label, source dir, build dir, extra cmake args...
  local label="$1"
  shift
  if build_project "$@"; then
    run_ctest "$2" "$label"
  else
    failures+=("$label (build)")
  fi
}

SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The lifter first: the other projects' tests run the release lifter.
LIFTER=tools/umbra-lifter
if [ -f "$LIFTER/CMakeLists.txt" ]; then
  echo "== lifter (release)"
  build_and_test "lifter" "$LIFTER" "$LIFTER/build/release" -DCMAKE_BUILD_TYPE=Release \
    -DUMBRA_LIFTER_TESTS=ON

  echo "== lifter (ASan+UBSan)"
  build_and_test "lifter-asan" "$LIFTER" "$LIFTER/build/asan" -DCMAKE_BUILD_TYPE=Debug \
    -DUMBRA_LIFTER_TESTS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS=$SAN_FLAGS" "-DCMAKE_C_FLAGS=$SAN_FLAGS" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"

  if [ -f "$LIFTER/fuzz/CMakeLists.txt" ]; then
    echo "== lifter fuzz (${FUZZ_SECONDS}s)"
    if build_project "$LIFTER" "$LIFTER/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DUMBRA_LIFTER_FUZZ=ON \
      -DUMBRA_LIFTER_TESTS=OFF; then
      mkdir -p "$LIFTER/build/fuzz/corpus"
      if ! "$LIFTER/build/fuzz/fuzz/umbra_lifter_fuzz" -max_total_time="$FUZZ_SECONDS" \
          -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$LIFTER/build/fuzz/" \
          "$LIFTER/build/fuzz/corpus" "$LIFTER/fuzz/seeds"; then
        failures+=("lifter-fuzz")
      fi
    else
      failures+=("lifter-fuzz (build)")
    fi
  fi
fi

LAUNCHER=tools/umbra-launcher
if [ -f "$LAUNCHER/CMakeLists.txt" ]; then
  echo "== launcher (release)"
  QT_QPA_PLATFORM=offscreen build_and_test "launcher" "$LAUNCHER" "$LAUNCHER/build/release" \
    -DCMAKE_BUILD_TYPE=Release -DUMBRA_LAUNCHER_TESTS=ON -DUMBRA_LAUNCHER_GUI=ON

  echo "== launcher window: pictures of each tab, a real window under Xvfb"
  if ! UMBRA_LAUNCHER_BUILD_DIR="$ROOT/$LAUNCHER/build/release" \
      bash scripts/render_launcher.sh "$ROOT/build-pictures"; then
    failures+=("launcher-window")
  fi

  echo "== launcher core (ASan+UBSan)"
  ASAN_OPTIONS=detect_leaks=0 build_and_test "launcher-asan" "$LAUNCHER" "$LAUNCHER/build/asan" \
    -DCMAKE_BUILD_TYPE=Debug \
    -DUMBRA_LAUNCHER_GUI=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS=$SAN_FLAGS" "-DCMAKE_C_FLAGS=$SAN_FLAGS" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
fi

# Runtime, game build and end-to-end tests.
if [ -f tests/CMakeLists.txt ]; then
  echo "== runtime and end-to-end"
  build_and_test "runtime" tests build-tests -DCMAKE_BUILD_TYPE=Release
fi

# Code nobody here wrote (Debian's zlib and lz4 with their own tests), built for
# i686 Windows by MinGW GCC at four optimisation levels and by clang, lifted, built
# as the launcher builds and compared with its native build.
if [ -f tests/thirdparty/e2e.sh ]; then
  echo "== third-party programs end to end (zlib, lz4)"
  if ! UMBRA_JOBS="$JOBS" bash tests/thirdparty/e2e.sh build-thirdparty \
      gcc-O1 gcc-O2 gcc-O3 gcc-Os clang-O2; then
    failures+=("thirdparty")
  fi
  # The launcher's own choice of C compiler for the game, with the state layout
  # that only clang gets (guest memory as the state's last member).
  echo "== third-party programs end to end, game built with clang"
  if ! CC=clang UMBRA_JOBS="$JOBS" bash tests/thirdparty/e2e.sh build-thirdparty-clang \
      gcc-O2 clang-O2; then
    failures+=("thirdparty-clang")
  fi
  echo "== third-party programs end to end, game built with ASan+UBSan (Debug)"
  if ! ASAN_OPTIONS=detect_leaks=0 CC=clang CFLAGS="$SAN_FLAGS" LDFLAGS="-fsanitize=address,undefined" \
      UMBRA_E2E_KIB=64 UMBRA_E2E_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug" UMBRA_JOBS="$JOBS" \
      bash tests/thirdparty/e2e.sh build-thirdparty-sanitizers gcc-O2 clang-O2; then
    failures+=("thirdparty-sanitizers")
  fi
fi

# Exact x87: long double and 64-bit integer programs, built for i686 Windows by
# MinGW GCC and clang, print lifted what they print on this processor under Wine32.
if [ -f tests/x87/e2e.sh ]; then
  echo "== x87 programs end to end against Wine32 (game built with cc, then clang)"
  if ! UMBRA_JOBS="$JOBS" bash tests/x87/e2e.sh build-x87; then
    failures+=("x87")
  fi
  if ! CC=clang UMBRA_JOBS="$JOBS" bash tests/x87/e2e.sh build-x87-clang gcc-O2 clang-O2; then
    failures+=("x87-clang")
  fi
fi

# Lifted instructions against a CPU emulator.
if [ -f tests/differential/CMakeLists.txt ]; then
  echo "== differential (lifted code against Unicorn)"
  build_and_test "differential" tests/differential build-differential -DCMAKE_BUILD_TYPE=Release
fi

# The Windows builds (MinGW-w64) under Wine.
echo "== Windows builds under Wine"
if ! bash scripts/test_windows.sh; then
  failures+=("windows")
fi

if ((${#failures[@]})); then
  echo "FAILED: ${failures[*]}"
  exit 1
fi
echo "All test suites passed."
