#!/usr/bin/env bash
# Builds the benchmark trees and runs every benchmark in full, then prints one table:
# per row a kernel or path, the baseline it is held against and the ratio (our speed
# over the baseline's; above 1 is faster), under a header naming the machine and the
# builds. Trees:
#   64-bit  host clang, the product's optimisation, no sanitizers (configure.sh bench)
#   32-bit  the same with -m32, where this machine executes 32-bit x86 code (bench32)
#   Wine    the Windows build under Wine: the benchmarks that draw, run the game or need
#           the platform's codecs, in the shared test environment (tools/test-env.sh,
#           which stays up for the next command)
#   tools/run-benchmarks.sh [--runs N]   each benchmark N times, the median ratio (1)
# A benchmark that exits non-zero (its output differed from its baseline's, or it
# failed to run) fails the command, named below the table.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVEX_BUILD:-$root/build}
logs=$build/logs/bench
jobs=${KORVEX_JOBS:-$(nproc)}
runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?--runs needs a count}; shift 2 ;;
    *) echo "usage: tools/run-benchmarks.sh [--runs N]" >&2; exit 2 ;;
  esac
done
started=$(date +%s)
rm -rf "$logs"
mkdir -p "$logs"
rows=$logs/rows.tsv
failures=()
silent=()

step() {  # name command...
  local name=$1; shift
  echo "== $name" >&2
  if ! "$@" >"$logs/$name.log" 2>&1; then
    echo "FAILED: $name (log: $logs/$name.log)" >&2
    tail -40 "$logs/$name.log" >&2
    exit 1
  fi
}

# A tree's benchmark list is written at configure time: configure afresh so that a
# benchmark removed from the sources leaves no stale entry behind.
build_tree() {  # name kind dir
  rm -rf "$3/benchmarks"
  step "$1-configure" "$root/tools/configure.sh" "$2" "$3"
  step "$1-build" ninja -C "$3" -j"$jobs" benchmarks
}

# Runs every benchmark of a tree `runs` times; its rows go to $rows with the tree's label.
run_tree() {  # label dir [wrapper...]
  local label=$1 dir=$2; shift 2
  local list name run log command
  for list in "$dir"/benchmarks/*.run; do
    [ -f "$list" ] || continue
    name=$(basename "$list" .run)
    mapfile -t command < <(grep -v '^$' "$list")
    for run in $(seq "$runs"); do
      log=$logs/$label-$name-$run.log
      echo "== $label: $name (run $run of $runs)" >&2
      if ! (cd "$(dirname "${command[0]}")" && "$@" "${command[@]}") >"$log" 2>&1; then
        failures+=("$name ($label, run $run; log: $log)")
        break
      fi
      grep $'^KORVEX-BENCH\t' "$log" | cut -f2- | sed "s/^/$label\t/" >>"$rows"
      grep -q $'^KORVEX-BENCH\t' "$log" || { [ "$run" = 1 ] && silent+=("$name ($label)"); }
    done
  done
}

# How a tree compiles the benchmarks, as its compile commands show it.
bench_command() {  # dir
  grep -m1 -oE '"command": "[^"]*/bench/[^"]*' "$1/compile_commands.json" | sed 's/^"command": "//'
}

tree_flags() {  # dir
  bench_command "$1" | grep -oE ' -(O[0-9s]|m[a-z0-9=-]+|g|DNDEBUG|fsanitize=[^ ]*)' | tr -d '\n' | sed 's/^ //'
}

tree_compiler() {  # dir
  local words
  read -r -a words <<<"$(bench_command "$1")"
  # Past the compiler-cache launcher (env VAR=... ccache) to the compiler itself.
  while [ "${#words[@]}" -gt 1 ] && case "$(basename "${words[0]}")" in env|ccache|*=*) true ;; *) false ;; esac; do
    words=("${words[@]:1}")
  done
  "${words[0]}" --version | head -n1
}

header() {
  local cpu os
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
  os=$(. /etc/os-release && echo "$PRETTY_NAME")
  echo "Korvex benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $runs run(s) each (ratio: median)"
  echo "machine: ${cpu:-unknown processor}, $(nproc) logical processors, $os, $(uname -srm)"
  echo "64-bit:  $(tree_compiler "$build/bench"); $(tree_flags "$build/bench")"
  [ -n "$bench32" ] && echo "32-bit:  $(tree_compiler "$build/bench32"); $(tree_flags "$build/bench32")"
  [ -z "$bench32" ] && echo "32-bit:  not run (this machine cannot execute 32-bit x86 code)"
  echo "Wine:    $(tree_compiler "$build/wine"); $(tree_flags "$build/wine"); $("$root/tools/wine/arch.sh") Windows build under $(wine --version 2>/dev/null || echo Wine)"
}

# One row per build, kernel and baseline, in the order they first came; the median of
# the runs' ratios.
table() {
  awk -F'\t' '
    { key = $1 FS $2 FS $3
      if (!(key in count)) { order[++keys] = key }
      ratios[key, ++count[key]] = $4 }
    function median(key,   n, i, j, t, v) {
      n = count[key]
      for (i = 1; i <= n; ++i) v[i] = ratios[key, i] + 0
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    END {
      printf "%-7s  %-46s  %-40s  %7s\n", "build", "kernel or path", "baseline", "ratio"
      for (i = 1; i <= keys; ++i) {
        split(order[i], f, FS)
        printf "%-7s  %-46s  %-40s  %7.3f\n", f[1], f[2], f[3], median(order[i])
      }
    }' "$rows"
}

: >"$rows"
bench32=""
build_tree bench bench "$build/bench"
if [ "$("$root/tools/wine/arch.sh")" = i686 ]; then
  build_tree bench32 bench32 "$build/bench32"
  bench32=1
fi
build_tree wine wine "$build/wine"
step test-env "$root/tools/test-env.sh"

run_tree 64-bit "$build/bench"
[ -n "$bench32" ] && run_tree 32-bit "$build/bench32"
run_tree Wine "$build/wine" "$root/tools/test-env.sh" "$root/tools/wine/run.sh"

echo
header
echo
table
[ ${#silent[@]} -gt 0 ] && echo "no rows printed by: ${silent[*]}"
echo
echo "took $(( $(date +%s) - started )) s (logs: $logs)"
if [ ${#failures[@]} -gt 0 ]; then
  for f in "${failures[@]}"; do echo "FAILED: $f"; done
  exit 1
fi
