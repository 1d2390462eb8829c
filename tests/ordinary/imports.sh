#!/usr/bin/env bash
# Compares the import tables of the ordinary programs (every program of cases.txt in every
# config of configs.txt, built by build.sh) with the runtime's import tables, and prints
# each import that a program names and the runtime has no row for:
#
#   <dll>!<name>  <program>, <program> (<configs>), ...  (configs named when not all)
#
# then one count line per build. Exit status 0 either way: it informs, it does not test.
#
#   tests/ordinary/imports.sh [work folder]     (default build-ordinary; builds are cached)
# The runtime's rows: CDECL(name, ...), STDCALL(name, ...) and DATA(name, ...) in a file of
# runtime/ that defines a HostImportTable {"<dll>", ...} (or is named imports_<dll>.c), and
# {"<dll>", "<name>", ...} rows anywhere in runtime/.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${1:-$ROOT/build-ordinary}"
mkdir -p "$WORK"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

read -r -a PROGRAMS <<< "$(grep -vE '^[[:space:]]*(#|$)' "$HERE/cases.txt" | awk '{ print $2 }' |
  sort -u | tr '\n' ' ')"
bash "$HERE/build.sh" "$WORK/programs" all "${PROGRAMS[@]}" > "$TMP/builds.txt"

# What the runtime provides, as lower-case-dll!name lines.
{
  for f in "$ROOT"/runtime/*.c; do
    dll="$(tr -s '\n\t ' '   ' < "$f" |
      sed -nE 's/.*HostImportTable [A-Za-z0-9_]+ ?= ?\{ ?"([^"]+)".*/\1/p' | head -n 1)"
    if [ -z "$dll" ]; then
      case "$(basename "$f")" in imports_*.c) dll="$(basename "$f" .c)"; dll="${dll#imports_}.dll" ;; *) continue ;; esac
    fi
    sed -nE "s/^[[:space:]]*(CDECL|STDCALL|DATA)\\(([A-Za-z0-9_@?\$]+).*/${dll,,}!\\2/p" "$f"
  done
  { grep -hoE '\{"[A-Za-z0-9_]+\.dll", *"[^"]+"' "$ROOT"/runtime/*.c || true; } |
    sed -E 's/\{"([^"]+)", *"([^"]+)"/\1!\2/' | awk -F'!' '{ print tolower($1) "!" $2 }'
} | LC_ALL=C sort -u > "$TMP/runtime.txt"

# What each build imports.
while read -r config program exe; do
  i686-w64-mingw32-objdump -p "$exe" | awk -v b="$config/$program" '
    /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_?@$]/ { print dll "!" $3 "\t" b }' | LC_ALL=C sort -u
done < "$TMP/builds.txt" > "$TMP/imports.txt"
builds="$(wc -l < "$TMP/builds.txt")"

echo "Imports the ordinary programs name that the runtime's tables lack ($(wc -l < "$TMP/runtime.txt") rows):"
configs="$(awk '{ print $1 }' "$TMP/builds.txt" | sort -u | wc -l)"
LC_ALL=C join -t $'\t' -v 1 <(LC_ALL=C sort -t $'\t' -k1,1 "$TMP/imports.txt") "$TMP/runtime.txt" |
  awk -F'\t' -v nc="$configs" '
    { split($2, b, "/"); key = $1 SUBSEP b[2]; if (!(key in n)) progs[$1] = progs[$1] " " b[2]
      n[key]++; cfg[key] = cfg[key] " " b[1] }
    END {
      for (i in progs) {
        m = split(substr(progs[i], 2), p, " "); text = ""
        for (j = 1; j <= m; j++) {
          key = i SUBSEP p[j]
          text = text (j > 1 ? ", " : "") p[j] (n[key] == nc ? "" : " (" substr(cfg[key], 2) ")")
        }
        printf "  %-44s %s\n", i, text
      }
      if (length(progs) == 0) print "  (none)"
    }' | LC_ALL=C sort
echo "Per build (imports named / lacking):"
while read -r config program _; do
  b="$config/$program"
  named="$(awk -F'\t' -v b="$b" '$2 == b' "$TMP/imports.txt" | wc -l)"
  lacking="$(awk -F'\t' -v b="$b" '$2 == b { print $1 }' "$TMP/imports.txt" |
    LC_ALL=C join -v 1 - "$TMP/runtime.txt" | wc -l)"
  printf '  %-24s %3d / %3d\n' "$b" "$named" "$lacking"
done < "$TMP/builds.txt"
