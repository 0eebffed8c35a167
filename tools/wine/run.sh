#!/usr/bin/env bash
# Runs a Windows program under the project's Wine prefix (ctest's cross-compiling
# emulator and the game command). Exit code is the program's.
set -euo pipefail
here=$(dirname "$0")
source "$here/env.sh"
"$here/prefix.sh"
exec "$korvex_wine" "$@"
