#!/usr/bin/env bash
# Checks that the test data a build makes (MP3s encoded from a synthesised tone, C array
# includes of them) is the same bytes in every build, so a test over it that passes on
# one machine passes on the next. Each tree lists its generated data in test-data.txt
# (generator script, output file or folder, one pair a line).
#   same-test-data.sh TREE         runs each generator of TREE once more into a temporary
#                                  folder and compares with what TREE holds
#   same-test-data.sh TREE OTHER   compares the data TREE and OTHER both made
# Names every file that differs or is missing on one side; exit status 1 then.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:?usage: same-test-data.sh TREE [OTHER]}
other=${2:-}
list=$tree/test-data.txt
[ -f "$list" ] || { echo "same-test-data: no $list (configure the tree first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test command sets KORVEX_TEST_DATA_COMPARED_WITH where it compares this tree's data
# with a second tree's after the tests: making them a third time would check nothing more.
if [ -z "$other" ] && [ -n "${KORVEX_TEST_DATA_COMPARED_WITH:-}" ]; then
  echo "same-test-data: Skipped"
  echo "this run compares the data with the $KORVEX_TEST_DATA_COMPARED_WITH tree's after the tests"
  exit 77
fi

if [ -z "$other" ]; then
  # The generators run side by side: each writes only its own output.
  other=$work/again
  pids=()
  while read -r script output; do
    [ -e "$tree/$output" ] || continue
    mkdir -p "$(dirname "$other/$output")"
    bash "$root/$script" "$other/$output" >"$work/$(echo "$output" | tr / _).log" 2>&1 &
    pids+=($!)
  done <"$list"
  for pid in "${pids[@]}"; do
    wait "$pid" || { echo "same-test-data: a generator failed:"; cat "$work"/*.log; exit 1; }
  done
fi

# A file output as "", a folder's files as "/path" under it.
files_of() {
  if [ -d "$1" ]; then (cd "$1" && find . -type f | sed 's/^\.//'); else echo ""; fi
}

differs=0 compared=0
while read -r script output; do
  if [ ! -e "$tree/$output" ] || [ ! -e "$other/$output" ]; then
    echo "not made in both trees (not compared): $output"
    continue
  fi
  while read -r file; do
    a=$tree/$output$file b=$other/$output$file
    compared=$((compared + 1))
    if [ ! -f "$a" ] || [ ! -f "$b" ]; then
      echo "DIFFERS: $output$file (made on one side only; by $script)"
      differs=1
    elif ! cmp -s "$a" "$b"; then
      echo "DIFFERS: $output$file (by $script)"
      differs=1
    fi
  done < <({ files_of "$tree/$output"; files_of "$other/$output"; } | sort -u)
done <"$list"
echo "test data compared: $compared files, $([ $differs = 0 ] && echo "all the same" || echo "some differ")"
exit $differs
