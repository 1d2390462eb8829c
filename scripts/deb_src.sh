#!/usr/bin/env bash
# Makes sure apt-get source works: adds a deb-src entry for Debian bookworm when the system has
# none, with the same Signed-By as the system's own bookworm entry (apt refuses two entries for
# one source that disagree on it). Safe to run again.
#
#   bash scripts/deb_src.sh
set -euo pipefail
if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO tee /etc/apt/sources.list.d/umbra-debian-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
$SUDO apt-get update -qq >&2
