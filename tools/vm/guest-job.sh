#!/bin/bash
# The guest's job (run by its init from the job disk that tools/vm/run-ctest.sh made):
# puts the sources and the build tree at the absolute paths they have on the machine
# that built them, starts the project's test environment and runs ctest there. Its
# output is the serial console; what it leaves in /job/results goes back to the host.
set -u
# src build jobs timeout_scale setup_seconds entry_overhead rerun gtest_filter ctest_args
source /job/job.env
[ -n "$gtest_filter" ] && export GTEST_FILTER=$gtest_filter
# The tests' own bounds against hangs grow as ctest's limits do (tests/support/time_scale.h).
export KORVEX_TEST_TIME_SCALE=$timeout_scale
out=/job/results
t0=$(date +%s)
stage() { echo "korvex-vm: [$(( $(date +%s) - t0 )) s] $*"; }

# The host ends a guest that stays silent: say on the console that this one is alive
# (straight to it, so that the job's output ends with the job).
( while sleep 300; do stage "running"; done ) >/dev/console 2>&1 &
heartbeat=$!
trap 'kill "$heartbeat" 2>/dev/null' EXIT

# Shorter paths first: the build tree usually sits inside the sources.
for p in "$src" "$build"; do
  mkdir -p "$p" && mount --bind "/job/tree$p" "$p" || { stage "cannot place $p"; exit 1; }
done
stage "$(uname -m) kernel $(uname -r); Wine here runs $("$src/tools/wine/arch.sh") programs"

# Every entry's limit grows by the emulation's slow-down; what each test waits for
# inside stays as it is.
find "$build" -name CTestTestfile.cmake -exec perl -pi -e \
  "s/ TIMEOUT \"([0-9.]+)\"/sprintf(' TIMEOUT \"%d\"', \$1 * $timeout_scale)/ge" {} +

stage "test environment (Wine prefix, virtual display, null sound sink; at most $setup_seconds s)"
timeout -k 30 "$setup_seconds" "$src/tools/test-env.sh" ||
  { stage "the test environment did not start in $setup_seconds s"; echo 1 >"$out/ctest.rc"; exit 1; }
stage "test environment ready"

# The time a pass over the named entries may take: each entry's own limit (ctest's in
# the guest, the scale applied) and its start and end. Names on standard input.
pass_seconds() {
  awk -F'\t' -v o="$entry_overhead" 'FNR == NR { limit[$1] = $2; next } $0 in limit { s += limit[$0] + o }
    END { print s + 0 }' /job/limits.tsv -
}

# ctest under a bound that its own limits on the entries reach first: an entry that
# runs out of time is named by ctest as failed.
run_ctest() {  # log-name seconds ctest-arguments...
  local name=$1 seconds=$2; shift 2
  stage "ctest $* (at most $seconds s)"
  timeout -k 30 "$seconds" "$src/tools/test-env.sh" ctest --test-dir "$build" --output-on-failure \
    --no-tests=error "$@" 2>&1 | tee "$out/$name.log"
  rc=${PIPESTATUS[0]}
  stage "ctest ended: exit $rc"
  mkdir -p "$out/Testing/Temporary"
  cp "$build/Testing/Temporary/LastTest.log" "$out/Testing/Temporary/LastTest-$name.log" 2>/dev/null
  return "$rc"
}
run_ctest ctest "$(cut -f1 /job/limits.tsv | pass_seconds)" -j"$jobs" --output-junit "$out/junit.xml" \
  "${ctest_args[@]}"
rc=$?
# As the Windows tests on the host: the failed entries once more, alone (the shared
# display has rare races between Wine processes); an entry failing again fails the run.
# Each has its own limit again, whatever time the first pass took.
failed=$build/Testing/Temporary/LastTestsFailed.log
if [ "$rc" != 0 ] && [ "$rerun" = 1 ] && [ -s "$failed" ]; then
  names=$(sed 's/^[0-9]*://' "$failed")
  stage "the failed entries once more, alone: $(paste -sd' ' <<<"$names")"
  run_ctest ctest-rerun "$(pass_seconds <<<"$names")" -j1 --rerun-failed
  rc=$?
fi
echo "$rc" >"$out/ctest.rc"
cp "$out/Testing/Temporary/LastTest-ctest.log" "$out/Testing/Temporary/LastTest.log" 2>/dev/null
"$src/tools/test-env.sh" --stop
cp "${KORVEX_CACHE:-$HOME/.cache/korvex}/runtime/"*.log "$out/" 2>/dev/null
stage "job done"
