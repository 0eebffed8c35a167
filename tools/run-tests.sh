#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test:
#   native  host clang with AddressSanitizer/UBSan, plus bounded libFuzzer runs
#   wine    the Windows build that Wine runs here, under Xvfb and a PulseAudio null sink
#   win32   the product's 32-bit Windows build (built; run where the machine can)
# Each tree's benchmarks run once with --brief among its tests (entries bench.<name>),
# so they keep building and their output checks keep passing; tools/run-benchmarks.sh
# measures them.
# Ends with ctest's summaries; a failing step names itself and its log.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVEX_BUILD:-$root/build}
logs=$build/logs
mkdir -p "$logs"
jobs=${KORVEX_JOBS:-$(nproc)}
started_env=""

step() {  # name command...
  local name=$1; shift
  echo "== $name"
  if ! "$@" >"$logs/$name.log" 2>&1; then
    echo "FAILED: $name (log: $logs/$name.log)"
    tail -40 "$logs/$name.log"
    finish 1
  fi
}

finish() {
  [ -n "$started_env" ] && "$root/tools/test-env.sh" --stop
  exit "$1"
}

run_ctest() {  # log build-dir [ctest options] -- [wrapper...]
  local log=$1 dir=$2; shift 2
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  "$@" ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error "${options[@]}" 2>&1 | tee "$log" |
    grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)'
  return "${PIPESTATUS[0]}"
}

# ctest names the tests that skipped themselves; their reasons are in its full log.
skip_reasons() {  # ctest-console-log build-dir
  local name reason
  sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1" | while read -r name; do
    reason=$(awk -v test="$name" '
      /^[0-9]+\/[0-9]+ Testing: / { current = substr($0, index($0, "Testing: ") + 9) }
      current == test && /: Skipped$/ { if ((getline line) > 0) print line }
    ' "$2/Testing/Temporary/LastTest.log" | sort -u | paste -sd ';')
    echo "skipped: $name: ${reason:-no reason printed}"
  done
}

tests() {  # name build-dir [wrapper...]
  local name=$1 dir=$2; shift 2
  echo "== $name"
  run_ctest "$logs/$name.log" "$dir" -- "$@" && { skip_reasons "$logs/$name.log" "$dir"; return 0; }
  echo "FAILED: $name (log: $logs/$name.log)"
  finish 1
}

# The Windows tests share one X display, and Wine's X11 driver has rare races between
# processes on it (an X error for a window that another process's exit took away ends
# a test). The failed tests run once more, alone; a test that fails again fails the run,
# and every retry is named in the output.
wine_tests() {  # name build-dir [wrapper...]
  local name=$1 dir=$2; shift 2
  echo "== $name"
  run_ctest "$logs/$name.log" "$dir" -- "$@" && { skip_reasons "$logs/$name.log" "$dir"; return 0; }
  skip_reasons "$logs/$name.log" "$dir"
  echo "== $name: the failed tests once more, alone (first run's log: $logs/$name.log)"
  jobs=1 run_ctest "$logs/$name-rerun.log" "$dir" --rerun-failed -- "$@" && return 0
  echo "FAILED: $name (logs: $logs/$name.log, $logs/$name-rerun.log)"
  finish 1
}

step install "$root/tools/setup/install-packages.sh"

step native-configure "$root/tools/configure.sh" native "$build/native"
step native-build ninja -C "$build/native" -j"$jobs"
tests native-tests "$build/native"

step wine-configure "$root/tools/configure.sh" wine "$build/wine"
step wine-build ninja -C "$build/wine" -j"$jobs"
source "$root/tools/wine/env.sh"
pgrep -f "Xvfb $DISPLAY" >/dev/null 2>&1 || started_env=1
[ "${CI:-}" = true ] && started_env=1
step test-env "$root/tools/test-env.sh"
wine_tests wine-tests "$build/wine" "$root/tools/test-env.sh"

if [ "$("$root/tools/wine/arch.sh")" != i686 ]; then
  step win32-configure "$root/tools/configure.sh" win32 "$build/win32"
  step win32-build ninja -C "$build/win32" -j"$jobs" korvex Game
  echo "== win32: engine and game built; this machine cannot execute 32-bit x86 code, so the tests ran in the wine tree"
fi
finish 0
