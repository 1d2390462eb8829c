#!/usr/bin/env bash
# Proof by execution on ordinary programs: builds each program of cases.txt for each
# config of configs.txt (build.sh), runs every case under Wine and lifted (lifted with the
# project's lifter, the game built with the root CMake project as the launcher builds it),
# and compares, byte for byte, standard output, the files left in Data/ and the exit
# statuses: lifted against Wine, and Wine against expected/ (so that a program failing
# the same way in both does not pass). Prints one line per config, case and game compiler;
# exit status 1 when any failed.
#
#   tests/ordinary/run.sh <work folder> [configs|all] [cases|all]
#   (comma-separated lists; default all)
# Environment: UMBRA_JOBS (programs at a time), UMBRA_ORDINARY_GAME_CCS (the C compilers the
# game is built with, each run against the same Wine run; "clang:gcc-O2,clang-O2" for some
# configs only; default CC, else cc), UMBRA_LIFTER, UMBRA_LIFTER_ARGS and
# UMBRA_GAME_CMAKE_ARGS (see tests/lifted_game.sh), UMBRA_WINE (Wine's i386 loader),
# UMBRA_WINEPREFIX (default <work>/wineprefix, initialised once), UMBRA_ORDINARY_TIMEOUT
# (seconds per step, default 120), UMBRA_ORDINARY_UPDATE=1 (write expected/ from Wine's runs
# where a file is missing).
set -euo pipefail

# Wine's loader now and then fails to map its shared user data where address-space
# randomisation put something else; without randomisation it does not (scripts/test_windows.sh).
if [ -z "${UMBRA_WINDOWS_NO_ASLR:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  export UMBRA_WINDOWS_NO_ASLR=1
  exec setarch "$(uname -m)" -R bash "${BASH_SOURCE[0]}" "$@"
fi

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${1:?usage: tests/ordinary/run.sh <work folder> [configs|all] [cases|all]}"
CONFIGS="${2:-all}"
CASES="${3:-all}"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
export LC_ALL=C.UTF-8
# shellcheck source=../lifted_game.sh
. "$ROOT/tests/lifted_game.sh"

# ---- The cases ---------------------------------------------------------------------------
wanted() { [ "$1" = all ] || [[ ",$1," == *",$2,"* ]]; }
grep -vE '^[[:space:]]*(#|$)' "$HERE/cases.txt" | while read -r case program _; do
  if wanted "$CASES" "$case"; then echo "$case $program"; fi
done | uniq > "$WORK/cases.txt"
[ -s "$WORK/cases.txt" ] || { echo "tests/ordinary/run.sh: no case named $CASES" >&2; exit 2; }
read -r -a PROGRAMS <<< "$(awk '{ print $2 }' "$WORK/cases.txt" | sort -u | tr '\n' ' ')"

bash "$HERE/build.sh" "$WORK/programs" "$CONFIGS" "${PROGRAMS[@]}" > "$WORK/programs.txt"
rm -rf "$WORK/data"
mkdir -p "$WORK/data/corpus"
python3 "$HERE/corpus.py" "$WORK/data/corpus"

# ---- Wine --------------------------------------------------------------------------------
WINE="${UMBRA_WINE:-/usr/lib/wine/wine}"
[ -x "$WINE" ] || { echo "tests/ordinary/run.sh: no Wine i386 loader at $WINE" >&2; exit 2; }
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver)"
export WINEPREFIX="${UMBRA_WINEPREFIX:-$WORK/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINE_RUN_NOTES="$WORK/wine-restarts.txt"
: > "$WINE_RUN_NOTES"
mkdir -p "$WINEPREFIX"
# One server for the whole run; the first start in a new prefix sets it up (slow, once).
"$WINESERVER" -p || true
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
"$WINE" cmd /c exit 0 >/dev/null 2>&1 || true

# ---- One case ----------------------------------------------------------------------------
# Data sets a case's Data/ folder starts with.
copy_data() {  # <sets> <Data folder>
  local set
  for set in ${1//,/ }; do
    case "$set" in
      -) ;;
      corpus) cp "$WORK/data/corpus"/* "$2/" ;;
      lua) cp "$HERE"/lua/*.lua "$2/" ;;
      sample) cp -r "$ROOT/samples/Data/." "$2/" ;;
      *) echo "unknown data set $set" >&2; return 1 ;;
    esac
  done
}

# The digest of every file below Data/, one "<sha256>  Data/<path>" line each, sorted.
data_digests() { (cd "$1" && find Data -type f | LC_ALL=C sort | xargs -r -d '\n' sha256sum); }

# run_side <wine|lifted> <folder> <game>: runs every step of the case in <folder>;
# appends to <folder>/stdout and <folder>/stderr and writes <folder>/result: the steps'
# exit statuses, the digests of the files that are new or changed in Data/ and the
# names of those removed from it.
run_side() {
  local side="$1" dir="$2" game="$3" statuses="" step=0 rc
  local -a cmd argv
  while read -r _ _ data input args; do
    step=$((step + 1))
    if [ "$step" = 1 ]; then
      rm -rf "$dir" && mkdir -p "$dir/Data"
      cp "$EXE" "$dir/VAULTEX.EXE"
      copy_data "$data" "$dir/Data"
      data_digests "$dir" > "$dir/data-before"
      : > "$dir/stdout"
      : > "$dir/stderr"
    fi
    case "$side" in
      wine) cmd=("$ROOT/cmake/wine-run.sh" "$WINE" VAULTEX.EXE) ;;
      lifted) cmd=("$game" --game-dir "$dir") ;;
    esac
    read -r -a argv <<< "$args"
    [ "$input" = - ] && input=/dev/null
    rc=0
    if [ -f "$dir/$input" ] || [ "$input" = /dev/null ]; then
      (cd "$dir" && timeout -k 5 "${UMBRA_ORDINARY_TIMEOUT:-120}" "${cmd[@]}" "${argv[@]}" \
        < "$input" >> stdout 2>> stderr) || rc=$?
    else
      echo "run.sh: step $step: no $input for its standard input" >> "$dir/stderr"
      rc=none
    fi
    statuses+=" $rc"
  done < <(grep -E "^$CASE[[:space:]]" "$HERE/cases.txt")
  data_digests "$dir" > "$dir/data-after"
  {
    echo "exit$statuses"
    grep -vxFf "$dir/data-before" "$dir/data-after" || true
    grep -vxFf <(cut -c67- "$dir/data-after") <(cut -c67- "$dir/data-before") | sed 's/^/removed /' || true
  } > "$dir/result"
}

# The runtime's own words on why the lifted run stopped: its last message.
lifted_reason() {
  grep -v '^umbra_recomp: renderer=' "$1/stderr" | grep -m1 '^umbra_recomp: ' ||
    echo "exit statuses$(head -n 1 "$1/result" | cut -c5-)"
}

run_case() {  # config case
  local config="$1" dir="$WORK/runs/$1/$2" expected="$HERE/expected/$2"
  CASE="$2"
  run_side wine "$dir/wine" ""
  # Wine against what the program must print.
  if [ -n "${UMBRA_ORDINARY_UPDATE:-}" ] && [ ! -f "$expected.out" ]; then
    cp "$dir/wine/stdout" "$expected.out"
    cp "$dir/wine/result" "$expected.files"
  fi
  if ! cmp -s "$expected.out" "$dir/wine/stdout" || ! cmp -s "$expected.files" "$dir/wine/result"; then
    echo "FAIL $config $CASE: under Wine it does not give expected/$CASE.* (see $dir/wine)"
    return 1
  fi
  local cc status=0
  for cc in $(game_ccs_for "$config"); do
    lifted_case "$config" "$dir" "$cc" || status=1
  done
  return "$status"
}

# lifted_case <config> <case folder> <game compiler>: the lifted run against Wine's.
lifted_case() {
  local config="$1" dir="$2" cc="$3" game="$WORK/lifted/$3/$1/$PROGRAM"
  local label="$config $CASE"
  [ "$GAME_CCS" = "$cc" ] || label+=" (game: $cc)"
  if [ ! -x "$game/game/umbra_recomp" ]; then
    report "$label" "lifted: lift or build failed (see $game/log.txt)"
    return
  fi
  run_side lifted "$dir/lifted-$cc" "$game/game/umbra_recomp"
  if ! cmp -s "$dir/wine/result" "$dir/lifted-$cc/result"; then
    report "$label" "lifted: $(lifted_reason "$dir/lifted-$cc")"
  elif ! cmp -s "$dir/wine/stdout" "$dir/lifted-$cc/stdout"; then
    report "$label" "lifted: standard output differs from Wine's ($(cmp "$dir/wine/stdout" "$dir/lifted-$cc/stdout" | sed 's/.*: //'))"
  else
    report "$label" ""
  fi
}

# A lifted run that does not give what Wine gives fails, unless pending.txt lists it.
report() {  # "<config> <case>[ (game: <cc>)]" reason
  local pending=0 config="${1%% *}"
  if grep -vE '^[[:space:]]*(#|$)' "$HERE/pending.txt" |
      awk -v c="$config" -v k="$CASE" '($1 == c || $1 == "*") && ($2 == k || $2 == "*") { f = 1 } END { exit !f }'; then
    pending=1
  fi
  if [ -z "$2" ] && ((pending)); then
    echo "PASS $1 (listed in pending.txt, passes now)"
  elif [ -z "$2" ]; then
    echo "PASS $1"
  elif ((pending)); then
    echo "PENDING $1: $2"
  else
    echo "FAIL $1: $2"
    return 1
  fi
}

# The game compilers for a config: the entries of GAME_CCS ("cc" or "cc:config,config").
game_ccs_for() {  # config
  local entry
  for entry in $GAME_CCS; do
    if [[ "$entry" != *:* ]] || [[ ",${entry#*:}," == *",$1,"* ]]; then echo "${entry%%:*}"; fi
  done
}

# One job per program and config: the lifted game's builds, then that program's cases.
program_job() {  # config program exe
  local config="$1" status=0 case cc dir
  PROGRAM="$2" EXE="$3"
  for cc in $(game_ccs_for "$config"); do
    dir="$WORK/lifted/$cc/$config/$PROGRAM"
    # A second try, one compile at a time, for a build that failed: on a busy machine a
    # compiler of the large generated sources can be killed for memory. The first try's log
    # stays beside it.
    if ! CC="$cc" lifted_game_build "$EXE" "$dir"; then
      mv "$dir/log.txt" "$dir/log-first-try.txt"
      CC="$cc" UMBRA_GAME_BUILD_JOBS=1 lifted_game_build "$EXE" "$dir" || rm -f "$dir/game/umbra_recomp"
    fi
  done
  for case in $(awk -v p="$PROGRAM" '$2 == p { print $1 }' "$WORK/cases.txt"); do
    run_case "$config" "$case" || status=1
  done
  return "$status"
}
export -f copy_data data_digests run_side lifted_reason run_case lifted_case report game_ccs_for program_job
# The C compilers the lifted game is built with, each run against Wine's.
export GAME_CCS="${UMBRA_ORDINARY_GAME_CCS:-${CC:-cc}}"
export HERE ROOT WORK WINE

status=0
xargs -P "$JOBS" -L 1 bash -c 'program_job "$@"' _ < "$WORK/programs.txt" > "$WORK/results.txt" ||
  status=1
LC_ALL=C sort -k2,3 "$WORK/results.txt"
pass=$(grep -c '^PASS' "$WORK/results.txt" || true)
pending=$(grep -c '^PENDING' "$WORK/results.txt" || true)
failed=$(grep -c '^FAIL' "$WORK/results.txt" || true)
if [ -s "$WINE_RUN_NOTES" ]; then
  echo "Wine restarts:"
  cat "$WINE_RUN_NOTES"
fi
echo "Ordinary programs: $pass runs give what Wine gives, $pending pending, $failed failing."
exit "$status"
