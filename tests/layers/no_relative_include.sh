#!/bin/sh
# No source of a layer names a header by a path relative to its own folder:
# the compiler looks in the source's folder before the include trees, so
# "../dispatch/x.h" would reach any layer past them.  Every quoted include
# names its header from the source root.
# usage: no_relative_include.sh ROOT FOLDER...
set -u
root=$1
shift
status=0
for f in "$@"; do
  [ -d "$root/$f" ] || { echo "no folder $root/$f"; exit 2; }
  found=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.|[^"]*/\.\.?/)' \
    "$root/$f"/*.cpp "$root/$f"/*.h 2>/dev/null)
  if [ -n "$found" ]; then
    printf 'relative include: %s\n' "$found"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no relative include"
exit $status
