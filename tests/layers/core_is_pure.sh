#!/bin/sh
# core holds no variable, allocates nothing and writes no message: its
# archive defines no data symbols and calls no allocator or output function.
# usage: core_is_pure.sh NM LIBRARY
set -u
nm=$1 lib=$2
[ -f "$lib" ] || { echo "no library $lib"; exit 1; }
data=$("$nm" -C --defined-only "$lib" | awk '$2 ~ /^[BbDdGgSsVv]$/')
calls=$("$nm" -u "$lib" | grep -E ' (malloc|calloc|realloc|free|_Znwm|_Znam|_ZnwmRKSt9nothrow_t|printf|fprintf|vfprintf|puts|fputs|fwrite|write|perror|__cxa_allocate_exception)$')
status=0
[ -z "$data" ] || { echo "core defines variables:"; echo "$data"; status=1; }
[ -z "$calls" ] || { echo "core allocates or writes:"; echo "$calls"; status=1; }
[ $status -eq 0 ] && echo "core is pure"
exit $status
