#!/usr/bin/env bash
# cmake/wine-run.sh against a stand-in for Wine's loader that gives up (status 1 at once, nothing
# printed) for a set number of starts before it runs the "program": only such starts are tried
# again, at most three starts in all, and what a program that ran printed and returned is passed
# on unchanged.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# The stand-in: <gives up this many times> <status> <stdout text> <stderr text>
cat >"$WORK/loader" <<'LOADER'
#!/usr/bin/env bash
n="$(cat "$STARTS" 2>/dev/null || echo 0)"
echo $((n + 1)) >"$STARTS"
[ "$n" -lt "$1" ] && exit 1
printf '%s' "$3"
printf '%s' "$4" >&2
exit "$2"
LOADER
chmod +x "$WORK/loader"

failures=0
# case name | loader give-ups | program status | stdout | stderr | wanted status | wanted starts | wanted notes
while IFS='|' read -r name giveups status out err want_rc want_starts want_notes; do
  export STARTS="$WORK/starts" WINE_RUN_NOTES="$WORK/notes"
  rm -f "$STARTS" "$WINE_RUN_NOTES"
  : >"$WINE_RUN_NOTES"
  "$ROOT/cmake/wine-run.sh" "$WORK/loader" "$giveups" "$status" "$out" "$err" >"$WORK/out" 2>"$WORK/err"
  rc=$?
  got="status $rc, starts $(cat "$STARTS"), notes $(wc -l <"$WINE_RUN_NOTES"), out '$(cat "$WORK/out")', err '$(cat "$WORK/err")'"
  want="status $want_rc, starts $want_starts, notes $want_notes, out '$out', err '$err'"
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: got $got; wanted $want"
    failures=$((failures + 1))
  fi
done <<'CASES'
runs at once|0|0|hello|warn|0|1|0
gives up once, then runs|1|0|hello||0|2|1
gives up twice, then runs|2|7|x|y|7|3|2
gives up every time|5|0|||1|3|2
a program that fails with words is not started again|0|1||bad input|1|1|0
a silent status other than 1 is passed on|0|3|||3|1|0
CASES

# Without WINE_RUN_NOTES the note goes to standard error.
unset WINE_RUN_NOTES
rm -f "$STARTS"
"$ROOT/cmake/wine-run.sh" "$WORK/loader" 1 0 ok "" >"$WORK/out" 2>"$WORK/err"
if [ "$(cat "$WORK/out")" != ok ] || ! grep -q "Wine did not start" "$WORK/err"; then
  echo "FAIL: the note without WINE_RUN_NOTES: out '$(cat "$WORK/out")', err '$(cat "$WORK/err")'"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "wine-run: every case as wanted"
exit $((failures > 0))
