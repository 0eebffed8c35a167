#!/usr/bin/env bash
# Makes the project's 32-bit Wine prefix once (idempotent, safe to call concurrently).
set -euo pipefail
source "$(dirname "$0")/env.sh"
[ -f "$WINEPREFIX/.korvex-ready" ] && exit 0
mkdir -p "$korvex_cache"
exec 9>"$korvex_cache/prefix.lock"
flock 9
[ -f "$WINEPREFIX/.korvex-ready" ] && exit 0

echo "wine prefix: creating $WINEPREFIX" >&2
rm -rf "$WINEPREFIX"
DISPLAY= "$korvex_wine" wineboot -i >/dev/null 2>&1

# Registry settings, imported in one go (UTF-16 so the Japanese face names survive).
reg=$(mktemp --suffix=.reg)
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  # No crash dialog or debugger attach: a crashing program just ends.
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n"Auto"="0"\r\n"Debugger"=""\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n\r\n'
  # Without a window manager, managed windows make DestroyWindow stall for seconds.
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n"Decorated"="N"\r\n\r\n'
  # The engine's built-in face (and its spacing variants) is the installed Japanese Gothic.
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for face in 'ＭＳ ゴシック' 'ＭＳ　ゴシック' 'ＭＳゴシック' 'MS Gothic' 'ＭＳ Ｐゴシック' 'MS PGothic' 'MS UI Gothic'; do
    printf '"%s"="IPAGothic"\r\n' "$face"
  done
  printf '\r\n'
} | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$reg"
DISPLAY= "$korvex_wine" regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1
rm -f "$reg"
"$WINESERVER" -w
touch "$WINEPREFIX/.korvex-ready"
echo "wine prefix: ready" >&2
