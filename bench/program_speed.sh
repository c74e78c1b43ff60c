#!/bin/sh
# Renders each song of the shared test data through the real program into
# /dev/null and prints audio seconds per second of wall and of CPU time.
# Usage: bench/program_speed.sh [build-dir]   (default build/release)
set -eu
. "$(cd "$(dirname "$0")/.." && pwd)/scripts/packages.sh"
ensure_packages $BENCH_PACKAGES
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
data="${LARKSPIN_TESTDATA:-$root/../shared/testdata}"
pats="$data/freepats"
for prog in larkspin larkspinL; do
  for song in "$data"/midi/*.mid; do
    start=$(date +%s.%N)
    cpu=$( { /usr/bin/time -f "%U %S" "$build/$prog" -L "$pats" -c "$pats/freepats.cfg" -idqq -s 44100 -Or -o - "$song" \
             | wc -c > /tmp/larkspin-bench-bytes; } 2>&1 | tail -1)
    end=$(date +%s.%N)
    bytes=$(cat /tmp/larkspin-bench-bytes)
    echo "$prog $(basename "$song") $bytes $start $end $cpu" | awk '{
      audio = $3 / 4 / 44100; wall = $5 - $4; cpu = $6 + $7;
      printf "%-10s %-14s audio %7.1f s  wall %6.2f s (%6.0f x)  cpu %6.2f s (%6.0f x)\n", $1, $2, audio, wall, audio / wall, cpu, (cpu > 0 ? audio / cpu : 0) }'
  done
done
rm -f /tmp/larkspin-bench-bytes
