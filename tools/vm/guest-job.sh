#!/bin/bash
# The guest's job (run by its init from the job disk that tools/vm/run-ctest.sh made):
# puts the sources and the build tree at the absolute paths they have on the machine
# that built them, starts the project's test environment and runs ctest there. Its
# output is the serial console; what it leaves in /job/results goes back to the host.
set -u
source /job/job.env   # src build jobs timeout_scale seconds_left rerun gtest_filter ctest_args
[ -n "$gtest_filter" ] && export GTEST_FILTER=$gtest_filter
out=/job/results
t0=$(date +%s)
stage() { echo "korvex-vm: [$(( $(date +%s) - t0 )) s] $*"; }

# Shorter paths first: the build tree usually sits inside the sources.
for p in "$src" "$build"; do
  mkdir -p "$p" && mount --bind "/job/tree$p" "$p" || { stage "cannot place $p"; exit 1; }
done
stage "$(uname -m) kernel $(uname -r); Wine here runs $("$src/tools/wine/arch.sh") programs"

# Every entry's limit grows by the emulation's slow-down; what each test waits for
# inside stays as it is.
find "$build" -name CTestTestfile.cmake -exec perl -pi -e \
  "s/ TIMEOUT \"([0-9.]+)\"/sprintf(' TIMEOUT \"%d\"', \$1 * $timeout_scale)/ge" {} +

stage "test environment (Wine prefix, virtual display, null sound sink)"
"$src/tools/test-env.sh" || { stage "the test environment did not start"; echo 1 >"$out/ctest.rc"; exit 1; }
stage "test environment ready"

# ctest ends in time for the results to be written before the host stops the guest.
run_ctest() {  # log-name ctest-arguments...
  local name=$1; shift
  local left=$(( seconds_left - ($(date +%s) - t0) - 120 ))
  stage "ctest $* (at most $left s)"
  timeout -k 30 "$left" "$src/tools/test-env.sh" ctest --test-dir "$build" --output-on-failure \
    --no-tests=error "$@" 2>&1 | tee "$out/$name.log"
  rc=${PIPESTATUS[0]}
  stage "ctest ended: exit $rc"
  mkdir -p "$out/Testing/Temporary"
  cp "$build/Testing/Temporary/LastTest.log" "$out/Testing/Temporary/LastTest-$name.log" 2>/dev/null
  return "$rc"
}
run_ctest ctest -j"$jobs" --output-junit "$out/junit.xml" "${ctest_args[@]}"
rc=$?
# As the Windows tests on the host: the failed entries once more, alone (the shared
# display has rare races between Wine processes); an entry failing again fails the run.
if [ "$rc" != 0 ] && [ "$rerun" = 1 ]; then
  stage "the failed entries once more, alone"
  run_ctest ctest-rerun -j1 --rerun-failed
  rc=$?
fi
echo "$rc" >"$out/ctest.rc"
cp "$out/Testing/Temporary/LastTest-ctest.log" "$out/Testing/Temporary/LastTest.log" 2>/dev/null
"$src/tools/test-env.sh" --stop
cp "${KORVEX_CACHE:-$HOME/.cache/korvex}/runtime/"*.log "$out/" 2>/dev/null
stage "job done"
