#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it under Wine: on your display
# when DISPLAY is set, otherwise on a virtual (Xvfb) display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVEX_BUILD:-$root/build}
[ -n "${DISPLAY:-}" ] || echo "run-game: DISPLAY is not set; the game runs on a virtual display (Xvfb :57)" >&2
"$root/tools/configure.sh" wine "$build/wine"
ninja -C "$build/wine" Game
cd "$build/wine/game"
exec "$root/tools/test-env.sh" "$root/tools/wine/run.sh" Game.exe "$@"
