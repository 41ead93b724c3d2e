#!/usr/bin/env bash
# Writes the seed inputs of one fuzz target into a folder, built from the
# project's own fixtures and the public pocket queries beside the checkout:
#   fuzz/make_seeds.sh run|format|ggz|archive|visits OUTDIR
# A seed is a settings text, a NUL byte and a document (target run), a
# format string (target format), documents separated by NUL bytes (target
# ggz, seeded from the project's small fixtures only) or a small zip archive
# written by fuzz/make_archive_seeds.py (target archive), a small visits or
# logs file of each kind units and apps write (target visits). Large documents are
# cut to their first 64 KiB, the most the run target reads anyway.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target=$1
out=$2
corpus="${TRAILMARK_PUBLIC_CORPUS:-$root/../shared/corpus/public}"
mkdir -p "$out"

mapfile -t inis < <(find "$root/examples" "$root/tests" -name '*.ini' -type f 2>/dev/null | sort)
mapfile -t gpxs < <({ find "$root/examples" "$root/tests" -name '*.gpx' -type f 2>/dev/null
                      [ -d "$corpus" ] && find "$corpus" -name '*.gpx' -type f; } | sort)

seed() {  # NAME SETTINGS-FILE-OR-EMPTY BODY-FILE [CUT]
  local name=$1 settings=$2 body=$3
  {
    [ -n "$settings" ] && cat "$settings"
    printf '\0'
    head -c 65536 "$body"
  } >"$out/$name"
}

case "$target" in
  run)
    # GPX 1.1 waypoints at the edges of what the reader takes: a cache in the
    # waypoint's extensions and one deeper down, two links, a link beside a
    # urlname. (The project's GPX 1.1 fixtures are among the files below.)
    cat >"$out/.gpx11" <<'GPX'
<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><wpt lat="1" lon="2"><name>GC1</name><desc>d</desc><link href="a"><text>First &amp; only</text><type>text/html</type></link><link href="b"><text>Second</text></link><sym>Geocache</sym><extensions><gsak:wptExtension xmlns:gsak="g"><groundspeak:cache available="False"><groundspeak:type>Deep</groundspeak:type></groundspeak:cache></gsak:wptExtension><groundspeak:cache available="True" xmlns:groundspeak="s"><groundspeak:name>N</groundspeak:name><groundspeak:type>Traditional Cache</groundspeak:type><groundspeak:container>Micro</groundspeak:container><groundspeak:difficulty>1.5</groundspeak:difficulty><groundspeak:terrain>2</groundspeak:terrain><groundspeak:logs><groundspeak:log><groundspeak:type>Found it</groundspeak:type></groundspeak:log></groundspeak:logs><groundspeak:travelbugs><groundspeak:travelbug/></groundspeak:travelbugs></groundspeak:cache></extensions></wpt><wpt lat="3" lon="4"><name>GC2</name><link href="c"/><urlname>U</urlname><link href="d"><text>L</text></link></wpt></gpx>
GPX
    gpxs+=("$out/.gpx11")
    # The keys that choose the waypoints written, each document once with
    # them: what is left out, the nearest kept, a find logged.
    printf '%s\n' 'Leave_Out_Unavailable = Yes' 'Leave_Out_Types = Event, Waypoint_Parking' \
      'Home = N 47 22.500 E 008 32.400' 'Keep_Nearest = 3' \
      'Found_Logs = GC1A2B3,2016-09-03T09:40Z,Found it,' 'Leave_Out_Found = Yes' >"$out/.select"
    i=0
    for gpx in "${gpxs[@]}"; do
      i=$((i + 1))
      seed "doc-$i" "" "$gpx"
      seed "doc-$i-select" "$out/.select" "$gpx"
      for ini in "${inis[@]}"; do seed "doc-$i-$(basename "$ini" .ini)" "$ini" "$gpx"; done
    done
    rm -f "$out/.gpx11" "$out/.select"
    ;;
  format)
    formats="$out/.formats"
    {
      for ini in "${inis[@]}"; do
        sed -n 's/^[[:space:]]*\(Waypoint\|Desc\)_Format[[:space:]]*=[[:space:]]*//p' "$ini"
      done
      cat <<'FORMATS'
%C%I
%C%s%D/%T %N0
%C%I0 %N0
%a%b%f%L %d%t %s%S %Y
%i %p %y %O5 %P3 %H10
%N0 %O0 %H0 %P0
50% off %%5 %x %C%1 %C3 %
%n%N%n%H
FORMATS
    } >"$formats"
    n=0
    while IFS= read -r format; do
      n=$((n + 1))
      printf '%s' "$format" >"$out/.format"
      seed "fmt-$n" "" "$out/.format"
      for ini in "${inis[@]}"; do seed "fmt-$n-$(basename "$ini" .ini)" "$ini" "$out/.format"; done
      printf 'Waypoint_Max_Length = 8\nDesc_Max_Length = 12\nDesc_Allowed_Chars = -&\n' >"$out/.ini"
      seed "fmt-$n-limits" "$out/.ini" "$out/.format"
    done <"$formats"
    # A value that reaches past the settings line limit, with multi-byte
    # characters around the cut.
    { printf 'Traditional_Prefix = %01001d' 0; printf '\xc3\xa9\xe2\x82\xac\xf0\x9f\x8c\xb2x = y\n'; } >"$out/.ini"
    printf '%%C%%I' >"$out/.format"
    seed "fmt-long-line" "$out/.ini" "$out/.format"
    rm -f "$out/.format" "$out/.formats" "$out/.ini"
    ;;
  ggz)
    # Waypoints with a track and a route between them, a cache holding only
    # logs, and caches inside a child of the root that is no waypoint.
    cat >"$out/.tracks" <<'GPX'
<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.0" xmlns:groundspeak="http://www.groundspeak.com/cache/1/0">
  <name>Tracks</name>
  <wpt lat="1" lon="2"><name>GC1</name><sym>Geocache Found</sym><groundspeak:cache><groundspeak:name>A</groundspeak:name><groundspeak:container>Micro</groundspeak:container></groundspeak:cache></wpt>
  <trk><name>T</name><trkseg>
    <trkpt lat="1.5" lon="2.5"><ele>3</ele></trkpt>
    <trkpt lat="1.6" lon="2.6"><ele>4</ele></trkpt>
    <trkpt lat="1.7" lon="2.7"><ele>5</ele></trkpt>
  </trkseg></trk>
  <wpt lat="3" lon="4"><name>GC2</name><groundspeak:cache><groundspeak:logs><groundspeak:log><groundspeak:type>Found it</groundspeak:type></groundspeak:log></groundspeak:logs></groundspeak:cache></wpt>
  <rte><name>R</name><rtept lat="5" lon="6"/></rte>
  <extensions><wpt lat="7" lon="8"><name>GC3</name><groundspeak:cache/></wpt><wpt lat="9" lon="10"><name>PK3</name></wpt></extensions>
  <wpt lat="11" lon="12"><name>GC1</name><groundspeak:cache><groundspeak:name>Again</groundspeak:name></groundspeak:cache></wpt>
</gpx>
GPX
    # Many small waypoints, so that a data file is cut again and again, at
    # many different sizes of what it holds.
    {
      printf '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.0">\n  <name>Many</name>\n'
      for i in $(seq 1 110); do
        printf '  <wpt lat="1" lon="2"><name>GC%d</name><groundspeak:cache><groundspeak:name>%s</groundspeak:name></groundspeak:cache></wpt>\n' \
          "$i" "$(head -c $((i % 37)) /dev/zero | tr '\0' x)"
        [ $((i % 40)) = 0 ] && printf '  <trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk>\n'
      done
      printf '</gpx>\n'
    } >"$out/.many"
    documents() {  # FILE...: the files cut to 16 KiB each, NUL between them
      local first=1 f
      for f in "$@"; do
        [ "$first" = 1 ] || printf '\0'
        first=0
        head -c 16384 "$f"
      done
    }
    n=0
    for set in "$root/examples/sample.gpx $root/examples/sample-wpts.gpx" \
               "$root/tests/gpx11/pocket-query.gpx" \
               "$root/tests/golden/garmin-crlf/input.gpx $root/tests/golden/shrink-utf8/input.gpx" \
               "$out/.tracks" \
               "$out/.many" \
               "$out/.tracks $root/tests/golden/defaults/input.gpx $out/.tracks"; do
      n=$((n + 1))
      # shellcheck disable=SC2086 # the sets are lists of paths without blanks
      for ini in "" "$root/examples/handheld.ini" "$root/examples/garmin.ini"; do
        {
          [ -n "$ini" ] && cat "$ini"
          printf '\0'
          documents $set
        } >"$out/ggz-$n-$(basename "${ini:-none}" .ini)"
      done
    done
    rm -f "$out/.tracks" "$out/.many"
    ;;
  archive)
    python3 "$root/fuzz/make_archive_seeds.py" "$out" "$root/examples/sample.gpx" \
      "$root/examples/sample-wpts.gpx"
    ;;
  visits)
    # As units write visits (UTF-16LE with and without its mark, CR LF, a
    # comment over two lines), as tools and apps do (UTF-8, LF, seconds, no
    # comment, no last line end, a damaged line), and a logs file with a
    # control byte.
    visits='GC1WA7Z,2016-09-03T09:40Z,Found it,"great ""view""
second line"
GC2BBBB,2016-09-03T10:05Z,Didn'"'"'t find it,""
OC10AB5,2016-09-04T08:00Z,unattempted,""
GC4DDDD,2016-09-04T09:00Z,,""
'
    utf16() { python3 -c 'import sys; sys.stdout.buffer.write(sys.argv[1].encode("utf-16-le"))' "$1"; }
    { printf 'ÿþ'; utf16 "$(printf "$visits")"; } >"$out/visits-utf16-bom"
    utf16 "$(printf "$visits")" >"$out/visits-utf16"
    printf 'gc1wa7z,2016-09-03T09:40:12Z,Found it
,2016-09-03T09:50Z,Found it,"no code"
GC7GGGG,2016-09-03T11:00Z,Webcam Photo Taken,""' \
      >"$out/visits-utf8"
    printf 'ï»¿GC1WA7Z,2016-09-03T09:40Z,Attended,"open
' >"$out/visits-utf8-bom"
    printf '<?xml version="1.0" encoding="UTF-8"?>
<logs xmlns="http://www.garmin.com/xmlschemas/geocache_visits/v1">
<log><code>GC1WA7Z</code><time>2016-09-03T11:40:03+02:00</time><result>found it</result><comment>TFTC</comment></log>
<log><code>GC2BBBB</code><time>2016-09-03T12:05:00+02:00</time><result>did not find</result><comment></comment></log>
</logs>
' \
      >"$out/logs-xml"
    ;;
  *)
    echo "unknown target: $target (run, format, ggz, archive or visits)" >&2
    exit 2
    ;;
esac
