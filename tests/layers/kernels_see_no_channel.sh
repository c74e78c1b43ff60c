#!/bin/sh
# The resampler and the mixer know the voice record only: after the
# preprocessor, neither sees the channel table or free_voice.
# usage: kernels_see_no_channel.sh CXX SOURCE_DIR -I... 
set -u
cxx=$1 src=$2
shift 2
status=0
for f in player/synth/resample.cpp player/synth/mixer.cpp; do
  out=$("$cxx" -std=c++20 -E -P "$@" "$src/$f") || { echo "$f does not preprocess"; exit 1; }
  seen=$(printf '%s\n' "$out" | grep -nE '\bfree_voice\b|\bChannelState\b|\bchannel\[')
  [ -z "$seen" ] || { echo "$f sees:"; printf '%s\n' "$seen"; status=1; }
done
[ $status -eq 0 ] && echo "the kernels see no channel"
exit $status
