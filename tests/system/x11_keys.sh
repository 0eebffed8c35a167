#!/usr/bin/env bash
# Presses keys on the X server (as a real keyboard would) into the engine's window and
# checks the DirectInput key codes the engine read, on the GetKeyboardState road and
# on the forced DirectInput road. Return must read as 0x1C, right Shift as 0x36, Z as
# 0x2C, Escape as 0x01; with a DirectInput keyboard that reports nothing, right Shift
# still reads (copied from the Windows key state). Each key is held until the probe
# says the engine read it (or, for a key that must not read, read its keys while
# Windows had it down), and released until it read that too: no fixed time, so a slow
# machine reads every key. Argument: the probe program.
set -uo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/wine/env.sh"

out=$(mktemp)
probe=
# The X key held down now. A key pressed here stays down on the display for every
# later program until released (Escape left down ends every game started after), so
# it is released on every way out: a failure, an interrupt, a signal.
held=
release_held() {
  [ -n "$held" ] && xdotool keyup "$held"
  held=
}
# A road that gives up ends its probe: the next road's would take its place here, and it
# would live on with its window on the display after the test.
end_probe() {
  [ -n "$probe" ] && kill "$probe" 2>/dev/null && wait "$probe" 2>/dev/null
  probe=
}
cleanup() {
  release_held
  end_probe
  rm -f "$out"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# ctest ends an entry past its time limit with a signal no script can catch, which
# would leave a key down: the script gives up by itself well before that limit (180 s,
# times KORVEX_TEST_TIME_SCALE where the tests run slower).
deadline=$((SECONDS + $(awk -v s="${KORVEX_TEST_TIME_SCALE:-1}" 'BEGIN { s += 0; if (s < 1) s = 1; printf "%d", 150 * s }')))
over() { [ $SECONDS -ge $deadline ]; }

# Wine's console writes CR LF; the checks match whole lines without the CR.
lines() { tr -d '\r' <"$out"; }

wait_for_line() {  # pattern, seconds (of the clock: a slow machine's looks take longer)
  local until=$((SECONDS + $2))
  while [ $SECONDS -lt $until ]; do
    lines | grep -q "$1" && return 0
    over && { echo "gave up waiting for '$1': the script's own time is over"; break; }
    [ -n "$probe" ] && ! kill -0 "$probe" 2>/dev/null && break
    sleep 0.1
  done
  lines | grep -q "$1"
}

# X key name, its Windows virtual key and the key codes that must read for it.
declare -A vkey=([Return]=0D [Shift_R]=10 [z]=5A [Escape]=1B)
declare -A codes=([Return]="1C" [Shift_R]="36" [z]="2C" [Escape]="01")

# How long one key may take to be read: a bound, not a pace.
key_seconds=30

press() {  # X key name, "key codes to wait for"
  local code
  held=$1
  xdotool keydown "$1"
  wait_for_line "^HELD ${vkey[$1]}\$" $key_seconds
  for code in $2; do wait_for_line "^DOWN $code\$" $key_seconds; done
  release_held
  wait_for_line "^FREE ${vkey[$1]}\$" $key_seconds
  for code in $2; do wait_for_line "^UP $code\$" $key_seconds; done
}

run_road() {  # road, "codes that must be read", "codes that must not be", "X keys"
  # The keys are held until the codes that must be read for them are.
  local road=$1 title="KvX11Keys-$1-$$"
  : >"$out"
  "$root/tools/wine/run.sh" "$exe" "$road" "$title" >"$out" 2>/dev/null &
  probe=$!
  if ! wait_for_line "^READY" 60; then
    echo "$road: the probe did not get ready"; cat "$out"; end_probe; return 1
  fi
  local window
  window=$(xdotool search --name "^$title\$" | head -n 1)
  [ -n "$window" ] || { echo "$road: window '$title' not found"; end_probe; return 1; }
  # No window manager: give the window the X input focus ourselves.
  xdotool windowactivate "$window" 2>/dev/null || true
  xdotool windowfocus --sync "$window"
  sleep 0.3
  local key wait_codes
  for key in $4; do
    wait_codes=""
    for code in ${codes[$key]}; do
      [[ " $2 " == *" $code "* ]] && wait_codes+=" $code"
    done
    press "$key" "$wait_codes"
  done
  wait_for_line "^END" $key_seconds
  over && kill "$probe" 2>/dev/null
  wait "$probe"
  local status=$?
  probe=
  echo "---- $road"
  lines
  local missing=0
  for code in $2; do
    lines | grep -q "^DOWN $code\$" && lines | grep -q "^UP $code\$" || { echo "$road: key code $code not read"; missing=1; }
  done
  for code in $3; do
    lines | grep -q "^DOWN $code\$" && { echo "$road: key code $code read but no such key was pressed"; missing=1; }
  done
  [ $status -eq 0 ] || { echo "$road: probe exit status $status"; return 1; }
  return $missing
}

result=0
# Only the GetKeyboardState road reads Return as numeric-pad Enter too (one virtual
# key for both); DirectInput tells the two keys apart.
keys="Return Shift_R z Escape"
run_road state "1C 9C 36 2C 01" "" "$keys" || result=1
run_road dinput "1C 36 2C 01" "9C" "$keys" || result=1
# A DirectInput keyboard that reports nothing: right Shift still reads, copied from
# the Windows key state; the other keys do not.
run_road blind "36" "1C 2C 2A" "Return z Shift_R" || result=1
exit $result
