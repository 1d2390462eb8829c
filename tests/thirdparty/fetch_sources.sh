#!/usr/bin/env bash
# Fetches the third-party test subjects, Debian's zlib and lz4 source
# packages, into <folder> (default tests/thirdparty/build/src) with
# apt-get source (scripts/apt_source.sh). Prints the folder. Does nothing when both are there already.
#
#   tests/thirdparty/fetch_sources.sh [folder]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SRC="${1:-$HERE/build/src}"
mkdir -p "$SRC"
SRC="$(cd "$SRC" && pwd)"

have() { compgen -G "$SRC/$1-*/$2" >/dev/null; }
if have zlib zlib.h && have lz4 lib/lz4.h; then
  echo "$SRC"
  exit 0
fi

bash "$HERE/../../scripts/apt_source.sh" "$SRC" zlib lz4
have zlib zlib.h && have lz4 lib/lz4.h
echo "$SRC"
