#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test:
#   native  host clang with AddressSanitizer/UBSan, plus bounded libFuzzer runs
#   tsan    host clang with ThreadSanitizer: the tests of the units several threads
#           touch (entries tsan.<program>; a report fails its entry)
#   wine    the Windows build that Wine runs here, under Xvfb and a PulseAudio null sink
#   win32   the product's 32-bit Windows build; where the kernel cannot execute 32-bit
#           x86 code (there the wine tree is x86_64), a smoke set of its tests runs in
#           a virtual machine whose kernel can (tools/vm)
# Each tree's benchmarks run once with --brief among its tests (entries bench.<name>),
# so they keep building and their output checks keep passing; tools/run-benchmarks.sh
# measures them.
#   tools/run-tests.sh --i686-all   only the 32-bit tree, every test of it (in the
#                                   virtual machine where the kernel needs one)
# Ends with ctest's summaries; a failing step names itself and its log.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVEX_BUILD:-$root/build}
logs=$build/logs
mkdir -p "$logs"
jobs=${KORVEX_JOBS:-$(nproc)}
started_env=""
image_pid=""
background_pid=""
case "${1:-}" in
  "") i686_all="" ;;
  --i686-all) i686_all=1 ;;
  *) echo "usage: tools/run-tests.sh [--i686-all]" >&2; exit 2 ;;
esac

# The 32-bit smoke set (ctest entries without their "wine." prefix): what differs
# between the widths, in the engine's start-up and shut-down (the real game's, and a
# start the engine refuses), the drawing table on both renderers, sound with the MP3
# road, a movie, and the code that depends on the width itself (structure layouts and
# handles, the cross-built libraries' own 32-bit code, the software renderer's SSE2
# paths, and the pixel fast paths, where the guest's processor has neither AVX2 nor
# enhanced string moves: there the dispatch falls to SSE2 and the forced AVX2 and
# string-move cases report themselves skipped). An
# entry's program is its name up to any ":".
i686_smoke=(
  system_core_a_tests platform_libraries_proof
  draw_table_device_tests softrender_blit_test
  sound_wine_tests sound_wine_tests:WineSoundTest.StreamsOfTwoFormatsTogetherKeepTheDevicesPlaceAfterAStall
  movie_dshow_tests movie_device_tests
  game_start_test game_start_test:GameStart.ASettingsFileThatCannotBeReadFallsBackToTheDefaults
  image_pixel_tests "image_pixel_tests:Forced/YuvFastPathTest.*/AVX2"
  "image_pixel_tests:Forced/ForcedConvertFastPathTest.*/AVX2" image_pixel_tests:YuvDispatchTest.ASetThatCannotRunIsRefused
  image_pixel_tests:ConvertFastPathTest.StringCopiesMatchTheConverterWithoutThem
  image_pixel_tests:ConvertFastPathTest.OverlappingStringCopiesMatchACopyThroughATemporary
)

# The smoke entries as one ctest pattern, each name taken literally.
smoke_pattern() {
  local names
  names=$(printf '%s\n' "${i686_smoke[@]}" | sed 's/[].*[^$\\+?(){}|]/\\&/g' | paste -sd'|')
  echo "^wine\\.($names)\$"
}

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
  [ -n "$background_pid" ] && kill_tree "$background_pid"
  [ -n "$started_env" ] && "$root/tools/test-env.sh" --stop
  # A guest still being built on a failed run is stopped (the next run starts it anew).
  [ -n "$image_pid" ] && kill -- -"$image_pid" 2>/dev/null
  exit "$1"
}

kill_tree() {  # pid: the process and all it started
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null
}

# One step at a time runs beside the others, at the lowest priority: a build that fills
# the processor while the Windows tests mostly wait on the display and the sound sink.
background() {  # name command...
  local name=$1; shift
  echo "== $name (beside the next steps)"
  ( renice -n 19 -p "$BASHPID" >/dev/null; "$@" ) >"$logs/$name.log" 2>&1 &
  background_pid=$!
  background_name=$name
}
wait_background() {
  local rc
  wait "$background_pid"
  rc=$?
  background_pid=""
  echo "== $background_name: done"
  [ "$rc" = 0 ] && return 0
  echo "FAILED: $background_name (log: $logs/$background_name.log)"
  tail -40 "$logs/$background_name.log"
  finish 1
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

# ctest entries run in the virtual machine (tools/vm/run-ctest.sh); the guest's ctest
# output is shown as the other trees' is, its results and each entry's log kept.
vm_tests() {  # name build-dir [ctest options]
  local name=$1 dir=$2; shift 2
  echo "== $name (in the virtual machine)"
  "$root/tools/vm/run-ctest.sh" --out "$logs/$name" --rerun-failed "$dir" "$@" 2>&1 | tee "$logs/$name.log" |
    grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)'
  if [ "${PIPESTATUS[0]}" = 0 ]; then
    skip_reasons "$logs/$name/ctest.log" "$logs/$name"
    return 0
  fi
  echo "FAILED: $name (log: $logs/$name.log; each entry's: $logs/$name/tests)"
  finish 1
}

# The guest is built (once; it is cached) while the other trees build and test: it
# mostly waits on downloads and the package manager.
start_image() {
  setsid "$root/tools/vm/image.sh" >"$logs/vm-image.log" 2>&1 &
  image_pid=$!
}
wait_image() {
  echo "== vm-image"
  wait "$image_pid"
  local rc=$?
  image_pid=""
  [ "$rc" = 0 ] && return 0
  echo "FAILED: vm-image (log: $logs/vm-image.log)"
  tail -40 "$logs/vm-image.log"
  finish 1
}

arch=$("$root/tools/wine/arch.sh")
step install "$root/tools/setup/install-packages.sh"
[ "$arch" = i686 ] || start_image

if [ -n "$i686_all" ]; then
  if [ "$arch" = i686 ]; then
    step win32-configure "$root/tools/configure.sh" win32 "$build/win32"
    step win32-build ninja -C "$build/win32" -j"$jobs"
    source "$root/tools/wine/env.sh"
    pgrep -f "Xvfb $DISPLAY" >/dev/null 2>&1 || started_env=1
    step test-env "$root/tools/test-env.sh"
    wine_tests win32-tests "$build/win32" "$root/tools/test-env.sh"
  else
    step win32-configure "$root/tools/configure.sh" win32 "$build/win32" -DKORVEX_TESTS_RUN_ELSEWHERE=ON
    step win32-build ninja -C "$build/win32" -j"$jobs"
    wait_image
    vm_tests win32-tests "$build/win32"
  fi
  finish 0
fi

step native-configure "$root/tools/configure.sh" native "$build/native"
step native-build ninja -C "$build/native" -j"$jobs"
tests native-tests "$build/native"

step tsan-configure "$root/tools/configure.sh" tsan "$build/tsan"
step tsan-build ninja -C "$build/tsan" -j"$jobs" thread_tests
tests tsan-tests "$build/tsan"

step wine-configure "$root/tools/configure.sh" wine "$build/wine"
step wine-build ninja -C "$build/wine" -j"$jobs"
source "$root/tools/wine/env.sh"
pgrep -f "Xvfb $DISPLAY" >/dev/null 2>&1 || started_env=1
[ "${CI:-}" = true ] && started_env=1
step test-env "$root/tools/test-env.sh"

# Here the wine tree was the product's own 32-bit build; elsewhere the 32-bit tree's
# smoke set runs in the virtual machine, built while the Wine tests run.
win32_smoke_build() {
  "$root/tools/configure.sh" win32 "$build/win32" -DKORVEX_TESTS_RUN_ELSEWHERE=ON &&
    ninja -C "$build/win32" -j"$jobs" korvex Game $(printf '%s\n' "${i686_smoke[@]%%:*}" | sort -u)
}
[ "$arch" != i686 ] && background win32-build win32_smoke_build
# There the two trees' data are compared after the tests (below), in place of the Wine
# tree's generators running a second time.
if [ "$arch" != i686 ]; then
  KORVEX_TEST_DATA_COMPARED_WITH=32-bit wine_tests wine-tests "$build/wine" "$root/tools/test-env.sh"
else
  wine_tests wine-tests "$build/wine" "$root/tools/test-env.sh"
fi

if [ "$arch" != i686 ]; then
  wait_background
  # The two trees' generated test data (MP3s, their C arrays) must be the same bytes.
  step test-data "$root/tools/same-test-data.sh" "$build/wine" "$build/win32"
  wait_image
  vm_tests win32-smoke "$build/win32" -R "$(smoke_pattern)"
fi
finish 0
