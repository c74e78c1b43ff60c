#!/bin/sh
# The programs run on every x86-64 processor: instructions past SSE2 (the
# VEX-encoded AVX and AVX2 ones) appear only in functions compiled for AVX2,
# which run after the processor has said it has it, and whose names say so.
# usage: wide_code_is_chosen.sh OBJDUMP FILE...
set -u
objdump=$1
shift
status=0
for f in "$@"; do
    [ -f "$f" ] || { echo "no file $f"; exit 1; }
    wide=$("$objdump" -d --no-show-raw-insn -C "$f" | awk '/^[0-9a-f]+ <.*>:$/ { fn = $0 } /\tv[a-z0-9]+[ \t]/ { print fn }' | sort -u)
    [ -n "$wide" ] || [ "$(basename "$f")" != larkspin ] || { echo "$f: no AVX2 code at all"; status=1; }
    bad=$(printf '%s\n' "$wide" | grep -v -e '^$' -e avx2)
    [ -z "$bad" ] || { echo "$f: wide instructions outside the functions chosen at run time:"; echo "$bad"; status=1; }
done
[ $status -eq 0 ] && echo "wide code is chosen"
exit $status
