#!/usr/bin/env bash
# What a call costs, made visible: calls.c (direct calls, calls through a table of
# pointers, calls of an import, recursion) built for i686 Windows the ordinary way
# (MinGW GCC -O2), run under Wine (the i686 code on this CPU) and lifted in both forms
# of the text (the game built as the launcher builds it), each in one run. Prints the
# nanoseconds per call of each (the run with no calls subtracted: start-up is not a
# call) and the ratio to the i686 code.
#
#   bench/calls/run.sh [calls]   (per workload, default 20000000)
# Environment: CC (the C compiler of the game; default clang, as the launcher picks),
# UMBRA_WINE (Wine's i386 loader, default /usr/lib/wine/wine).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
HERE="$ROOT/bench/calls"
CALLS="${1:-20000000}"
CC_BENCH="${CC:-$(command -v clang || command -v cc)}"
W="$HERE/build/$(basename "$CC_BENCH")"
mkdir -p "$W/game"
JOBS="$(nproc 2>/dev/null || echo 2)"
# shellcheck source=../common.sh
. "$ROOT/bench/common.sh"
use_release_lifter

i686-w64-mingw32-gcc -O2 "$HERE/calls.c" -o "$W/game/VAULTEX.EXE"
for form in specified faster; do
  args=()
  [ "$form" = specified ] || args=(--registers-in-locals)
  "$LIFTER" "${args[@]}" --input "$W/game/VAULTEX.EXE" --out "$W/$form-generated" >/dev/null
  build_game "$W/$form" "$W/$form-generated" "$CC_BENCH"
done
export WINEPREFIX="$W/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8
WINE="${UMBRA_WINE:-/usr/lib/wine/wine}"
[ -d "$WINEPREFIX" ] || "$WINE" wineboot -i >/dev/null 2>&1 || true
echo "C compiler: $CC_BENCH"
exec python3 - "$W" "$CALLS" "$WINE" <<'PY'
import os, resource, subprocess, sys
work, calls, wine = sys.argv[1], int(sys.argv[2]), sys.argv[3]
game = os.path.join(work, "game")
runs = {
    "i686": lambda w, n: [wine, os.path.join(game, "VAULTEX.EXE"), w, str(n)],
    "specified": lambda w, n: [os.path.join(work, "specified", "umbra_recomp"), "--game-dir", game, w, str(n)],
    "faster": lambda w, n: [os.path.join(work, "faster", "umbra_recomp"), "--game-dir", game, w, str(n)],
}
def cpu(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(argv, cwd=game, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), out.stderr.strip()[-300:]))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    line = [l for l in out.stdout.splitlines() if ":" in l and l.split()[0] in ("direct", "pointer", "import", "recursive")]
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), line[-1] if line else ""
per_round = {"direct": 2, "pointer": 1, "import": 1, "recursive": 65 / 64}
for what in ("direct", "pointer", "import", "recursive"):
    best = {}
    seen = {}
    for _ in range(5):
        for name, argv in runs.items():
            t, out = cpu(argv(what, calls))
            t0, _ = cpu(argv(what, 0))
            best[name] = min(best.get(name, float("inf")), max(t - t0, 1e-9))
            seen.setdefault(name, set()).add(out)
    outs = {o for s in seen.values() for o in s}
    if len(outs) != 1:
        sys.exit("the runs of %s disagree: %s" % (what, outs))
    n = calls * per_round[what]
    ns = {k: v * 1e9 / n for k, v in best.items()}
    print("%-9s i686 %6.2f ns/call   specified %6.2f (%.2fx)   faster %6.2f (%.2fx)" % (
        what, ns["i686"], ns["specified"], ns["specified"] / ns["i686"], ns["faster"], ns["faster"] / ns["i686"]))
PY
