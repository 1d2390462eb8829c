#!/usr/bin/env bash
# Rebuilds the fuzz seeds in seeds/: a tiny MinGW-built PE32 (seed_program.c), the
# same image cut short inside its sections, and one with its section table cut.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
i686-w64-mingw32-gcc -O2 -nostdlib -s -ffreestanding -fno-asynchronous-unwind-tables \
  -e _start@0 seed_program.c -o "$tmp/program.exe" -lkernel32
mkdir -p seeds
cp "$tmp/program.exe" seeds/program.exe
head -c 1280 "$tmp/program.exe" > seeds/program_truncated.exe
head -c 400 "$tmp/program.exe" > seeds/program_headers_only.exe
ls -l seeds
