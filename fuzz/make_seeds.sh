#!/usr/bin/env bash
# Writes the seed inputs of one fuzz target into a folder, built from the
# project's own fixtures and the public pocket queries beside the checkout:
#   fuzz/make_seeds.sh run|format OUTDIR
# A seed is a settings text, a NUL byte and a document (target run) or a
# format string (target format). Large documents are cut to their first
# 64 KiB, the most the run target reads anyway.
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
    i=0
    for gpx in "${gpxs[@]}"; do
      i=$((i + 1))
      seed "doc-$i" "" "$gpx"
      for ini in "${inis[@]}"; do seed "doc-$i-$(basename "$ini" .ini)" "$ini" "$gpx"; done
    done
    rm -f "$out/.gpx11"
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
  *)
    echo "unknown target: $target (run or format)" >&2
    exit 2
    ;;
esac
