#!/usr/bin/env bash
# Encodes a one-second 440 Hz tone (mono, 44100 Hz, 128 kbit/s) as MP3, and the same tone
# at the MPEG-2.5 rates (8000, 11025, 12000 Hz, 16 kbit/s), and writes them as C array
# includes: make_mp3_fixture.sh OUTPUT.inc
# sox runs with -R: its dither noise is seeded, so every build makes the same bytes.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -R -n -r 44100 -c 1 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.5
lame --quiet -b 128 "$work/tone.wav" "$work/mp3_tone.mp3"
for rate in 8000 11025 12000; do
  sox -R -n -r $rate -c 1 -b 16 "$work/tone_$rate.wav" synth 1 sine 440 vol 0.5
  lame --quiet -b 16 "$work/tone_$rate.wav" "$work/mp3_tone_$rate.mp3"
done
(cd "$work" && xxd -i mp3_tone.mp3 && for rate in 8000 11025 12000; do xxd -i mp3_tone_$rate.mp3; done) > "$out"
