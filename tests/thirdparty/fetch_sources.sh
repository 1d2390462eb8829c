#!/usr/bin/env bash
# Fetches the third-party test subjects, Debian's zlib and lz4 source
# packages and Lua 5.4's (upstream sources without Debian's patches, which
# replace the makefile with a libtool one), into <folder> (default
# tests/thirdparty/build/src) with apt-get source (scripts/apt_source.sh).
# Prints the folder. Does nothing when all are there already.
#
#   tests/thirdparty/fetch_sources.sh [folder]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SRC="${1:-$HERE/build/src}"
mkdir -p "$SRC"
SRC="$(cd "$SRC" && pwd)"

have() { compgen -G "$SRC/$1-*/$2" >/dev/null; }
all_there() { have zlib zlib.h && have lz4 lib/lz4.h && have lua5.4 src/Makefile; }
if all_there; then
  echo "$SRC"
  exit 0
fi

if ! { have zlib zlib.h && have lz4 lib/lz4.h; }; then
  bash "$HERE/../../scripts/apt_source.sh" "$SRC" zlib lz4
fi
have lua5.4 src/Makefile || bash "$HERE/../../scripts/apt_source.sh" --skip-patches "$SRC" lua5.4
all_there
echo "$SRC"
