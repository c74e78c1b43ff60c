#!/bin/sh
# Renders the real songs with a SoundFont, reverb on and off, and reports
# audio seconds per CPU second.  Usage: bench/soundfont_render.sh [FONT]
. "$(cd "$(dirname "$0")/.." && pwd)/scripts/packages.sh"
ensure_packages $BENCH_PACKAGES
font=${1:-${LARKSPIN_TESTDATA:-../shared/testdata}/sf2/TimGM6mb.sf2}
songs=${LARKSPIN_TESTDATA:-../shared/testdata}/midi
bin=${LARKSPIN_BIN:-build/release/larkspin}
for song in "$songs"/*.mid; do
    for reverb in 1 0; do
        t=$( { /usr/bin/time -f "%U %S" "$bin" -x "soundfont $font" -EFreverb=$reverb -Or -o /dev/null \
              -id "$song" 2>&1 >/dev/null; } | tail -1)
        secs=$("$bin" -x "soundfont $font" -EFreverb=0 -Or -o /dev/null -idvv "$song" 2>&1 |
               sed -n 's/.*Playing time: ~\([0-9]*\) seconds.*/\1/p')
        echo "$song reverb=$reverb $t $secs" | awk '{cpu=$3+$4; printf "%s reverb=%s: %d s audio, %.2f s CPU, %.0f audio s per CPU s\n", $1, substr($2,8), $5, cpu, $5/cpu}'
    done
done
