#!/usr/bin/env bash
# Unpacks Debian source packages into a folder with apt-get source, adding a
# deb-src entry for the release in use when the system has none. The entry
# names the same keyring as the binary entries (Debian's own), since apt
# refuses two entries for one archive whose Signed-By values differ.
#
#   scripts/apt_source.sh [--skip-patches] <folder> <package>...
#
# --skip-patches unpacks the upstream sources as released, without Debian's patches
# (dpkg-source -x --skip-patches), into <folder>/<package>-<upstream version>.
set -euo pipefail
SKIP_PATCHES=0
if [ "${1:-}" = "--skip-patches" ]; then
  SKIP_PATCHES=1
  shift
fi
DEST="$1"
shift
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  . /etc/os-release
  SUITE="${VERSION_CODENAME:-bookworm}"
  $SUDO tee /etc/apt/sources.list.d/umbra-debian-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $SUITE $SUITE-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $SUDO apt-get update -qq >&2
fi
mkdir -p "$DEST"
# apt-get source unpacks with dpkg-source (from dpkg-dev).
if ((SKIP_PATCHES)); then
  (cd "$DEST" && apt-get source -qq --download-only "$@" >&2)
  for package in "$@"; do
    dsc="$(compgen -G "$DEST/${package}_*.dsc" | sort | tail -n 1)"
    version="$(sed -nE 's/^Version: ([0-9]+:)?([^-]+).*/\2/p' "$dsc")"
    rm -rf "$DEST/$package-$version"
    (cd "$DEST" && dpkg-source -q -x --skip-patches "$dsc" "$package-$version" >&2)
  done
else
  (cd "$DEST" && apt-get source -qq "$@" >&2)
fi
