#!/usr/bin/env bash
# Builds the ordinary programs for i686 Windows, the way their own users build them:
# one compiler command (or the program's own makefile) with the configuration's flags,
# the C runtime msvcrt.dll and MinGW's start-up code, nothing tuned for the lifter.
#   <out>/<config>/<program>/VAULTEX.EXE
# A build is kept while its recipe, flags and sources are unchanged (a stamp beside it).
# Prints one line per program and config: "<config> <program> <path of VAULTEX.EXE>".
#
#   tests/ordinary/build.sh <out> <configs|all> <program>...
# Configs: rows of configs.txt, named in a comma-separated list or all. Programs: the recipes below (recipe_<program>).
# Environment: UMBRA_THIRDPARTY_SRC, the unpacked sources (fetched when unset); UMBRA_JOBS.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
OUT="${1:?usage: tests/ordinary/build.sh <out> <config|all> <program>...}"
WANT_CONFIG="${2:?usage: tests/ordinary/build.sh <out> <config|all> <program>...}"
shift 2
PROGRAMS=("$@")
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
SRC="${UMBRA_THIRDPARTY_SRC:-$(bash "$ROOT/tests/thirdparty/fetch_sources.sh")}"
ZLIB="$(compgen -G "$SRC/zlib-*" | head -n 1)"
LZ4="$(compgen -G "$SRC/lz4-*" | head -n 1)"
LUA="$(compgen -G "$SRC/lua5.4-*" | head -n 1)"

# ---- Compilers ---------------------------------------------------------------------------
# One row per compiler: its C driver, C++ driver and the arguments every link needs.
# clang finds MinGW's headers and start files by itself, but not GCC's libgcc, nor its C++
# headers and start files (without those, every throw would terminate).
G="$(dirname "$(i686-w64-mingw32-gcc -print-libgcc-file-name)")"
declare -A CC_OF=(
  [gcc]="i686-w64-mingw32-gcc"
  [clang]="clang --target=i686-w64-mingw32"
)
declare -A CXX_OF=(
  [gcc]="i686-w64-mingw32-g++"
  [clang]="clang++ --target=i686-w64-mingw32 -B$G -isystem $G/include/c++ -isystem $G/include/c++/i686-w64-mingw32"
)
declare -A LINK_OF=(
  [gcc]=""
  [clang]="-L$G"
)

# ---- Recipes -----------------------------------------------------------------------------
# recipe_<program> <folder>: builds <folder>/VAULTEX.EXE with CC, CXX, FLAGS (arrays) and
# LINK (array: the compiler's link arguments). Echoes nothing on success.
# The recipe's sources, for the stamp: sources_<program>.

sources_minigzip() { echo "$ZLIB"; }
recipe_minigzip() {  # zlib's own command-line gzip, over the library and its gz* file layer
  local s
  local files=("$ZLIB/test/minigzip.c")
  for s in adler32 crc32 deflate inflate inftrees inffast trees zutil compress uncompr \
      gzlib gzread gzwrite gzclose; do files+=("$ZLIB/$s.c"); done
  "${CC[@]}" "${FLAGS[@]}" "-I$ZLIB" "${files[@]}" "${LINK[@]}" -o "$1/VAULTEX.EXE"
}

sources_lz4() { echo "$LZ4"; }
recipe_lz4() {  # lz4's command-line program
  "${CC[@]}" "${FLAGS[@]}" "-I$LZ4/lib" "$LZ4"/lib/*.c "$LZ4"/programs/*.c "${LINK[@]}" \
    -o "$1/VAULTEX.EXE"
}

sources_lua() { echo "$LUA"; }
recipe_lua() {  # the standalone interpreter, by Lua's own makefile ("generic": static, no DLL)
  rm -rf "$1/src"
  cp -r "$LUA/src" "$1/src"
  make -s -C "$1/src" generic CC="${CC[*]}" MYCFLAGS="${FLAGS[*]}" MYLDFLAGS="${LINK[*]}" \
    AR="i686-w64-mingw32-ar rc" RANLIB=i686-w64-mingw32-ranlib
  mv "$1/src/lua.exe" "$1/VAULTEX.EXE"
  rm -rf "$1/src"
}

sources_cxx() { cat "$HERE"/cxx/containers.cpp; }
recipe_cxx() {  # ours: the C++ standard library, linked statically
  "${CXX[@]}" "${FLAGS[@]}" "$HERE/cxx/containers.cpp" -static "${LINK[@]}" -o "$1/VAULTEX.EXE"
}

sources_cxxthrows() { cat "$HERE"/cxx/throws.cpp; }
recipe_cxxthrows() {  # ours: exceptions through the statically linked library and its unwinder
  "${CXX[@]}" "${FLAGS[@]}" "$HERE/cxx/throws.cpp" -static "${LINK[@]}" -o "$1/VAULTEX.EXE"
}

sources_sample() { cat "$ROOT/samples/sample.c" "$ROOT/samples/platform.h" "$ROOT/samples/platform_msvcrt.c"; }
recipe_sample() {  # the sample over the C runtime (samples/build.sh makes the freestanding one)
  "${CC[@]}" "${FLAGS[@]}" "$ROOT/samples/sample.c" "$ROOT/samples/platform_msvcrt.c" "${LINK[@]}" \
    -o "$1/VAULTEX.EXE"
}

# ---- Driver ------------------------------------------------------------------------------
# build_one <config> <compiler> <flags...> -- <program>: the program's build, unless its
# stamp says it is up to date.
build_one() {
  local config="$1" compiler="$2" program="${*: -1}"
  shift 2
  local -a FLAGS=("${@:1:$#-1}") CC CXX LINK
  read -r -a CC <<< "${CC_OF[$compiler]:?unknown compiler $compiler in configs.txt}"
  read -r -a CXX <<< "${CXX_OF[$compiler]}"
  read -r -a LINK <<< "${LINK_OF[$compiler]}"
  local dir="$OUT/$config/$program"
  local stamp
  stamp="$( { cat "${BASH_SOURCE[0]}"; echo "$config $compiler ${FLAGS[*]}"; "sources_$program"; } |
    sha256sum | cut -d' ' -f1)"
  if [ -f "$dir/VAULTEX.EXE" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  mkdir -p "$dir"
  rm -f "$dir/VAULTEX.EXE" "$dir/stamp"
  if ! "recipe_$program" "$dir" > "$dir/build.log" 2>&1; then
    echo "tests/ordinary/build.sh: $config $program failed (see $dir/build.log)" >&2
    return 1
  fi
  echo "$stamp" > "$dir/stamp"
}

for program in "${PROGRAMS[@]}"; do
  declare -F "recipe_$program" >/dev/null || { echo "no recipe for program $program" >&2; exit 2; }
done
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
pids=() lines=()
status=0
while read -r config compiler flags; do
  case "$config" in ''|'#'*) continue ;; esac
  [ "$WANT_CONFIG" = all ] || [[ ",$WANT_CONFIG," == *",$config,"* ]] || continue
  for program in "${PROGRAMS[@]}"; do
    # shellcheck disable=SC2086  # the flags are split at blanks
    build_one "$config" "$compiler" $flags "$program" &
    pids+=($!)
    lines+=("$config $program $OUT/$config/$program/VAULTEX.EXE")
    if ((${#pids[@]} >= JOBS)); then wait "${pids[0]}" || status=1; pids=("${pids[@]:1}"); fi
  done
done < "$HERE/configs.txt"
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
((${#lines[@]})) || { echo "tests/ordinary/build.sh: no config named $WANT_CONFIG" >&2; exit 2; }
((status == 0)) || exit 1
printf '%s\n' "${lines[@]}"
