#!/bin/sh
# Renders the shared test songs with larkspin and larkspinL and with two
# peers as black boxes (WildMIDI with the same freepats patches, FluidSynth
# with the same SoundFont), each to a 44.1 kHz 16-bit stereo WAVE file in one
# folder, with reverb and chorus at each program's defaults and with both off.
# The programs take turns, RUNS rounds of each song; the table holds median
# CPU seconds (user + system: the machine may be shared), larkspin's speed
# relative to the peer and the median peak resident memory.
# Usage: bench/peer_speed.sh [build-dir]   (RUNS=5, SONGS="music003.mid ...")
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/packages.sh"
ensure_packages $BENCH_PACKAGES $PEER_PACKAGES sox
build="${1:-$root/build/release}"
data="${LARKSPIN_TESTDATA:-$root/../shared/testdata}"
pats="$data/freepats"
font="$data/sf2/TimGM6mb.sf2"
runs="${RUNS:-5}"
songs="${SONGS:-$(cd "$data/midi" && ls *.mid)}"
out="$(mktemp -d /tmp/larkspin-peers.XXXXXX)"
times="$out/times"
: > "$times"

# One render: records "song setting program cpu_s peak_kB" and checks the file.
render() {
    r_song=$1 r_setting=$2 r_prog=$3; shift 3
    wav="$out/$r_prog.wav"
    rm -f "$wav"
    /usr/bin/time -o "$out/t" -f "%U %S %M" "$@" > /dev/null 2>&1 || { echo "$r_prog failed on $r_song" >&2; exit 1; }
    fmt=$(soxi -r "$wav" 2>/dev/null):$(soxi -c "$wav" 2>/dev/null):$(soxi -b "$wav" 2>/dev/null)
    [ "$fmt" = "44100:2:16" ] || { echo "$r_prog wrote $fmt, not 44100:2:16, for $r_song" >&2; exit 1; }
    read u s m < "$out/t"
    echo "$r_song $r_setting $r_prog $u $s $m" | awk '{ print $1, $2, $3, $4 + $5, $6 }' >> "$times"
}

for r in $(seq "$runs"); do
  for song in $songs; do
    mid="$data/midi/$song"
    for setting in default off; do
      if [ $setting = off ]; then lfx="-EFreverb=0 -EFchorus=0"; ffx="-R 0 -C 0"; else lfx=""; ffx=""; fi
      for prog in larkspin larkspinL; do
        render "$song" "patches-$setting" $prog "$build/$prog" -c "$pats/freepats.cfg" -L "$pats" $lfx \
          -s 44100 -Ow -o "$out/$prog.wav" "$mid"
      done
      # WildMIDI has no chorus and its reverb is off unless asked for: one
      # command line serves both settings.
      render "$song" "patches-$setting" wildmidi wildmidi -c "$pats/freepats.cfg" -r 44100 -o "$out/wildmidi.wav" "$mid"
      for prog in larkspin larkspinL; do
        render "$song" "soundfont-$setting" $prog "$build/$prog" -x "soundfont $font" $lfx \
          -s 44100 -Ow -o "$out/$prog.wav" "$mid"
      done
      render "$song" "soundfont-$setting" fluidsynth fluidsynth -ni -q $ffx -r 44100 -O s16 -T wav \
        -F "$out/fluidsynth.wav" "$font" "$mid"
    done
  done
done

# Medians per song, setting and program, then one row per song and setting.
sort -k1,1 -k2,2 -k3,3 -k4,4n "$times" | awk '
  { key = $1 " " $2 " " $3; n[key]++; t[key, n[key]] = $4; m[key, n[key]] = $5 }
  function median(a, k, c,   i, v, j, x) {
    for (i = 1; i <= c; i++) v[i] = a[k, i]
    for (i = 2; i <= c; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  END {
    printf "| song | setting | larkspin s | larkspinL s | peer | peer s | larkspin x | larkspinL x | peak MB larkspin / L / peer |\n"
    printf "|---|---|---|---|---|---|---|---|---|\n"
    for (key in n) {
      split(key, f, " ")
      if (f[3] != "larkspin") continue
      base = f[1] " " f[2]
      peer = (f[2] ~ /^patches/) ? "wildmidi" : "fluidsynth"
      a = median(t, base " larkspin", n[base " larkspin"]); b = median(t, base " larkspinL", n[base " larkspinL"])
      p = median(t, base " " peer, n[base " " peer])
      ma = median(m, base " larkspin", n[base " larkspin"]); mb = median(m, base " larkspinL", n[base " larkspinL"])
      mp = median(m, base " " peer, n[base " " peer])
      printf "| %s | %s | %.2f | %.2f | %s | %.2f | %.2fx | %.2fx | %.1f / %.1f / %.1f |\n", f[1], f[2], a, b, peer, p,
        (a > 0 ? p / a : 0), (b > 0 ? p / b : 0), ma / 1024, mb / 1024, mp / 1024
    }
  }' | { IFS= read -r h1; IFS= read -r h2; echo "$h1"; echo "$h2"; sort; }
echo "($runs runs each; WAVE files in $out)"
