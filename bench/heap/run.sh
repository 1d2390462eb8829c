#!/usr/bin/env bash
# The guest heap's cost per call as its live blocks double (see heap_bench.c).
# Usage: bench/heap/run.sh [first size, default 40000]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="$ROOT/build-bench/heap"
mkdir -p "$OUT"
cc -std=c11 -O2 -I"$ROOT/runtime" "$ROOT/bench/heap/heap_bench.c" "$ROOT/runtime/guest_heap.c" \
  "$ROOT/runtime/guest_memory.c" "$ROOT/runtime/guest_memory_posix.c" -o "$OUT/heap_bench"
"$OUT/heap_bench" "$@"
