#!/usr/bin/env bash
# Prints the imports the runtime's tables serve, one line per DLL, as runtime/README.md lists
# them between its "imports:begin" and "imports:end" marks:
#
#   scripts/runtime_imports.sh            the list
#   scripts/runtime_imports.sh --check    exit 1 when the README's list is not the tables'
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
list() {
  for f in "$ROOT"/runtime/imports_*.c; do
    local dll
    dll="$(basename "$f" .c)"
    dll="${dll#imports_}.dll"
    echo "- \`$dll\`, $(grep -cE '^ +(CDECL|STDCALL|DATA)\(' "$f") rows (variables marked \"data\"):"
    sed -nE 's/^ +(CDECL|STDCALL)\(([A-Za-z0-9_]+).*/\2/p; s/^ +DATA\(([A-Za-z0-9_]+).*/\1 data/p' "$f" |
      LC_ALL=C sort -f | sed -E 's/^([A-Za-z0-9_]+)/`\1`/' | paste -sd ',' | sed 's/,/, /g; s/^/  /'
  done
}
if [ "${1:-}" = --check ]; then
  if ! diff <(list) <(sed -n '/<!-- imports:begin -->/,/<!-- imports:end -->/p' "$ROOT/runtime/README.md" |
                      sed '1d;$d'); then
    echo "runtime/README.md does not list what the import tables hold: run scripts/runtime_imports.sh" >&2
    exit 1
  fi
  echo "runtime/README.md lists the import tables' rows"
else
  list
fi
