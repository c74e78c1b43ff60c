#!/bin/sh
# Plays every shared test song through the driver library (mcitalk, the
# capture sink, the free patches through a larkspin.cfg of its own) and
# prints one SHA-256 of the captured bytes a song, with the captured length
# and the samples at full scale: the figures that say a change kept or moved
# the library's output.
# Usage: bench/driver_hashes.sh [build-dir]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
data="${LARKSPIN_TESTDATA:-$root/../shared/testdata}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'dir %s\nsource freepats.cfg\n' "$data/freepats" >"$work/larkspin.cfg"
jobs=$(nproc 2>/dev/null || echo 4)
[ "$jobs" -gt 4 ] && jobs=4
export build work
# shellcheck disable=SC2016
ls "$data"/midi/*.mid | xargs -P "$jobs" -I{} sh -c '
  song=$1 name=$(basename "$1")
  raw="$work/$name.raw"
  printf "open %s type sequencer alias s wait\nplay s wait\nclose s wait\n" "$song" |
    LARKSPIN_MCI_DRIVER="$build/liblarkspin.so" LARKSPINDIR="$work" LARKSPIN_AUDIO_SINK="file:$raw" \
    LARKSPIN_CLOCK_FACTOR=100000 "$build/mcitalk" >"$work/$name.out"
  grep -v "completed successfully" "$work/$name.out" | grep -q "^Error" && { echo "$name: a command failed" >&2; exit 1; }
  sum=$(sha256sum <"$raw" | cut -c1-16)
  bytes=$(wc -c <"$raw")
  full=$(od -An -v -td2 -w2 "$raw" | awk "\$1 == 32767 || \$1 == -32768 { n++ } END { print n + 0 }")
  printf "driver  %-14s %s  %10d bytes  %6d at full scale\n" "$name" "$sum" "$bytes" "$full"
' sh {} | sort
