#!/bin/sh
# Counts the mutable objects of each layer: the symbols of a layer's archive
# that live in a writable section (.data, .bss and their relocated and
# thread-local forms, not .data.rel.ro, which is read-only once loaded).  A
# record is one symbol, so a module whose state is one record counts once.
# Compiler artefacts (guard variables, the personality reference) are left
# out.  With -v it lists the objects of every layer.
# Usage: bench/mutable_objects.sh [-v] [build-dir]
set -eu
verbose=
[ "${1:-}" = -v ] && { verbose=1; shift; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
objdump="${OBJDUMP:-objdump}"
total=0
for a in "$build"/liblarkspin_*.a; do
  layer=$(basename "$a" .a | sed 's/^lib//')
  # objdump -t: "value flags O section size name"; members start with "In archive"/"file format".
  list=$("$objdump" -t "$a" | awk '
    / file format / { member = $1; next }
    {
      sec = ""; name = $NF
      for (i = 2; i < NF; i++) if ($i == "O") { sec = $(i + 1); break }
      if (sec == "") next
      if (sec !~ /^\.t?(data|bss)(\.|$)/ || sec ~ /^\.data\.rel\.ro/) next
      if (name ~ /^_ZGV/ || name ~ /DW\.ref\./) next
      # Weak and unique objects (inline variables) are one object however
      # many members hold a copy; locals are one per member.
      if ($0 ~ / [wu] / || $0 ~ / g /) key = name; else key = member ":" name
      if (!(key in seen)) { seen[key] = 1; print key }
    }' | sort)
  n=$(printf '%s\n' "$list" | grep -c . || true)
  total=$((total + n))
  printf '%-24s %5d\n' "$layer" "$n"
  if [ -n "$verbose" ]; then printf '%s\n' "$list" | sed 's/^/    /'; fi
done
printf '%-24s %5d\n' total "$total"
