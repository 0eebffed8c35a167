#!/usr/bin/env bash
# Encodes a one-second 440 Hz tone (mono, 44100 Hz, 128 kbit/s) as MP3 and writes it as
# a C array include: make_mp3_fixture.sh OUTPUT.inc
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 1 -b 16 "$work/tone.wav" synth 1 sine 440 vol 0.5
lame --quiet -b 128 "$work/tone.wav" "$work/mp3_tone.mp3"
(cd "$work" && xxd -i mp3_tone.mp3) > "$out"
