#!/usr/bin/env bash
# Builds the third-party test programs (tests/thirdparty/drivers over Debian's
# zlib and lz4) into <out>:
#   <out>/native/<program>                 the reference, built for this machine (cc -O2)
#   <out>/<config>/<program>/VAULTEX.EXE   i686 Windows builds, kernel32 only, linked with
#                                          the freestanding C library in shim/
# A config is <compiler>-<optimisation>, the compiler gcc (i686-w64-mingw32-gcc) or clang
# (clang --target=i686-w64-mingw32). Prints one line per built Windows program:
# "<config> <program> <path of VAULTEX.EXE>".
#
#   tests/thirdparty/build.sh <out> [config...]
#   (default configs: gcc and clang each at -O1, -O2, -O3 and -Os)
# Environment: UMBRA_THIRDPARTY_SRC, the unpacked sources (fetched when unset);
# UMBRA_GUEST_ARCH, the guest's code-generation flags.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${1:?usage: tests/thirdparty/build.sh <out> [config...]}"
shift
CONFIGS=("$@")
if ((${#CONFIGS[@]} == 0)); then
  CONFIGS=(gcc-O1 gcc-O2 gcc-O3 gcc-Os clang-O1 clang-O2 clang-O3 clang-Os)
fi
SRC="${UMBRA_THIRDPARTY_SRC:-$(bash "$HERE/fetch_sources.sh")}"
ZLIB="$(compgen -G "$SRC/zlib-*" | head -n 1)"
LZ4="$(compgen -G "$SRC/lz4-*" | head -n 1)"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

# The compiler's default processor, x87 code without SSE, as the game's compiler wrote it.
read -r -a ARCH <<< "${UMBRA_GUEST_ARCH:--mfpmath=387 -mno-sse}"

ZLIB_SOURCES=(adler32.c crc32.c deflate.c inflate.c inftrees.c inffast.c trees.c zutil.c
  compress.c uncompr.c)
LZ4_SOURCES=(lz4.c lz4hc.c lz4frame.c xxhash.c)
PROGRAMS=(zlib_test lz4_test)

# compile_program <folder for objects> <program> <compiler and flags...>: one object per
# source file; the zlib example's main is renamed in its own translation unit only.
compile_program() {
  local objdir="$1" program="$2"
  shift 2
  mkdir -p "$objdir"
  local inc=() files=() f
  case "$program" in
    zlib_test) inc=(-DZ_SOLO "-I$ZLIB"); for f in "${ZLIB_SOURCES[@]}"; do files+=("$ZLIB/$f"); done
               files+=("$HERE/drivers/zlib_test.c")
               "$@" "${inc[@]}" -Dmain=zlib_example_main -c "$ZLIB/test/example.c" -o "$objdir/example.o" ;;
    lz4_test)  inc=("-I$LZ4/lib"); for f in "${LZ4_SOURCES[@]}"; do files+=("$LZ4/lib/$f"); done
               files+=("$HERE/drivers/lz4_test.c") ;;
  esac
  for f in "${files[@]}"; do
    "$@" "${inc[@]}" "-I$HERE/drivers" -c "$f" -o "$objdir/$(basename "$f" .c).o"
  done
}

# compiler_command <compiler>: the C compiler for i686 Windows with the shim's headers
# in place of a C library's.
compiler_command() {
  case "$1" in
    gcc) echo "i686-w64-mingw32-gcc -nostdinc -isystem $HERE/shim/include" ;;
    clang) echo "clang --target=i686-w64-mingw32 -nostdinc -isystem $HERE/shim/include" ;;
    *) echo "unknown compiler $1" >&2; return 1 ;;
  esac
}

build_windows() {  # config program
  local config="$1" program="$2" compiler="${1%%-*}" opt="-${1#*-}"
  local dir="$OUT/$config/$program" cc=()
  read -r -a cc <<< "$(compiler_command "$compiler")"
  rm -rf "$dir/obj"
  compile_program "$dir/obj" "$program" "${cc[@]}" "$opt" "${ARCH[@]}" -w
  "${cc[@]}" "$opt" "${ARCH[@]}" -ffreestanding -Wall -Wextra -Werror -c "$HERE/shim/shim.c" \
    -o "$dir/obj/shim.o"
  # One linker for both compilers' objects: MinGW's, with its libgcc (64-bit division).
  i686-w64-mingw32-gcc -nostdlib -Wl,--entry=_shim_start@0 "$dir"/obj/*.o -lkernel32 -lgcc \
    -o "$dir/VAULTEX.EXE"
  rm -rf "$dir/obj"
}

build_native() {  # program
  local dir="$OUT/native"
  compile_program "$dir/obj-$1" "$1" "${NATIVE_CC:-cc}" -O2 -w
  "${NATIVE_CC:-cc}" "$dir/obj-$1"/*.o -o "$dir/$1"
  rm -rf "$dir/obj-$1"
}

# At most JOBS builds at once (UMBRA_JOBS, else the processor count); a full pool waits for
# its oldest build.
JOBS="${UMBRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
pids=()
status=0
start() {
  "$@" &
  pids+=($!)
  if ((${#pids[@]} >= JOBS)); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
}
for program in "${PROGRAMS[@]}"; do
  start build_native "$program"
  for config in "${CONFIGS[@]}"; do
    start build_windows "$config" "$program"
  done
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
if ((status)); then
  echo "tests/thirdparty/build.sh: a build failed" >&2
  exit 1
fi
for config in "${CONFIGS[@]}"; do
  for program in "${PROGRAMS[@]}"; do echo "$config $program $OUT/$config/$program/VAULTEX.EXE"; done
done
