#!/usr/bin/env bash
# Benchmark of trailmark against the floor program and the tools a user might
# pick instead. Generates the pocket queries into a temporary directory, times
# every command with hyperfine (wall time) and GNU time -v (CPU time, peak
# resident memory) and prints a Markdown table per file, then the checks.
#
#   bench/run.sh [BUILD_DIR]        (default: build/default, built if missing)
#
# Files: pq-80   10,000 caches with 5 logs each (about 80 MB), every command;
#        pq-400  50,000 caches (about 400 MB), trailmark, floor and xmlwf only
#                (the peers hold the whole document in memory there);
#        giant   one cache with 17,000 logs (about 10 MB in a single waypoint);
#        on pq-80 and pq-400 also the selection: `trailmark leave-out` (the
#                leave-out keys, no extra pass) and `trailmark nearest` (Home
#                and Keep_Nearest = 2000, one extra pass over the query);
#        pq-400.zip  pq-400.gpx as the one member of a zip archive (pq-80.zip
#                with QUICK=1): `trailmark settings big.zip out.zip` against
#                the pipeline `unzip -p big.zip | trailmark settings | zip -q -6 - -`,
#                and the GGZ of the same run, `trailmark settings big.zip out.ggz`.
# Environment:
#   RUNS=5        hyperfine runs per command (after one warm-up run); the
#                 short runs over the giant waypoint are done three times as often
#   TIME_RUNS=3   runs under /usr/bin/time -v per command
#   WORK=DIR      directory for the files (default: a new temporary one,
#                 removed at the end unless KEEP=1); existing files are reused
#   QUICK=1       leave out the 400 MB file
# Needs python3, hyperfine and GNU time; xmlwf, xmlstarlet and gpsbabel are
# timed when installed, the archive lines when zip and unzip are.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/default}
RUNS=${RUNS:-5}
TIME_RUNS=${TIME_RUNS:-3}

for tool in python3 hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
if [ ! -x "$build/src/trailmark" ] || [ ! -x "$build/bench/trailmark_floor" ]; then
  (cd "$root" && cmake --preset default && cmake --build --preset default --target trailmark trailmark_floor) >&2
fi
trailmark=$build/src/trailmark
floor=$build/bench/trailmark_floor
settings=$here/realistic.ini

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/trailmark-bench.XXXXXX")
  [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$WORK"' EXIT
fi

gen() {  # name, generator options...
  local file=$WORK/$1.gpx
  shift
  [ -s "$file" ] || python3 "$here/gen_pq.py" "$@" --out "$file"
}
gen pq-80 --caches 10000 --logs 5
[ "${QUICK:-0}" = 1 ] || gen pq-400 --caches 50000 --logs 5
gen giant --caches 0 --giant-logs 17000

: > "$WORK/results.tsv"
# Times every command of `cmds` (label<TAB>command; commands are split into
# words, stdout is discarded) on the file named `name` with hyperfine and GNU time.
time_commands() {  # name, hyperfine runs
  local name=$1 runs=$2
  local hf=(hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$WORK/$name.json")
  local c label cmd
  for c in "${cmds[@]}"; do
    label=${c%%	*}
    cmd=${c#*	}
    hf+=(-n "$label" "$cmd")
    for ((i = 0; i < TIME_RUNS; i++)); do
      # shellcheck disable=SC2086  # the command is split into its words on purpose
      /usr/bin/time -v $cmd 2>"$WORK/time.txt" >/dev/null
      awk -F': ' -v f="$name" -v l="$label" '
        /User time/ {u = $2} /System time/ {s = $2} /Maximum resident/ {m = $2}
        END {printf "%s\t%s\t%.3f\t%d\n", f, l, u + s, m}' "$WORK/time.txt" >> "$WORK/results.tsv"
    done
  done
  "${hf[@]}" >/dev/null
}
# The realistic settings with the selection: leaving out by state and type
# (no extra pass), and the nearest 2000 caches to a home in the middle of
# the generated query (one extra pass over codes and coordinates).
{ cat "$settings"; printf 'Leave_Out_Found = Yes\nLeave_Out_Unavailable = Yes\nLeave_Out_Archived = Yes\nLeave_Out_Types = Event, Webcam\n'; } >"$WORK/leave-out.ini"
{ cat "$settings"; printf 'Home = N 47 22.500 E 008 32.400\nKeep_Nearest = 2000\n'; } >"$WORK/nearest.ini"
measure() {  # file, peers (0 or 1), hyperfine runs
  local name=$1 file=$WORK/$1.gpx peers=$2 runs=$3
  cmds=("trailmark	$trailmark $settings $file" "floor	$floor $file")
  if [ "$name" != giant ]; then
    cmds+=("trailmark leave-out	$trailmark $WORK/leave-out.ini $file"
           "trailmark nearest	$trailmark $WORK/nearest.ini $file")
  fi
  command -v xmlwf >/dev/null && cmds+=("xmlwf -r	xmlwf -r $file")
  if [ "$peers" = 1 ]; then
    command -v xmlstarlet >/dev/null && cmds+=("xmlstarlet ed	xmlstarlet ed -N g=http://www.topografix.com/GPX/1/0 -u /g:gpx/g:wpt/g:name -x concat(substring(../g:type,10,1),substring(.,3)) $file")
    command -v gpsbabel >/dev/null && cmds+=("gpsbabel gpx	gpsbabel -i gpx -f $file -o gpx -F -")
  fi
  time_commands "$name" "$runs"
}
# The archive form, one member, against the pipeline a user would build
# without it; the CPU time of the pipeline is that of all three programs.
measure_archive() {  # file, hyperfine runs
  local name=$1.zip zip=$WORK/$1.zip runs=$2
  [ -s "$zip" ] || (cd "$WORK" && zip -q -6 "$1.zip" "$1.gpx")
  printf '#!/bin/sh\nunzip -p "%s" | "%s" "%s" | zip -q -6 - - > "%s"\n' \
    "$zip" "$trailmark" "$settings" "$WORK/pipeline-out.zip" > "$WORK/pipeline.sh"
  # The pipeline stays last: the table compares every line with it.
  cmds=("trailmark zip	$trailmark $settings $zip $WORK/archive-out.zip"
        "trailmark ggz	$trailmark $settings $zip $WORK/archive-out.ggz"
        "unzip | trailmark | zip	sh $WORK/pipeline.sh")
  time_commands "$name" "$runs"
}
measure pq-80 1 "$RUNS"
[ "${QUICK:-0}" = 1 ] || measure pq-400 0 "$RUNS"
measure giant 0 $((3 * RUNS))
archive_file=
if command -v zip >/dev/null && command -v unzip >/dev/null; then
  archive_file=pq-400
  [ "${QUICK:-0}" = 1 ] && archive_file=pq-80
  measure_archive "$archive_file" "$RUNS"
fi

echo "trailmark $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?'), $(nproc) cores, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)"
echo "expat $(dpkg-query -W -f='${Version}' libexpat1 2>/dev/null || echo '?'), RUNS=$RUNS, TIME_RUNS=$TIME_RUNS, load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$WORK" "$archive_file" <<'PY'
import json, os, statistics, sys
work, archive = sys.argv[1], sys.argv[2]
rows = {}
for line in open(os.path.join(work, "results.tsv")):
    f, label, cpu, rss = line.rstrip("\n").split("\t")
    r = rows.setdefault((f, label), {"cpu": [], "rss": []})
    r["cpu"].append(float(cpu))
    r["rss"].append(int(rss))
wall, peak = {}, {}
cpu = {}
for f in ("pq-80", "pq-400", "giant", archive + ".zip" if archive else ""):
    path = os.path.join(work, f + ".json")
    if not f or not os.path.exists(path):
        continue
    zipped = f.endswith(".zip")
    # An archive's throughput is that of its member, the GPX bytes.
    size = os.path.getsize(os.path.join(work, (archive + ".gpx") if zipped else f + ".gpx"))
    results = json.load(open(path))["results"]
    base = results[-1]["median"] if zipped else next(
        r["median"] for r in results if r["command"] == "floor")
    print("\n%s, %.1f MB%s:\n" % (f if zipped else f + ".gpx", size / 1e6,
                                  " in its member" if zipped else ""))
    print("| command | wall median (s) | CPU median (s) | MB/s | peak memory (MiB) | wall / %s |"
          % ("pipeline" if zipped else "floor"))
    print("|---|--:|--:|--:|--:|--:|")
    for r in results:
        label = r["command"]
        m = rows[(f, label)]
        wall[(f, label)] = r["median"]
        peak[(f, label)] = max(m["rss"]) / 1024
        cpu[(f, label)] = statistics.median(m["cpu"])
        print("| %s | %.3f | %.3f | %.1f | %.1f | %.2f |" % (
            label.replace("|", "\\|"), r["median"], cpu[(f, label)], size / 1e6 / r["median"],
            peak[(f, label)], r["median"] / base))
print("\nChecks (trailmark):")
def check(what, ok):
    print("  %-62s %s" % (what, "ok" if ok else "MISSED"))
ratio = wall[("pq-80", "trailmark")] / wall[("pq-80", "floor")]
check("wall time on pq-80 %.2fx the floor (at most 1.10x)" % ratio, ratio <= 1.10)
rss80 = peak[("pq-80", "trailmark")]
check("peak memory on pq-80 %.1f MiB (at most 8 MiB)" % rss80, rss80 <= 8)
if ("pq-400", "trailmark") in peak:
    rss400 = peak[("pq-400", "trailmark")]
    check("peak memory on pq-400 %.1f MiB, %.2f MiB more than on pq-80 (at most 1)"
          % (rss400, rss400 - rss80), rss400 <= 8 and rss400 - rss80 <= 1)
gsize = os.path.getsize(os.path.join(work, "giant.gpx")) / 2**20
extra = peak[("giant", "trailmark")] - rss80
check("giant waypoint of %.1f MiB costs %.1f MiB more than pq-80 (at most its size)"
      % (gsize, extra), extra <= gsize * 1.1)
def per_byte(f, label):
    return wall[(f, label)] / os.path.getsize(os.path.join(work, f + ".gpx"))
mine = per_byte("giant", "trailmark") / per_byte("pq-80", "trailmark")
floors = per_byte("giant", "floor") / per_byte("pq-80", "floor")
check("time per byte in the giant waypoint %.2fx that of pq-80 (floor: %.2fx)" % (mine, floors),
      mine <= 1.15 * max(floors, 1.0))
for f in ("pq-80", "pq-400"):
    if (f, "trailmark nearest") not in wall:
        continue
    plain = wall[(f, "trailmark")]
    ratio = wall[(f, "trailmark leave-out")] / plain
    check("leave-out on %s %.2fx the plain run's wall time (at most 1.05x)" % (f, ratio),
          ratio <= 1.05)
    ratio = wall[(f, "trailmark nearest")] / plain
    check("Keep_Nearest on %s %.2fx the plain run's wall time (at most 2.2x)" % (f, ratio),
          ratio <= 2.2)
    rssn = peak[(f, "trailmark nearest")]
    check("peak memory of Keep_Nearest on %s %.1f MiB (at most 16 MiB)" % (f, rssn), rssn <= 16)
if archive:
    z = archive + ".zip"
    ratio = cpu[(z, "trailmark zip")] / cpu[(z, "unzip | trailmark | zip")]
    check("CPU time on %s %.2fx the unzip | trailmark | zip pipeline (at most 1.05x)"
          % (z, ratio), ratio <= 1.05)
    rssz = peak[(z, "trailmark zip")]
    check("peak memory on %s %.1f MiB (at most 16 MiB)" % (z, rssz), rssz <= 16)
    ratio = cpu[(z, "trailmark ggz")] / cpu[(z, "trailmark zip")]
    check("CPU time of the GGZ on %s %.2fx that of the zip (at most 1.10x)" % (z, ratio),
          ratio <= 1.10)
    rssg = peak[(z, "trailmark ggz")]
    check("peak memory of the GGZ on %s %.1f MiB (at most 32 MiB)" % (z, rssg), rssg <= 32)
PY
