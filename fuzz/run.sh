#!/usr/bin/env bash
# Builds one fuzz target and runs it for a while:
#   fuzz/run.sh run|format|ggz|archive|visits SECONDS [libFuzzer options...]
# Seeds are generated afresh into build/fuzz-out/TARGET/seeds; the inputs the
# fuzzer finds interesting accumulate in build/fuzz-out/TARGET/corpus and a
# crashing input is saved in build/fuzz-out/TARGET/ as crash-*, leak-*,
# timeout-* or oom-*. Exits non-zero when the target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh run|format|ggz|archive|visits SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
case "$target" in
  run | ggz) max_len=65536 ;;
  format) max_len=4096 ;;
  archive | visits) max_len=16384 ;;
  *) echo "unknown target: $target (run, format, ggz, archive or visits)" >&2; exit 2 ;;
esac

# Runs of several targets side by side share the build folder: one
# configures and builds at a time.
mkdir -p build
(
  flock 9
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "fuzz_$target" -- -j4 >/dev/null
) 9>build/fuzz.lock

out="build/fuzz-out/$target"
rm -rf "$out/seeds"
mkdir -p "$out/corpus"
bash fuzz/make_seeds.sh "$target" "$out/seeds"
# The GGZ target reads what the run target reads, and tracks and routes;
# the archive target zip records, and in stored members what the run target
# reads.
dict="fuzz/$target.dict"
if [ "$target" = ggz ] || [ "$target" = archive ]; then
  dict="$out/$target.dict"
  cat fuzz/run.dict "fuzz/$target.dict" >"$dict"
fi

exec "build/fuzz/fuzz/fuzz_$target" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -dict="$dict" -artifact_prefix="$out/" -print_final_stats=1 \
  "$@" "$out/corpus" "$out/seeds"
