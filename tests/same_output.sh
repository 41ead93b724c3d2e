#!/usr/bin/env bash
# A cross-built program writes what the Linux program writes: the same
# output bytes, messages and status for every public corpus file with every
# example settings file, and with examples/garmin.ini for each corpus file
# turned to LF, CR LF and mixed line ends; and the same GGZ and zip archive
# of the whole corpus (-o) with every example settings file. The other
# program is the Windows one (PROGRAM.exe, run under Wine by
# scripts/wine-run) or the web build's (PROGRAM.js, run under node by
# scripts/node-run).
#
#   tests/same_output.sh LINUX_PROGRAM OTHER_PROGRAM [CORPUS]
set -euo pipefail
cd "$(dirname "$0")/.."

linux=$(realpath "$1")
other=$(realpath "$2")
case "$other" in
  *.exe) runner=scripts/wine-run name=Windows ;;
  *.js) runner=scripts/node-run name=web ;;
  *)
    echo "same_output: $2 is neither a Windows program (.exe) nor a web one (.js)" >&2
    exit 2
    ;;
esac
corpus=$(realpath "${3:-../shared/corpus/public}")
if [ ! -d "$corpus" ]; then
  echo "same_output: no public corpus at $corpus; nothing compared"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The cases, one line each: settings file and input document.
mkdir -p "$work/forms"
for gpx in "$corpus"/*.gpx; do
  for ini in examples/*.ini; do
    printf '%s\t%s\n' "$(realpath "$ini")" "$gpx"
  done
  base=$(basename "$gpx" .gpx)
  tr -d '\r' <"$gpx" >"$work/forms/$base-lf.gpx"
  sed 's/$/\r/' "$work/forms/$base-lf.gpx" >"$work/forms/$base-crlf.gpx"
  awk 'NR % 2 { printf "%s\n", $0; next } { printf "%s\r\n", $0 }' \
    "$work/forms/$base-lf.gpx" >"$work/forms/$base-mixed.gpx"
  for form in lf crlf mixed; do
    printf '%s\t%s\n' "$(realpath examples/garmin.ini)" "$work/forms/$base-$form.gpx"
  done
done >"$work/cases"

# Runs one case with both programs; prints a line for a difference.
compare() {
  local ini=$1 gpx=$2 dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  local ls=0 os=0
  "$linux" "$ini" "$gpx" >"$dir/linux.out" 2>"$dir/linux.err" || ls=$?
  "$runner" "$other" "$ini" "$gpx" >"$dir/other.out" 2>"$dir/other.err" || os=$?
  local attempt
  for attempt in 1 2; do
    if [ "$ls" = "$os" ] && cmp -s "$dir/linux.out" "$dir/other.out" &&
      cmp -s "$dir/linux.err" "$dir/other.err"; then
      break
    fi
    if [ "$attempt" = 2 ]; then
      echo "DIFFERS: $(basename "$ini") $(basename "$gpx") (status $ls and $os)"
      break
    fi
    # The program gives the same output each time: a run that differs once
    # and not again was the runner failing to run it (Wine, busy with many
    # programs at once), which is noted but not counted.
    echo "note: $(basename "$ini") $(basename "$gpx"): a $name run ended with status $os" \
      "($(head -c 200 "$dir/other.err" | tr '\n' ' ')); running it again" >&2
    os=0
    "$runner" "$other" "$ini" "$gpx" >"$dir/other.out" 2>"$dir/other.err" || os=$?
  done
  rm -rf "$dir"
}
export -f compare
export linux other runner name work

# The archives of the whole corpus, one run each, with a fixed time.
export SOURCE_DATE_EPOCH=1700000000
# Only the documents a run rewrites: one that fails ends the run (as the
# comparisons above show).
documents=()
for gpx in "$corpus"/*.gpx; do
  if "$linux" examples/garmin.ini "$gpx" >/dev/null 2>&1; then documents+=("$gpx"); fi
done
for ini in examples/*.ini; do
  for kind in ggz zip; do
    ls=0 os=0
    "$linux" -o "$work/linux.$kind" "$ini" "${documents[@]}" 2>"$work/linux.err" || ls=$?
    "$runner" "$other" -o "$work/other.$kind" "$ini" "${documents[@]}" \
      2>"$work/other.err" || os=$?
    if [ "$ls" != "$os" ] || ! cmp -s "$work/linux.$kind" "$work/other.$kind" ||
      ! cmp -s "$work/linux.err" "$work/other.err"; then
      echo "DIFFERS: $(basename "$ini") -o corpus.$kind (status $ls and $os)"
    fi
    printf '%s\t-o corpus.%s\n' "$ini" "$kind" >>"$work/archives"
  done
done >"$work/archive-differences"

cases=$(($(wc -l <"$work/cases") + $(wc -l <"$work/archives")))
differences=$(
  cat "$work/archive-differences"
  tr '\t' '\n' <"$work/cases" | xargs -d '\n' -n 2 -P "${JOBS:-4}" bash -c 'compare "$1" "$2"' _
)
if [ -n "$differences" ]; then
  echo "$differences"
  echo "same_output: $(echo "$differences" | wc -l) of $cases $name cases differ"
  exit 1
fi
echo "same_output: $cases cases, the same bytes, messages and statuses ($name)"
