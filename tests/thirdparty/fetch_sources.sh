#!/usr/bin/env bash
# Fetches the third-party test subjects, Debian's zlib and lz4 source
# packages, into <folder> (default tests/thirdparty/build/src) with
# apt-get source, adding a deb-src line for Debian bookworm when the system
# has none. Prints the folder. Does nothing when both are there already.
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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $SUDO tee /etc/apt/sources.list.d/umbra-debian-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $SUDO apt-get update -qq >&2
fi
# apt-get source unpacks with dpkg-source (from dpkg-dev).
(cd "$SRC" && apt-get source -qq zlib lz4 >&2)
have zlib zlib.h && have lz4 lib/lz4.h
echo "$SRC"
