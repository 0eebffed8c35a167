# Sourced by the Wine scripts: where the project's own Wine prefix lives and how Wine
# runs. The prefix is keyed by its recipe (prefix.sh) and the architecture, so a
# changed recipe makes a new one.
korvex_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
korvex_cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
korvex_wine_arch=${KORVEX_WINE_ARCH:-$("$korvex_root/tools/wine/arch.sh")}
korvex_prefix_key=$(cat "$korvex_root/tools/wine/prefix.sh" <(echo "$korvex_wine_arch") | sha256sum | cut -c1-12)
export WINEPREFIX=$korvex_cache/wineprefix-$korvex_prefix_key
if [ "$korvex_wine_arch" = i686 ]; then
  export WINEARCH=win32
  korvex_wine=/usr/lib/wine/wine
  export WINESERVER=/usr/lib/wine/wineserver32
else
  export WINEARCH=win64
  korvex_wine=/usr/lib/wine/wine64
  export WINESERVER=/usr/lib/wine/wineserver64
fi
export WINELOADER=$korvex_wine
# No Mono/Gecko prompts, no menu entries, and no crash debugger: a crash fails at once.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export WINEDEBUG=${WINEDEBUG:--all}
# The Japanese locale gives Wine ANSI and OEM code page 932.
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8
# The shared display and sound sink of tools/test-env.sh.
export KORVEX_RUNTIME=$korvex_cache/runtime
: "${DISPLAY:=:57}"
export DISPLAY
export XDG_RUNTIME_DIR=$KORVEX_RUNTIME/xdg
export KORVEX_SINK=korvex_sink
