#!/bin/sh
# Renders every shared test song with both programs (the four MIDI songs
# with the free patches and with the SoundFont, the five modules) as 44.1 kHz
# raw samples and prints one SHA-256 a render: the figures that say a change
# kept or moved the output's bytes.  Extra arguments go to every render
# (e.g. -EFreverb=0).
# Usage: bench/render_hashes.sh [build-dir] [larkspin options...]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
[ $# -gt 0 ] && shift
data="${LARKSPIN_TESTDATA:-$root/../shared/testdata}"
pats="$data/freepats"
font="$data/sf2/TimGM6mb.sf2"
jobs=$(nproc 2>/dev/null || echo 4)
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for prog in larkspin larkspinL; do
  for song in "$data"/midi/*.mid; do
    echo "$prog patches $song" >>"$list"
    echo "$prog font $song" >>"$list"
  done
  for song in "$data"/mod/*.mod; do
    echo "$prog patches $song" >>"$list"
  done
done
export build pats font
# shellcheck disable=SC2016
# xargs puts each line's words after the extra options: move the options
# (their count comes first) behind them.
xargs -P "$jobs" -L 1 sh -c '
  nopt=$1; shift
  while [ "$nopt" -gt 0 ]; do set -- "$@" "$1"; shift; nopt=$((nopt - 1)); done
  prog=$1 kind=$2 song=$3; shift 3
  if [ "$kind" = font ]; then set -- -x "soundfont $font" "$@"; else set -- -L "$pats" -c "$pats/freepats.cfg" "$@"; fi
  sum=$("$build/$prog" "$@" -idqq -s 44100 -Or -o - "$song" 2>/dev/null | sha256sum | cut -c1-16)
  printf "%-10s %-8s %-18s %s\n" "$prog" "$kind" "$(basename "$song")" "$sum"
' sh $# "$@" <"$list" | sort
