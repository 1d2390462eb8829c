#!/usr/bin/env bash
# The runtime built for Windows (MinGW-w64, run under Wine) on the runtime tests' fixture: a real
# PE32 import table with a hand-written lifted body. Checks what the Windows halves of the
# runtime decide: guest opens confined below Data/ (a link out of it refused), exit codes passed
# on whole, guest faults and host stack exhaustion reported with the lifted function, a
# transfer into an import thunk's middle named as such.
#
#   bash tests/windows/runtime_fixture.sh <work folder>     (scripts/test_windows.sh calls it)
# Needs WINEPREFIX set up and WINE naming the wine loader.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
WORK="$1"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
mkdir -p "$WORK/fixture"
i686-w64-mingw32-gcc -O2 -nostdlib -Wl,-e,_start@0 -Wl,--stack,0x4000000 \
  "$ROOT/tests/fixtures/runtime_guest.c" -lkernel32 -o "$WORK/fixture/VAULTEX.EXE"
python3 "$ROOT/tests/fixtures/make_runtime_fixture.py" "$WORK/fixture/VAULTEX.EXE" \
  "$ROOT/tests/fixtures/runtime_guest_body.c" "$WORK/fixture/generated"
cmake -S "$ROOT" -B "$WORK/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/mingw-w64-x86_64.cmake" \
  "-DUMBRA_GENERATED_DIR=$WORK/fixture/generated" >/dev/null
cmake --build "$WORK/game" -j "$JOBS" >/dev/null

# The game folder: Data/ with a file, a link to a file outside it and a link to a folder outside.
GAME="$WORK/gamedir"
rm -rf "$GAME" && mkdir -p "$GAME/Data" "$GAME/outside"
cp "$WORK/fixture/VAULTEX.EXE" "$GAME/"
printf '1 2 3\n' >"$GAME/Data/numbers.txt"
printf 'do not read\n' >"$GAME/secret.txt"
ln -s ../secret.txt "$GAME/Data/link-out"
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }

failures=0
# Runs a scenario through cmd, so that the Windows exit code is seen whole (Wine's own exit
# status keeps 8 bits of it). Sets OUT, ERR and CODE. cmake/wine-run.sh starts it again when
# Wine's loader gave up before cmd ran; a scenario that still printed nothing, not even cmd's
# own "code=" line, is reported with what Wine printed.
run() {
  local line
  rm -f "$WORK/err.txt"
  line="$("$ROOT/cmake/wine-run.sh" "$WINE" cmd /c "$(winpath "$WORK/game/umbra_recomp.exe") --vulkan --game-dir $(winpath "$GAME") $* 2>$(winpath "$WORK/err.txt") & echo code=%errorlevel%" 2>"$WORK/wine.txt" | tr -d '\r' || true)"
  if [[ "$line" == *code=* ]]; then
    CODE="${line##*code=}"
    OUT="${line%code=*}"
  else
    CODE="(none: the scenario did not run; Wine said: $(head -c 400 "$WORK/wine.txt"))" OUT=""
  fi
  ERR="$(tr -d '\r' <"$WORK/err.txt" 2>/dev/null || true)"
}
expect() {  # scenario, wanted exit code, text wanted on standard error ("" for none)
  run "$1"
  if [ "$CODE" != "$2" ]; then
    echo "FAIL: '$1' exited with $CODE, wanted $2"; echo "$ERR"; failures=$((failures + 1))
  elif [ -n "$3" ] && [[ "$ERR" != *"$3"* ]]; then
    echo "FAIL: '$1' did not report: $3"; echo "$ERR"; failures=$((failures + 1))
  else
    echo "windows runtime '$1': exit code $CODE${3:+, reports \"$3\"}"
  fi
}

ENTRY_REPORT=", in lifted function sub_00401000 (the outermost one"
expect "exit 256" 256 ""
expect "exit 0xc0000005" -1073741819 ""
expect "return 512" 512 ""
expect "exit 0" 0 ""
expect "fault-low" 70 "guest access to unmapped memory at 0x00000010 (null page)$ENTRY_REPORT"
expect "fault-high" 70 "guest access to unmapped memory at 0xfffffff0$ENTRY_REPORT"
expect "thunk-middle" 70 "inside the import thunk of KERNEL32.dll!GetTickCount (slot 0x"
expect "deep" 70 "host stack exhausted by deep guest recursion, guest esp 0x"
expect "deep" 70 ", in lifted function sub_00401100 (the outermost one"

run data
want=$'size 6: 1 2 3\nsize 6: 1 2 3\ndenied\ndenied\ndenied\ndenied\ndenied\ndenied\n'
if [ "$OUT" != "$want" ]; then
  echo "FAIL: guest file opens on Windows:"; echo "$OUT"; failures=$((failures + 1))
else
  echo "windows runtime 'data': Data/ files open, names and links out of Data/ are refused"
fi
exit $((failures != 0))
