#!/usr/bin/env bash
# Instruction-count check: runs trailmark under callgrind on a generated
# pocket query of about 2 MB with bench/realistic.ini and fails when the
# instructions per input byte exceed the checked-in figure in
# bench/perf_threshold.txt by more than 10 %. Instruction counts repeat from
# run to run where times do not, so CI can run this on a busy machine.
#
#   bench/perf_check.sh [BUILD_DIR]      (default: build/default)
#   UPDATE=1 bench/perf_check.sh         (writes the measured figure as the new one)
#
# The figure depends on the compiler and the expat library of the machine;
# write a new one with UPDATE=1 when either changes, or when a change of the
# program makes it faster (so that the check keeps guarding the gain).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
threshold_file=$here/perf_threshold.txt
command -v valgrind >/dev/null || { echo "perf_check: valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/trailmark-perf.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_pq.py" --caches 250 --logs 5 --seed 1 --out "$work/pq.gpx"
bytes=$(stat -c %s "$work/pq.gpx")

valgrind --tool=callgrind --callgrind-out-file=/dev/null \
  "$build/src/trailmark" "$here/realistic.ini" "$work/pq.gpx" >"$work/out.gpx" 2>"$work/callgrind.txt"
instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.txt")
[ -n "$instructions" ] || { cat "$work/callgrind.txt" >&2; exit 2; }
per_byte=$(awk -v i="$instructions" -v b="$bytes" 'BEGIN {printf "%.2f", i / b}')

if [ "${UPDATE:-0}" = 1 ]; then
  echo "$per_byte" >"$threshold_file"
  echo "perf_check: wrote $per_byte instructions per byte to $threshold_file"
  exit 0
fi
limit=$(cat "$threshold_file")
echo "perf_check: $instructions instructions for $bytes bytes: $per_byte per byte (checked in: $limit, fails above +10 %)"
if awk -v m="$per_byte" -v l="$limit" 'BEGIN {exit !(m > l * 1.10)}'; then
  echo "perf_check: FAILED: $per_byte instructions per byte is more than 10 % above $limit" >&2
  exit 1
fi
echo "perf_check: passed"
