#!/usr/bin/env bash
# Benchmark of a whole catalogue run: sonilist-cli over a generated tree of MP3 files (realistic
# tags, a third with cover pictures of 30 to 200 KB, a media library rating most of them), the
# workbook saved; beside it, over the same tree, a plain C loop doing only the unavoidable work
# (scripts/bench/plain_loop.c) and a TagLib catalogue of the same six fields with audio properties
# off (scripts/bench/taglib_catalogue.cpp). Each runs with a warm cache and with a cold one (the
# page cache dropped before the run; needs root, otherwise the cold rows are skipped).
#
#   bash scripts/benchmark.sh [FILES]      FILES defaults to 20000
# Environment: BUILD_DIR (default build), BENCH_DIR (where the tree is made, default
# BUILD_DIR/bench), REPEAT (default 3: the best of REPEAT warm runs is reported).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
count="${1:-20000}"
repeat="${REPEAT:-3}"
build="${BUILD_DIR:-$root/build}"
bench="${BENCH_DIR:-$build/bench}"
tree="$bench/tree-$count"
library="$bench/library-$count.sqlite"

if [ ! -x "$build/cli/sonilist-cli" ]; then bash "$here/setup.sh"; fi
mkdir -p "$bench"
if [ ! -f "$library" ] || [ ! -d "$tree" ]; then
  echo "== making $count MP3 files in $tree" >&2
  rm -rf "$tree"
  /usr/bin/python3 "$here/make_sample.py" "$tree" "$library" --count "$count" --covers 0.3333 --rated 0.85 --seed 7
fi
du -sh "$tree" >&2

echo "== building the comparison programs" >&2
cc -O2 -o "$bench/plain_loop" "$here/bench/plain_loop.c" -lsqlite3
c++ -O2 -std=c++20 -o "$bench/taglib_catalogue" "$here/bench/taglib_catalogue.cpp" \
  $(pkg-config --cflags --libs taglib) -lsqlite3

can_drop=0
if sync && (echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then can_drop=1; fi

# run NAME CACHE COMMAND...: prints one result line: wall-clock seconds, files per second, CPU
# seconds (user + system: the fairer measure on a machine others share), peak resident memory.
run() {
  local name="$1" cache="$2"
  shift 2
  local best="" mem="" cpu="" t m u s
  local tries="$repeat"
  [ "$cache" = cold ] && tries=1
  for _ in $(seq "$tries"); do
    if [ "$cache" = cold ]; then sync; echo 3 > /proc/sys/vm/drop_caches; else "$@" >/dev/null 2>&1; fi
    /usr/bin/time -f "%e %M %U %S" -o "$bench/time.txt" "$@" >/dev/null 2>"$bench/stderr.txt" || {
      echo "$name failed:" >&2; cat "$bench/stderr.txt" >&2; return 1; }
    read -r t m u s < "$bench/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then
      best="$t"; mem="$m"; cpu="$(awk "BEGIN{print $u + $s}")"
    fi
  done
  awk -v n="$name" -v c="$cache" -v t="$best" -v m="$mem" -v u="$cpu" -v f="$count" \
    'BEGIN{ printf "%-18s %-5s %7.2f s wall %8.0f files/s %7.2f s CPU %8.1f MB peak\n", n, c, t, (t > 0 ? f / t : 0), u, m / 1024 }'
  echo "$name $cache $best $cpu" >> "$bench/results.txt"
}

: > "$bench/results.txt"
export SONILIST_MEDIA_LIBRARY="$library"
echo "== $count files; best of $repeat warm runs, one cold run each" >&2
for cache in warm cold; do
  if [ "$cache" = cold ] && [ "$can_drop" = 0 ]; then
    echo "(cold cache skipped: /proc/sys/vm/drop_caches needs root)" >&2
    continue
  fi
  run plain-loop "$cache" "$bench/plain_loop" "$tree" "$library"
  run sonilist-cli "$cache" "$build/cli/sonilist-cli" "$tree" "$bench/catalogue.xls"
  run taglib-catalogue "$cache" "$bench/taglib_catalogue" "$tree" "$library" "$bench/catalogue.tsv"
done

awk '{ t[$1" "$2] = $3; u[$1" "$2] = $4 } END {
  split("warm cold", caches, " ")
  for (i = 1; i <= 2; i++) {
    k = caches[i]
    if (("plain-loop " k) in t) {
      printf "%s: sonilist-cli / plain loop = %.2f wall, %.2f CPU (target <= 1.5); sonilist-cli / TagLib = %.2f wall, %.2f CPU (target < 1)\n",
        k, t["sonilist-cli " k] / t["plain-loop " k], u["sonilist-cli " k] / u["plain-loop " k],
        t["sonilist-cli " k] / t["taglib-catalogue " k], u["sonilist-cli " k] / u["taglib-catalogue " k]
    }
  }
}' "$bench/results.txt"
