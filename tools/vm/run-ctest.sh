#!/usr/bin/env bash
# Runs ctest entries of the product's 32-bit (i686) build tree inside the guest of
# tools/vm/image.sh, for machines whose kernel cannot execute 32-bit x86 code: an
# emulated PC (qemu, software emulation, no KVM needed) with a stock Debian kernel that
# can, where the project's own tools/wine/arch.sh answers i686 and 32-bit Wine runs the
# tree's tests through tools/test-env.sh as on a 32-bit-capable machine.
#
#   tools/vm/run-ctest.sh [--out DIR] [--rerun-failed] BUILD_DIR [ctest arguments...]
#
# The tree must have its tests registered (configure.sh win32 DIR
# -DKORVEX_TESTS_RUN_ELSEWHERE=ON). ctest's output is printed as the guest runs it;
# the exit code is ctest's in the guest (1 when the guest gave none). Left in DIR
# (default BUILD_DIR/vm-results): ctest.log, junit.xml, summary.tsv (entry, result,
# seconds), tests/<entry>.log (each entry's output), Testing/Temporary/LastTest.log,
# console.log (the guest's serial console, its job's stage times among it).
# --rerun-failed: entries that failed run once more, alone, in the same guest (as the
# Windows tests on the host do), each with its own limit; an entry failing again fails
# the run (ctest-rerun.log).
#
# Time: every entry's ctest time limit is multiplied by the scale in the guest, and the
# guest's time is sized from the entries it runs: its start-up, then each selected
# entry's limit, once for the first pass and once more for a second try, so that an
# entry, not the guest, runs out of time and ctest names it. The guest says it is alive
# every few minutes; one silent for 15 minutes has stopped and is ended.
#
# Settings (environment): KORVEX_VM_CPUS guest processors (default 4, at most this
# machine's), KORVEX_VM_MEM guest memory in MiB (default 6144, at most half of this
# machine's), KORVEX_VM_JOBS ctest -j in the guest (default 2), KORVEX_VM_SCALE factor on
# every entry's ctest time limit (default 10), KORVEX_VM_SETUP seconds for the guest's
# start-up and test environment (default 1800), KORVEX_VM_WALL seconds the guest may run
# (default: sized from the entries as above). GTEST_FILTER, when set, reaches the
# guest's tests as it would here, and so does each variable KORVEX_VM_ENV names (e.g.
# KORVEX_VM_ENV="KORVEX_SWEEP_PAIR KORVEX_FULL_SWEEP"). The tests in the guest get the
# scale as KORVEX_TEST_TIME_SCALE: their own bounds against hangs grow with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: tools/vm/run-ctest.sh [--out DIR] [--rerun-failed] BUILD_DIR [ctest arguments...]"
out=""
rerun=0
while true; do
  case "${1:-}" in
    --out) out=${2:?$usage}; shift 2 ;;
    --rerun-failed) rerun=1; shift ;;
    *) break ;;
  esac
done
build=$(cd "${1:?$usage}" && pwd)
shift
ctest_args=("$@")
out=${out:-$build/vm-results}

host_mib=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
cpus=${KORVEX_VM_CPUS:-4}
[ "$cpus" -le "$(nproc)" ] || cpus=$(nproc)
mem=${KORVEX_VM_MEM:-6144}
[ "$mem" -le $((host_mib / 2)) ] || mem=$((host_mib / 2))
jobs=${KORVEX_VM_JOBS:-2}
scale=${KORVEX_VM_SCALE:-10}
setup=${KORVEX_VM_SETUP:-1800}

fail() { echo "vm: $*" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build tree"
grep -q '^CMAKE_SYSTEM_PROCESSOR:[A-Z]*=i686$\|toolchain-mingw-i686' "$build/CMakeCache.txt" ||
  fail "$build is not the 32-bit (win32) tree"
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
# Each selected entry's limit in the guest (its ctest limit, ctest's default 1500 s where
# it sets none, times the scale), one "name<TAB>seconds" a line.
limits=$(ctest --test-dir "$build" --show-only=json-v1 "${ctest_args[@]}" | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    limit = next((float(p["value"]) for p in test.get("properties", []) if p["name"] == "TIMEOUT"), 1500.0)
    print("%s\t%d" % (test["name"], int(limit * float(sys.argv[1]) + 0.999)))
' "$scale")
[ -n "$limits" ] || fail "no ctest entries selected in $build (configured with -DKORVEX_TESTS_RUN_ELSEWHERE=ON?)"
# An entry's start and end in ctest take a few seconds beside its own limit.
entry_overhead=30
pass=$(awk -F'\t' -v o="$entry_overhead" '{ s += $2 + o } END { print s }' <<<"$limits")
# The first pass, a second try of every entry at worst, and writing the results.
wall=${KORVEX_VM_WALL:-$((setup + 2 * pass + 300))}

vm=$("$here/image.sh" | tail -n1)

cache=${KORVEX_CACHE:-$HOME/.cache/korvex}
run=$(mkdir -p "$cache/vm-runs" && mktemp -d "$cache/vm-runs/run.XXXXXX")
qemu_pid=""
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the job disk: the sources and the tree at their absolute paths, the job ----------
# The sources without version control or build trees; the tree without what only
# building needs. Hard links where the file system allows, so that little is copied
# before mke2fs reads it all into the disk image.
job=$run/job
mkdir -p "$job/tree$src" "$job/tree$build" "$job/results"
tar -C "$src" --exclude-vcs --exclude-tag-all=CMakeCache.txt -cf - . | tar -C "$job/tree$src" -xf -
cp -al "$build/." "$job/tree$build/" 2>/dev/null || { rm -rf "$job/tree$build"; cp -a "$build" "$job/tree$build"; }
find "$job/tree$build" -depth -type d \( -name CMakeFiles -o -name vm-results \) -exec rm -rf {} +
find "$job/tree$build" -type f \( -name '*.obj' -o -name '*.a' -o -name '.ninja_*' \) -delete
printf '%s\n' "$limits" >"$job/limits.tsv"
{
  printf 'src=%q build=%q jobs=%q timeout_scale=%q setup_seconds=%q entry_overhead=%q rerun=%q gtest_filter=%q\n' \
    "$src" "$build" "$jobs" "$scale" "$setup" "$entry_overhead" "$rerun" "${GTEST_FILTER:-}"
  for name in ${KORVEX_VM_ENV:-}; do
    [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "KORVEX_VM_ENV: '$name' is not a variable name"
    if [ -n "${!name+set}" ]; then printf 'export %s=%q\n' "$name" "${!name}"; fi
  done
  printf 'ctest_args=('
  [ ${#ctest_args[@]} -eq 0 ] || printf '%q ' "${ctest_args[@]}"
  printf ')\n'
} >"$job/job.env"
install -m 755 "$here/guest-job.sh" "$job/job.sh"
size=$(( $(du -sbl "$job" | cut -f1) / 1048576 * 5 / 4 + 1024 ))
mke2fs -q -t ext4 -L korvex-job -d "$job" "$run/job.img" "${size}M" >/dev/null
rm -rf "$job"
# The guest writes its results folder as a tar stream here.
truncate -s 1G "$run/results.tar"

# --- the guest ----------------------------------------------------------------------
# The processor model matters under software emulation (QEMU 7.2): "max" has SMAP, with
# which every 32-bit Wine process dies in a kernel oops (the stack reads of the IRET
# that returns to 32-bit user mode are made with supervisor rights), and it offers
# AVX2, which Mesa's llvmpipe then uses at a many times slower emulated speed. Nehalem
# has neither. The root disk is only read: the guest's writes go to a temporary
# overlay, so guests can run side by side and each starts from the same state.
echo "vm: guest of $cpus processors and $mem MiB from $vm; at most $wall s ($(wc -l <<<"$limits") entries," \
  "$pass s for a pass of them); console: $out/console.log" >&2
# A folder of earlier results is replaced; any other folder is left alone.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
  [ -f "$out/console.log" ] || fail "$out is neither empty nor earlier results"
  rm -rf "$out"
fi
mkdir -p "$out"
start=$(date +%s)
timeout -k 30 "$wall" qemu-system-x86_64 -machine q35 -accel tcg,thread=multi -cpu Nehalem \
  -smp "$cpus" -m "$mem" -nic none -no-reboot -display none -monitor none \
  -serial "file:$out/console.log" \
  -kernel "$vm/vmlinuz" -initrd "$vm/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/usr/local/sbin/korvex-vm-init quiet" \
  -drive file="$vm/root.img",if=virtio,format=raw,snapshot=on \
  -drive file="$run/job.img",if=virtio,format=raw \
  -drive file="$run/results.tar",if=virtio,format=raw \
  </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!
# The guest's console as it comes, without the serial line's carriage returns.
tail -n +1 -F --pid="$qemu_pid" "$out/console.log" 2>/dev/null | sed -u 's/\r$//' &
tail_pid=$!
# A guest that has printed nothing for 15 minutes (it says it is alive every 5) has
# stopped: it is ended rather than waited for until its wall time.
silent_limit=900
while kill -0 "$qemu_pid" 2>/dev/null; do
  sleep 10
  silent=$(( $(date +%s) - $(stat -c %Y "$out/console.log" 2>/dev/null || echo "$start") ))
  if [ "$silent" -gt "$silent_limit" ]; then
    echo "vm: the guest printed nothing for $silent s; ending it" >&2
    kill "$qemu_pid" 2>/dev/null
    break
  fi
done
set +e
wait "$qemu_pid"
qemu_rc=$?
set -e
qemu_pid=""
wait "$tail_pid" 2>/dev/null || true
echo "vm: guest ended (qemu exit $qemu_rc) after $(( $(date +%s) - start )) s" >&2
[ "$qemu_rc" = 0 ] || sed 's/^/qemu: /' "$run/qemu.log" >&2

# --- the results --------------------------------------------------------------------
tar -xf "$run/results.tar" -C "$out" 2>/dev/null || echo "vm: the guest wrote no results" >&2
# Entry, result and seconds of every entry ctest finished (a second try alone marked so);
# each entry's output in a file of its own.
summary() {  # ctest-log suffix
  sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?([A-Za-z]+[A-Za-z ]*[A-Za-z]).* ([0-9.]+) sec$/\1\t\3'"$2"'\t\4/p' "$1"
}
split_log() {  # LastTest-log suffix
  awk -v dir="$out/tests" -v suffix="$2" '
    /^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, "Testing: ") + 9); gsub(/[^A-Za-z0-9._-]/, "_", name)
                                  if (file) close(file); file = dir "/" name suffix ".log" }
    file { print > file }
  ' "$1"
}
mkdir -p "$out/tests"
: >"$out/summary.tsv"
[ -f "$out/ctest.log" ] && summary "$out/ctest.log" "" >>"$out/summary.tsv"
[ -f "$out/ctest-rerun.log" ] && summary "$out/ctest-rerun.log" " (alone, again)" >>"$out/summary.tsv"
[ -f "$out/Testing/Temporary/LastTest.log" ] && split_log "$out/Testing/Temporary/LastTest.log" ""
[ -f "$out/Testing/Temporary/LastTest-ctest-rerun.log" ] &&
  split_log "$out/Testing/Temporary/LastTest-ctest-rerun.log" ".again"
[ -f "$out/ctest.rc" ] || { echo "vm: ctest did not finish in the guest" >&2; exit 1; }
exit "$(cat "$out/ctest.rc")"
