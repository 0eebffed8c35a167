#!/usr/bin/env bash
# Encodes a 440 Hz tone as every Layer III kind lame makes: MPEG-1, 2 and
# 2.5 at each of their sample rates, each bitrate of the kind from the lowest to the
# highest, mono and stereo, without the lame info frame. The tone lasts 2.5 s, and 4 s at
# 8 and 16 kbit/s, where one 2,048-byte step of the ACM road is one to two seconds. Writes the files and two lists
# (file rate kbit/s channels, one a line): all.txt, and bounded.txt with the lowest and
# highest bitrate of each rate and channel count.
# make_mp3_kinds.sh OUTPUT_DIR
# sox runs with -R: its dither noise is seeded, so every build makes the same bytes.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mpeg1_rates="32000 44100 48000"
low_rates="8000 11025 12000 16000 22050 24000"
mpeg1_kbps="32 40 48 56 64 80 96 112 128 160 192 224 256 320"
low_kbps="8 16 24 32 40 48 56 64 80 96 112 128 144 160"
: > "$out/all.txt.tmp"
: > "$out/bounded.txt.tmp"
for rate in $mpeg1_rates $low_rates; do
  case " $mpeg1_rates " in *" $rate "*) rates_kbps=$mpeg1_kbps ;; *) rates_kbps=$low_kbps ;; esac
  khz=$(awk "BEGIN { print $rate / 1000 }")
  for channels in 1 2; do
    mode=$([ "$channels" = 1 ] && echo m || echo s)
    sox -R -n -r "$rate" -c "$channels" -b 16 "$work/tone.wav" synth 2.5 sine 440 vol 0.5
    sox -R -n -r "$rate" -c "$channels" -b 16 "$work/long.wav" synth 4 sine 440 vol 0.5
    kept=()
    for kbps in $rates_kbps; do
      name="tone_${rate}_${kbps}_${channels}.mp3"
      tone=$([ "$kbps" -le 16 ] && echo long || echo tone)
      lame --quiet -t -b "$kbps" -m "$mode" --resample "$khz" "$work/$tone.wav" "$out/$name" || continue
      # lame may cap the bitrate of a rate: keep only files whose frames say what was asked
      read -r b1 b2 < <(od -An -tu1 -j1 -N2 "$out/$name")
      if (( b1 & 8 )); then table=($mpeg1_kbps); else table=($low_kbps); fi
      index=$(( b2 >> 4 ))
      got=$( (( index >= 1 && index <= 14 )) && echo "${table[index-1]}" || echo 0)
      if [ "$got" != "$kbps" ]; then rm -f "$out/$name"; continue; fi
      echo "$name $rate $kbps $channels" >> "$out/all.txt.tmp"
      kept+=("$name $rate $kbps $channels")
    done
    if [ ${#kept[@]} -gt 0 ]; then
      echo "${kept[0]}" >> "$out/bounded.txt.tmp"
      [ ${#kept[@]} -gt 1 ] && echo "${kept[${#kept[@]}-1]}" >> "$out/bounded.txt.tmp"
    fi
  done
done
mv "$out/bounded.txt.tmp" "$out/bounded.txt"
mv "$out/all.txt.tmp" "$out/all.txt"
