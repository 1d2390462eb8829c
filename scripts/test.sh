#!/usr/bin/env bash
# Sets up a fresh machine and runs every test of the repository. The release lifter is built
# first (its tests with it: the other suites run it, the Windows suite lifts its test programs);
# then the sections below run side by side, as many at a time as the machine has cores
# (UMBRA_TEST_SLOTS overrides), started in the order of the table at the end of this script
# (the longest first). Each section's output
# goes to build/test-logs/<section>.log and is printed whole when the section ends; the failed
# sections are listed at the end, and the exit status is 1 when any failed.
#
#   lifter                 the lifter's tests (release build)
#   lifter-asan            the lifter's tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   lifter-fuzz            the lifter's fuzz target for UMBRA_FUZZ_SECONDS (60)
#   launcher               the launcher's tests (release), then its window under Xvfb
#   launcher-asan          the launcher core's tests under ASan + UBSan
#   runtime                runtime, game build and end-to-end tests (tests/)
#   thirdparty             Debian's zlib and lz4 built for i686 Windows by MinGW GCC at four
#                          optimisation levels and by clang, lifted, built as the launcher
#                          builds and compared with their native builds
#   thirdparty-clang       the same with the game built by clang
#   thirdparty-sanitizers  the same with the game built with ASan + UBSan (Debug)
#   thirdparty-locals      the same with the faster form of the text (--registers-in-locals), the
#                          game built by the default compiler and (thirdparty-locals-clang) by clang
#   x87                    long double and 64-bit integer programs built for i686 Windows by
#                          MinGW GCC and clang at -O1 and -O2, lifted, compared with this
#                          processor under Wine32 (tests/x87)
#   x87-clang              the same (-O2) with the game built by clang
#   ordinary               programs built the ordinary way against msvcrt.dll (zlib's minigzip,
#                          lz4's command line, Lua 5.4, a C++ program, the sample) by MinGW GCC
#                          and clang, run under Wine and lifted (the game built by gcc; for the
#                          -O2 builds by clang too), compared byte for byte (tests/ordinary)
#   ordinary-locals        the same lifted in the faster form of the text
#   ordinary-sse           Lua's cases built with SSE (GCC -O2 -msse2 -mfpmath=sse, clang -O3
#                          -march=pentium4), the game built by clang
#   differential           lifted instructions against Unicorn and, where Unicorn departs from
#                          it, this processor under Wine32 (tests/differential), in both forms
#   thirdparty-sse         zlib and lz4 compiled to SSE2 and for the Pentium 4, lifted end to
#                          end; no stub in their lifted code is an SSE or MMX form
#   sse-cpu-check          what Unicorn does not model of SSE, against this CPU under Wine
#                          (tests/differential/cpu_check)
#   windows                the Windows builds under Wine (scripts/test_windows.sh)
#   aarch64                the game built for AArch64 Linux and run under qemu-user
#                          (scripts/test_aarch64.sh)
#
#   bash scripts/test.sh [section...]     (no names: every section; UMBRA_JOBS overrides the cores)
#
# Adding a section is one line in the table at the end (and its name in the list above):
#   section <name> [VARIABLE=value...] <command or function of this script> [arguments...]
# The command runs from the repository's root with the locale set and JOBS (= UMBRA_JOBS, this
# machine's cores) for its own builds; its exit status is the section's result.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# Wine maps non-ASCII file names only under a UTF-8 locale; CI starts with none at all.
export LC_ALL=C.UTF-8

bash scripts/setup.sh
SETUP_SECONDS=$SECONDS

JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
SLOTS="${UMBRA_TEST_SLOTS:-$JOBS}"
FUZZ_SECONDS="${UMBRA_FUZZ_SECONDS:-60}"
LOGS="$ROOT/build/test-logs"
export JOBS UMBRA_JOBS="$JOBS"
failures=()

# Every suite below must exist: a missing folder is a failure, never a skipped suite.
for suite in tools/umbra-lifter/CMakeLists.txt tools/umbra-lifter/fuzz/CMakeLists.txt \
    tools/umbra-launcher/CMakeLists.txt tests/CMakeLists.txt tests/differential/CMakeLists.txt \
    tests/thirdparty/e2e.sh tests/ordinary/run.sh tests/x87/e2e.sh; do
  if [ ! -f "$suite" ]; then
    echo "missing test suite: $suite"
    failures+=("missing $(dirname "$suite")")
  fi
done

build_project() {  # source dir, build dir, extra cmake args...
  local src="$1" bld="$2"
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja "$@" >/dev/null && cmake --build "$bld" -j "$JOBS"
}

# The sections' own builds share the cores: each compiler they start waits for one of JOBS
# compile slots (cmake/compile_slot.py as their compiler launcher), so that a dozen Ninjas side
# by side run no more compilers at once than one would, nor need their memory. (Set for these
# builds alone: the builds that their tests make, the launcher's among them, stay as they are.)
export UMBRA_COMPILE_SLOTS="$JOBS" UMBRA_COMPILE_SLOT_DIR="$ROOT/build/compile-slots"
SLOT_ARGS=("-DCMAKE_C_COMPILER_LAUNCHER=$ROOT/cmake/compile_slot.py"
  "-DCMAKE_CXX_COMPILER_LAUNCHER=$ROOT/cmake/compile_slot.py")

run_ctest() {  # build dir
  (cd "$1" && ctest --output-on-failure -j "$JOBS")
}

build_and_test() {  # source dir, build dir, extra cmake args...
  build_project "$@" "${SLOT_ARGS[@]}" && run_ctest "$2"
}

SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
SAN_ARGS=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  "-DCMAKE_CXX_FLAGS=$SAN_FLAGS" "-DCMAKE_C_FLAGS=$SAN_FLAGS"
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
LIFTER=tools/umbra-lifter
LAUNCHER=tools/umbra-launcher

# ---- What the sections run ------------------------------------------------------------------
lifter_fuzz() {
  build_project "$LIFTER" "$LIFTER/build/fuzz" "${SLOT_ARGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DUMBRA_LIFTER_FUZZ=ON \
    -DUMBRA_LIFTER_TESTS=OFF || return
  mkdir -p "$LIFTER/build/fuzz/corpus"
  "$LIFTER/build/fuzz/fuzz/umbra_lifter_fuzz" -max_total_time="$FUZZ_SECONDS" \
    -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$LIFTER/build/fuzz/" \
    "$LIFTER/build/fuzz/corpus" "$LIFTER/fuzz/seeds"
}

launcher_release() {
  QT_QPA_PLATFORM=offscreen build_and_test "$LAUNCHER" "$LAUNCHER/build/release" \
    -DCMAKE_BUILD_TYPE=Release -DUMBRA_LAUNCHER_TESTS=ON -DUMBRA_LAUNCHER_GUI=ON || return
  echo "== launcher window: pictures of each tab, a real window under Xvfb"
  UMBRA_LAUNCHER_BUILD_DIR="$ROOT/$LAUNCHER/build/release" \
    bash scripts/render_launcher.sh "$ROOT/build-pictures"
}

# The third-party programs compiled to SSE: scalar SSE2 arithmetic, and auto-vectorised code.
# Every stub left in their lifted code is a data byte ("(bad)"), none an SSE or MMX form.
thirdparty_sse() {
  UMBRA_GUEST_ARCH="-msse2 -mfpmath=sse" bash tests/thirdparty/e2e.sh build-thirdparty-sse2 gcc-O2 clang-O2 || return
  UMBRA_GUEST_ARCH="-march=pentium4" bash tests/thirdparty/e2e.sh build-thirdparty-pentium4 clang-O3 gcc-O3 || return
  if grep -ho 'recomp_unimplemented(c, 0x[0-9a-f]*u, "[^"]*")' \
      build-thirdparty-sse2/*/*/generated/*.c build-thirdparty-pentium4/*/*/generated/*.c |
      grep -v '"(bad)")$'; then
    echo "stubs of instructions in the SSE builds (above)"
    return 1
  fi
}

# ---- Running them side by side --------------------------------------------------------------
names=() commands=()
section() {  # name, command...
  names+=("$1")
  shift
  commands+=("$(printf '%q ' "$@")")
}

declare -A started_at=() name_of=() seconds=()
selected() {  # name: listed on the command line, or no names given
  ((${#SELECTION[@]} == 0)) && return 0
  local want
  for want in "${SELECTION[@]}"; do [ "$want" = "$1" ] && return 0; done
  return 1
}

finish_one() {  # waits for one running section, prints its log
  local pid status=0
  wait -n -p pid || status=$?
  local name="${name_of[$pid]}"
  unset "name_of[$pid]"
  seconds[$name]=$((SECONDS - started_at[$name]))
  if [ "$status" = 0 ]; then
    echo "==== $name: passed (${seconds[$name]} s)"
  else
    echo "==== $name: FAILED, status $status (${seconds[$name]} s)"
    failures+=("$name")
  fi
  cat "$LOGS/$name.log"
  echo "==== end of $name"
}

# Each section runs in a process group of its own (job control), so that a run that is stopped
# stops every section's programs with it.
stop_sections() {
  local pid
  for pid in "${!name_of[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}

run_sections() {
  local i name
  rm -rf "$LOGS" && mkdir -p "$LOGS"
  set -m
  trap 'stop_sections; exit 130' INT
  trap 'stop_sections; exit 143' TERM
  for i in "${!names[@]}"; do
    name="${names[$i]}"
    selected "$name" || continue
    while ((${#name_of[@]} >= SLOTS)); do finish_one; done
    started_at[$name]=$SECONDS
    echo "---- started $name"
    (set -euo pipefail; eval "${commands[$i]}") </dev/null >"$LOGS/$name.log" 2>&1 &
    name_of[$!]="$name"
  done
  while ((${#name_of[@]})); do finish_one; done
  trap - INT TERM
  set +m
}

# ---- The release lifter first ---------------------------------------------------------------
echo "== lifter (release build, with its tests)"
if ! LIFTER_RELEASE="$(dirname "$(cmake -P "$LIFTER/build.cmake" --path)")" ||
    ! build_project "$LIFTER" "$LIFTER_RELEASE" -DCMAKE_BUILD_TYPE=Release -DUMBRA_LIFTER_TESTS=ON; then
  echo "FAILED: lifter (build)"
  exit 1
fi
LIFTER_SECONDS=$((SECONDS - SETUP_SECONDS))

# ---- The sections, the longest first --------------------------------------------------------
section windows               bash scripts/test_windows.sh
section runtime               build_and_test tests build-tests -DCMAKE_BUILD_TYPE=Release
section thirdparty            bash tests/thirdparty/e2e.sh build-thirdparty gcc-O1 gcc-O2 gcc-O3 gcc-Os clang-O2
# (Chunks of 30 functions: the Debug build of lz4's in one chunk takes 90 s, the longest step of
# the run; split, half that.)
section thirdparty-sanitizers ASAN_OPTIONS=detect_leaks=0 CC=clang "CFLAGS=$SAN_FLAGS" \
  LDFLAGS=-fsanitize=address,undefined UMBRA_E2E_KIB=64 UMBRA_E2E_CMAKE_ARGS=-DCMAKE_BUILD_TYPE=Debug \
  "UMBRA_LIFTER_ARGS=--chunk-size 30" bash tests/thirdparty/e2e.sh build-thirdparty-sanitizers gcc-O2 clang-O2
section thirdparty-clang      CC=clang bash tests/thirdparty/e2e.sh build-thirdparty-clang gcc-O2 clang-O2
section thirdparty-locals     UMBRA_LIFTER_ARGS=--registers-in-locals \
  bash tests/thirdparty/e2e.sh build-thirdparty-locals gcc-O1 gcc-O2 gcc-O3 gcc-Os clang-O2
section thirdparty-locals-clang UMBRA_LIFTER_ARGS=--registers-in-locals CC=clang \
  bash tests/thirdparty/e2e.sh build-thirdparty-locals-clang gcc-O2 clang-O2
section x87                   bash tests/x87/e2e.sh build-x87
section x87-clang             CC=clang bash tests/x87/e2e.sh build-x87-clang gcc-O2 clang-O2
section ordinary              UMBRA_ORDINARY_GAME_CCS="cc clang:gcc-O2,clang-O2" bash tests/ordinary/run.sh build-ordinary \
  gcc-O2,gcc-Os,clang-O2
section ordinary-sse          UMBRA_ORDINARY_GAME_CCS=clang bash tests/ordinary/run.sh build-ordinary-sse \
  gcc-O2-sse2,clang-O3-p4 lua-format,lua-arith,lua-closures,lua-tables,lua-patterns,lua-io,lua-stdin,lua-errors
section ordinary-locals       UMBRA_LIFTER_ARGS=--registers-in-locals \
  UMBRA_ORDINARY_GAME_CCS="cc clang:gcc-O2,clang-O2" bash tests/ordinary/run.sh build-ordinary-locals \
  gcc-O2,gcc-Os,clang-O2
section launcher              launcher_release
section launcher-asan         ASAN_OPTIONS=detect_leaks=0 build_and_test "$LAUNCHER" "$LAUNCHER/build/asan" \
  -DUMBRA_LAUNCHER_GUI=OFF "${SAN_ARGS[@]}"
section lifter-asan           build_and_test "$LIFTER" "$LIFTER/build/asan" -DUMBRA_LIFTER_TESTS=ON "${SAN_ARGS[@]}"
section lifter                run_ctest "$LIFTER_RELEASE"
section differential          build_and_test tests/differential build-differential -DCMAKE_BUILD_TYPE=Release
section thirdparty-sse        thirdparty_sse
# What Unicorn does not model of SSE (MXCSR flags, FTZ, DAZ, the approximate reciprocals,
# the fault of an aligned form on a misaligned address), against this CPU under Wine.
section sse-cpu-check         bash tests/differential/cpu_check/run.sh build-sse-cpu-check
section lifter-fuzz           lifter_fuzz
section aarch64               bash scripts/test_aarch64.sh

SELECTION=("$@")
for want in "${SELECTION[@]}"; do
  [[ " ${names[*]} " == *" $want "* ]] || { echo "no such section: $want"; failures+=("$want (no such section)"); }
done
run_sections

echo "Times (s): setup $SETUP_SECONDS, release lifter $LIFTER_SECONDS, then the sections side by side:"
for name in "${names[@]}"; do
  [ -n "${seconds[$name]:-}" ] && printf '  %-22s %4d\n' "$name" "${seconds[$name]}"
done
echo "All in $SECONDS s."
if ((${#failures[@]})); then
  echo "FAILED: ${failures[*]}"
  exit 1
fi
echo "All test suites passed."
