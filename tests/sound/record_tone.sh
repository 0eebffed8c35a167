#!/usr/bin/env bash
# Records the sound sink's monitor while the tone player plays a one-second 440 Hz
# tone (WAVE and Ogg Vorbis, whole and streamed, on the DirectSound and the DirectMusic
# road) and checks the recording with sox: frequency within 3 Hz, length within 50 ms. On a loaded
# machine the mixer can starve and leave gaps in the recording, and the sound server's
# stream can take longer to start, so each case gets up to three takes.
set -uo pipefail
player=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/wine/env.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# One take: records, plays, measures; prints its verdict line, returns 0 when good.
take() {
    local kind=$1 mode=$2 wait=$3
    rec=$work/rec-$kind-$mode.wav
    parec -d "$KORVEX_SINK.monitor" --latency-msec=20 --file-format=wav "$rec" &
    recorder=$!
    # KORVEX_TONE_TRACE=1: a second recording beside it with a deep buffer, to tell
    # samples the recorder lost from samples the device lost.
    deep=""
    if [ "${KORVEX_TONE_TRACE:-}" = 1 ]; then
      parec -d "$KORVEX_SINK.monitor" --latency-msec=500 --file-format=wav "$rec.deep.wav" &
      deep=$!
    fi
    sleep 0.7
    # Wine may start a wineserver that outlives the player: keep it off our output.
    "$root/tools/wine/run.sh" "$player" "$kind" "$mode" "$wait" >"$work/player.log" 2>&1 </dev/null
    status=$?
    grep -v "^ALSA lib" "$work/player.log"
    # The player held its device until the sink's queue played out; a little more
    # recording makes sure the tail is in the file before the trim.
    sleep 0.5
    kill -INT "$recorder"
    wait "$recorder" 2>/dev/null
    if [ -n "$deep" ]; then
      sleep 0.5
      kill -INT "$deep"
      wait "$deep" 2>/dev/null
      sox "$rec.deep.wav" "$work/trim-deep.wav" silence 1 0.005 3% reverse silence 1 0.005 3% reverse 2>/dev/null
      sox "$work/trim-deep.wav" -t dat - remix 1 2>/dev/null | awk '
        /^;/ { next }
        { if ($2 < -0.05) neg = 1; if (neg && $2 > 0.05) { neg = 0; n++ } }
        END { printf "trace the deep recording: %d rising crossings, %.3f s of the tone\n", n, n / 441 }'
    fi
    if [ $status -ne 0 ]; then
      echo "FAIL $kind road $mode: the player failed ($status)"
      return 1
    fi
    sox "$rec" "$work/trim.wav" silence 1 0.005 3% reverse silence 1 0.005 3% reverse 2>/dev/null
    span=$(soxi -D "$work/trim.wav" 2>/dev/null)
    # Rising zero crossings of the left channel, with a dead band against noise. The
    # frequency comes from the median period, and the length from the cycles heard,
    # so that a gap the starved mixer leaves does not count as the engine's.
    read -r freq length < <(sox "$work/trim.wav" -t dat - remix 1 2>/dev/null | awk '
      /^;/ { next }
      { t = $1; v = $2
        if (v < -0.05) neg = 1
        if (neg && v > 0.05) { neg = 0; if (n > 0) p[n] = t - prev; prev = t; n++ } }
      END {
        if (n < 3) { print 0, 0; exit }
        m = n - 1
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (p[j] < p[i]) { x = p[i]; p[i] = p[j]; p[j] = x }
        f = 1 / p[int((m + 1) / 2)]
        printf "%.1f %.3f\n", f, n / f }')
    # KORVEX_TONE_TRACE=1: where the tone's cycles break (a gap, or a jump of phase where
    # samples are missing), in seconds into the trimmed recording.
    if [ "${KORVEX_TONE_TRACE:-}" = 1 ]; then
      sox "$work/trim.wav" -t dat - remix 1 2>/dev/null | awk -v f="${freq:-0}" '
        /^;/ { next }
        { t = $1; v = $2
          # Stretches of silence longer than 2 ms: what the device left out in time.
          if (v < 0.01 && v > -0.01) { if (quiet == "") quiet = t } else { if (quiet != "" && t - quiet > 0.002) silent += t - quiet; quiet = "" }
          if (v < -0.05) neg = 1
          if (neg && v > 0.05) { neg = 0; if (n > 0 && f > 0 && ((t - prev) * f > 1.1 || (t - prev) * f < 0.9))
                                   printf "trace break at %.4f s: a cycle of %.2f ms\n", prev, (t - prev) * 1000
                                 if (n == 0) first = t; prev = t; n++ } }
        END { printf "trace %d rising crossings from %.4f s to %.4f s, silent stretches %.4f s; the tone not heard: %.4f s\n",
                n, first, prev, silent, 1 - (prev - first - silent) }'
    fi
    verdict=$(awk -v l="${length:-0}" -v f="${freq:-0}" \
      'BEGIN { print (l > 0.95 && l < 1.05 && f > 437 && f < 443) ? "ok" : "FAIL" }')
    echo "$verdict $kind road $mode: length ${length:-?} s (span ${span:-?} s), frequency ${freq:-?} Hz, device start wait $wait ms"
    [ "$verdict" = ok ]
}

for mode in 0 1; do
  kinds="wav ogg"
  [ "$mode" = 0 ] && kinds="wav ogg wavstream oggstream"
  for kind in $kinds; do
    # KORVEX_TONE_KINDS (e.g. "wavstream oggstream") takes only those kinds, on every road.
    [ -n "${KORVEX_TONE_KINDS:-}" ] && ! [[ " $KORVEX_TONE_KINDS " == *" $kind "* ]] && continue
    good=0
    # The sound server drops the start of what is played before Wine's stream runs:
    # a take that comes out short waits longer for the device on the next.
    for wait in 1500 3000 6000; do
      if take "$kind" "$mode" "$wait"; then good=1; break; fi
    done
    [ $good = 1 ] || failed=1
  done
done
exit $failed
