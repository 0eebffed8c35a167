#!/usr/bin/env bash
# Plays the DirectSound proof's tone while recording the null sink's monitor, then
# measures the recorded frequency: it must be the 440 Hz that was written.
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/wine/env.sh"
rec=$(mktemp --suffix=.wav)
parec -d "$KORVEX_SINK.monitor" --latency-msec=20 --file-format=wav "$rec" &
recorder=$!
sleep 0.3
"$root/tools/wine/run.sh" "$exe" 2500 --gtest_brief=1
status=$?
kill -INT "$recorder"
wait "$recorder"
[ $status -eq 0 ] || { echo "the DirectSound program failed"; exit 1; }
# Measure one channel, only where the tone plays (silence trimmed at both ends).
freq=$(sox "$rec" -n remix 1 silence 1 0.05 1% reverse silence 1 0.05 1% reverse stat 2>&1 |
  awk '/Rough   frequency/{print $3}')
rm -f "$rec"
echo "recorded frequency: ${freq:-none}"
[ -n "$freq" ] && [ "$freq" -ge 425 ] && [ "$freq" -le 455 ]
