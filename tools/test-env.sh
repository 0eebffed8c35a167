#!/usr/bin/env bash
# Runs a command inside the shared test environment: one Xvfb display and one
# PulseAudio null sink, started here when they are not running yet and left running
# for the next command. `tools/test-env.sh --stop` ends them and the prefix's wineserver.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/wine/env.sh"
mkdir -p "$KORVEX_RUNTIME"
screen=${KORVEX_SCREEN:-1280x1024x24}

display_alive() { xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; }
sink_alive() { pactl info >/dev/null 2>&1 && pactl list short sinks 2>/dev/null | grep -q "$KORVEX_SINK"; }

start_display() {
  display_alive && return 0
  local n=${DISPLAY#:}
  rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
  Xvfb "$DISPLAY" -screen 0 "$screen" -nolisten tcp -ac >"$KORVEX_RUNTIME/xvfb.log" 2>&1 &
  echo $! >"$KORVEX_RUNTIME/xvfb.pid"
  for _ in $(seq 100); do display_alive && return 0; sleep 0.1; done
  echo "test-env: Xvfb did not start (log: $KORVEX_RUNTIME/xvfb.log)" >&2
  return 1
}

start_sink() {
  sink_alive && return 0
  mkdir -p "$XDG_RUNTIME_DIR" "$KORVEX_RUNTIME/pulse-home"
  chmod 700 "$XDG_RUNTIME_DIR"
  HOME=$KORVEX_RUNTIME/pulse-home pulseaudio -n --exit-idle-time=-1 --daemonize=yes \
    --log-target=file:"$KORVEX_RUNTIME/pulse.log" \
    -L "module-null-sink sink_name=$KORVEX_SINK" -L module-native-protocol-unix \
    >/dev/null 2>&1
  for _ in $(seq 100); do sink_alive && { pactl set-default-sink "$KORVEX_SINK" >/dev/null 2>&1; return 0; }; sleep 0.1; done
  echo "test-env: PulseAudio did not start (log: $KORVEX_RUNTIME/pulse.log)" >&2
  return 1
}

# Wine starts its desktop process from the first program that needs one, and that
# process keeps the program's stderr open for as long as it lives: a test that
# happened to come first would not report its end until every other test had ended.
# The desktop also ends whenever no Wine program runs. So a keeper program (a cmd.exe
# waiting on a pipe that never delivers) holds the server and the desktop up, and the
# desktop is started here with nothing of ours attached.
keeper_pid=$KORVEX_RUNTIME/wine-keeper.pid
keeper_sid=$KORVEX_RUNTIME/wine-keeper.sid
keeper_alive() { [ -f "$keeper_pid" ] && kill -0 "$(cat "$keeper_pid")" 2>/dev/null; }

start_wine_keeper() {
  keeper_alive && return 0
  # Its own session, so --stop can end the pipe's sleep with the keeper.
  setsid bash -c 'sleep infinity | "$WINELOADER" cmd.exe /c pause >/dev/null 2>&1 & echo $! >"$1"; wait' \
    _ "$keeper_pid" </dev/null >/dev/null 2>&1 &
  echo $! >"$keeper_sid"
  for _ in $(seq 50); do keeper_alive && return 0; sleep 0.1; done
  echo "test-env: the Wine keeper did not start in $WINEPREFIX" >&2
  return 1
}

start_wine_desktop() {
  "$WINESERVER" --persistent=60 </dev/null >/dev/null 2>&1 || true
  start_wine_keeper || return 1
  timeout 120 "$WINELOADER" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 && return 0
  echo "test-env: Wine could not start its desktop in $WINEPREFIX" >&2
  return 1
}

stop_all() {
  [ -f "$keeper_sid" ] && pkill -s "$(cat "$keeper_sid")" 2>/dev/null
  rm -f "$keeper_pid" "$keeper_sid"
  "$WINESERVER" -k >/dev/null 2>&1
  [ -f "$XDG_RUNTIME_DIR/pulse/pid" ] && kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null
  [ -f "$KORVEX_RUNTIME/xvfb.pid" ] && kill "$(cat "$KORVEX_RUNTIME/xvfb.pid")" 2>/dev/null
  rm -f "$KORVEX_RUNTIME/xvfb.pid"
  return 0
}

if [ "${1:-}" = "--stop" ]; then
  stop_all
  exit 0
fi

start_display || exit 1
start_sink || exit 1
"$root/tools/wine/prefix.sh" || exit 1
start_wine_desktop || exit 1
[ $# -eq 0 ] && exit 0
"$@"
