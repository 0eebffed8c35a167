#!/usr/bin/env bash
# Plays the DirectSound proof's tone while recording the null sink's monitor, then
# measures the recorded frequency: it must be the 440 Hz that was written. The
# frequency comes from the median period between rising zero crossings, so a gap that
# a starved mixer leaves on a loaded or slow machine does not count as the tone's; the
# recorder is running before the tone starts, and a take that fails is tried again, up
# to three takes.
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/wine/env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# True once the sink's monitor has a recording stream (the recorder is connected).
recording() { pactl list short source-outputs 2>/dev/null | grep -q .; }

# One take: records, plays, measures; prints its verdict line, returns 0 when good.
take() {
  local rec=$work/rec.wav
  rm -f "$rec"
  parec -d "$KORVEX_SINK.monitor" --latency-msec=20 --file-format=wav "$rec" &
  local recorder=$!
  for _ in $(seq 100); do recording && break; sleep 0.1; done
  "$root/tools/wine/run.sh" "$exe" 2500 --gtest_brief=1
  local status=$?
  kill -INT "$recorder"
  wait "$recorder"
  [ $status -eq 0 ] || { echo "the DirectSound program failed"; return 2; }
  # One channel, only where the tone plays (silence trimmed at both ends); rising zero
  # crossings with a dead band against noise.
  local freq
  freq=$(sox "$rec" -t dat - remix 1 silence 1 0.05 1% reverse silence 1 0.05 1% reverse 2>/dev/null | awk '
    /^;/ { next }
    { t = $1; v = $2
      if (v < -0.05) neg = 1
      if (neg && v > 0.05) { neg = 0; if (n > 0) p[n] = t - prev; prev = t; n++ } }
    END {
      if (n < 3) exit
      m = n - 1
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (p[j] < p[i]) { x = p[i]; p[i] = p[j]; p[j] = x }
      printf "%.1f\n", 1 / p[int((m + 1) / 2)] }')
  echo "recorded frequency: ${freq:-none (no tone recorded)}"
  [ -n "$freq" ] && awk -v f="$freq" 'BEGIN { exit !(f >= 425 && f <= 455) }'
}

for attempt in 1 2 3; do
  take
  status=$?
  [ $status -eq 0 ] && exit 0
  # The program itself failing is no matter of recording: no second take.
  [ $status -eq 2 ] && exit 1
done
exit 1
