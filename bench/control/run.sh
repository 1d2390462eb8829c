#!/usr/bin/env bash
# What a loop costs when its back edge crosses from one lifted C function to
# another (run through the runtime's dispatch loop, or clang's musttail) against
# the same loop inside one function, measured in one run: the guest of the
# jump-loop test counts n iterations both ways, lifted and built as the launcher
# builds (RelWithDebInfo), once with each C compiler found (gcc, clang). Prints
# the seconds per way and the ratio crossing/local.
#
#   bench/control/run.sh [iterations]     (default 500000000)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
W="$ROOT/bench/control/build"
N="${1:-500000000}"
JOBS="$(nproc 2>/dev/null || echo 2)"
mkdir -p "$W/game"

# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
use_release_lifter
i686-w64-mingw32-gcc -O2 -ffreestanding -nostdlib -Wl,-e,_start@0 \
  "$ROOT/tests/fixtures/jump_loop_guest.c" -lkernel32 -o "$W/game/VAULTEX.EXE"
"$LIFTER" --input "$W/game/VAULTEX.EXE" --out "$W/generated" >/dev/null

seconds() {  # game mode
  local start end
  start="$(date +%s.%N)"
  "$1" --game-dir "$W/game" "$2" "$N" >/dev/null 2>&1
  end="$(date +%s.%N)"
  echo "$end - $start" | bc -l
}

for cc in gcc clang; do
  command -v "$cc" >/dev/null || continue
  build_game "$W/$cc" "$W/generated" "$cc"
  local_s="$(seconds "$W/$cc/umbra_recomp" local)"
  cross_s="$(seconds "$W/$cc/umbra_recomp" cross)"
  printf '%-5s %u iterations: local %.3f s, crossing %.3f s, ratio crossing/local %.2f\n' \
    "$cc" "$N" "$local_s" "$cross_s" "$(echo "$cross_s / $local_s" | bc -l)"
done
