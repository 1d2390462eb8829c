#!/usr/bin/env bash
# Runs a Windows program under Wine, as ctest's emulator for the cross builds and for the direct
# runs of scripts/test_windows.sh:
#
#   wine-run.sh <wine loader> <program.exe> [arguments...]
#
# Now and then Wine's loader gives up before the program starts: it exits with status 1 within a
# few milliseconds, printing nothing (with WINEDEBUG=-all), because address-space randomisation
# put a mapping where Wine's shared user data must go ("failed to map the shared user data:
# c0000018", about one start in 7,000 here; scripts/test_windows.sh turns randomisation off where
# it can, which makes it go away). Such a start is tried again, twice at most, with a
# note appended to the file WINE_RUN_NOTES names (standard error when it is unset, so that a
# program's own messages stay comparable). Anything the program itself did (output, any exit
# status after it ran) is passed on as it is.
set -uo pipefail

loader="$1"
shift
tmp="$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")" || exit 125
trap 'rm -rf "$tmp"' EXIT

# Wine's loader exits within milliseconds when it gives up; a program that ran takes longer.
QUICK_US=500000
for attempt in 1 2 3; do
  start="${EPOCHREALTIME/./}"
  "$loader" "$@" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  elapsed=$((${EPOCHREALTIME/./} - start))
  if [ "$rc" = 1 ] && [ "$elapsed" -lt "$QUICK_US" ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] &&
      [ "$attempt" -lt 3 ]; then
    note="note: Wine did not start $(basename "$1") (status 1, nothing printed, $((elapsed / 1000)) ms); starting it again"
    if [ -n "${WINE_RUN_NOTES:-}" ]; then echo "$note" >>"$WINE_RUN_NOTES"; else echo "$note" >&2; fi
    continue
  fi
  break
done
cat "$tmp/out"
cat "$tmp/err" >&2
exit "$rc"
