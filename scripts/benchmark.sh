#!/usr/bin/env bash
# Benchmark of a whole catalogue run: sonilist-cli over a generated tree of MP3 files (realistic
# tags, a third with cover pictures of 30 to 200 KB, a media library rating most of them), the
# workbook saved; beside it, over the same tree, a plain C loop doing only the unavoidable work
# (scripts/bench/plain_loop.c: open, read the tag bytes, statx, one library lookup, one CSV row)
# and a TagLib catalogue of the same six fields with audio properties off
# (scripts/bench/taglib_catalogue.cpp). Each runs with a warm cache and with a cold one (the page
# cache dropped before every cold run; needs root, otherwise the cold table is skipped). The
# programs take turns, run after run, so that a busy moment of the machine falls on all of them
# alike; each table shows the median of the runs and the ratios to the plain loop.
#
#   bash scripts/benchmark.sh [FILES]      FILES defaults to 20000
# Environment: BUILD_DIR (default build), BENCH_DIR (where the tree is made, default
# BUILD_DIR/bench), REPEAT (default 3: runs per program and cache), COLD (0 skips the cold table),
# BASELINE_CLI (another build's sonilist-cli, to compare before and after a change: adds the
# program "baseline-cli", taking its turns with the others), MIXED_TREE (a folder of audio files in
# every format: adds the program "plain-read", scripts/bench/plain_read.c, which opens each audio
# file there and reads its first 64 KiB and last 128 bytes, and "sonilist-mixed", sonilist-cli over
# that folder; their ratio is the mixed tree's yardstick).
# Besides wall time, each table shows user and system CPU per file: on a machine others share, a
# change's cost shows there when wall time only shows the others (/usr/bin/time counts them in
# hundredths of a second: take 20,000 files for microseconds per file).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
count="${1:-20000}"
repeat="${REPEAT:-3}"
build="${BUILD_DIR:-$root/build}"
bench="${BENCH_DIR:-$build/bench}"
tree="$bench/tree-$count"
library="$bench/library-$count.sqlite"

if [ ! -x "$build/cli/sonilist-cli" ]; then bash "$here/setup.sh" bench; fi
mkdir -p "$bench"
# shellcheck source=bench/bench_tree.sh
. "$here/bench/bench_tree.sh"
bench_tree "$bench" "$count"
du -sh "$tree" >&2

echo "== building the comparison programs" >&2
cc -O2 -o "$bench/plain_loop" "$here/bench/plain_loop.c" -lsqlite3
cc -O2 -o "$bench/plain_read" "$here/bench/plain_read.c"
c++ -O2 -std=c++20 -o "$bench/taglib_catalogue" "$here/bench/taglib_catalogue.cpp" \
  $(pkg-config --cflags --libs taglib) -lsqlite3

caches="warm"
if [ "${COLD:-1}" != 0 ]; then
  if sync && (echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
    caches="warm cold"
  else
    echo "(cold cache skipped: /proc/sys/vm/drop_caches needs root)" >&2
  fi
fi

# measure NAME CACHE COMMAND...: one run; appends "NAME CACHE wall-seconds CPU-seconds peak-KB
# user-seconds system-seconds" to the results (CPU = user + system: the fairer measure on a machine
# others share).
measure() {
  local name="$1" cache="$2" t m u s
  shift 2
  if [ "$cache" = cold ]; then sync; echo 3 > /proc/sys/vm/drop_caches; fi
  /usr/bin/time -f "%e %M %U %S" -o "$bench/time.txt" "$@" >/dev/null 2>"$bench/stderr.txt" || {
    echo "$name failed:" >&2; cat "$bench/stderr.txt" >&2; return 1; }
  read -r t m u s < "$bench/time.txt"
  echo "$name $cache $t $(awk "BEGIN{print $u + $s}") $m $u $s" >> "$bench/results.txt"
}

export SONILIST_MEDIA_LIBRARY="$library"
programs=(plain-loop sonilist-cli taglib-catalogue)
if [ -n "${BASELINE_CLI:-}" ]; then programs+=(baseline-cli); fi
mixed_files=0
if [ -n "${MIXED_TREE:-}" ]; then
  programs+=(plain-read sonilist-mixed)
  mixed_files=$(find "$MIXED_TREE" -type f \( -iname '*.mp3' -o -iname '*.flac' -o -iname '*.ogg' \
    -o -iname '*.oga' -o -iname '*.opus' -o -iname '*.m4a' -o -iname '*.m4b' -o -iname '*.mp4' \
    -o -iname '*.wma' -o -iname '*.wav' -o -iname '*.aif' -o -iname '*.aiff' \) | wc -l)
fi
command_of() {
  case "$1" in
    baseline-cli) echo "$BASELINE_CLI $tree $bench/catalogue-baseline.xls" ;;
    plain-loop) echo "$bench/plain_loop $tree $library $bench/catalogue.csv" ;;
    plain-read) echo "$bench/plain_read $MIXED_TREE" ;;
    sonilist-mixed) echo "$build/cli/sonilist-cli $MIXED_TREE $bench/catalogue-mixed.xls" ;;
    sonilist-cli) echo "$build/cli/sonilist-cli $tree $bench/catalogue.xls" ;;
    taglib-catalogue) echo "$bench/taglib_catalogue $tree $library $bench/catalogue.tsv" ;;
  esac
}

: > "$bench/results.txt"
for cache in $caches; do
  echo "== $cache cache: $repeat runs of each program, taking turns" >&2
  if [ "$cache" = warm ]; then
    for p in "${programs[@]}"; do $(command_of "$p") >/dev/null 2>&1; done
  fi
  for r in $(seq "$repeat"); do
    for p in "${programs[@]}"; do
      # shellcheck disable=SC2046 # the paths hold no blanks (BENCH_DIR and BUILD_DIR must not)
      measure "$p" "$cache" $(command_of "$p")
    done
  done
done

echo "== $count files, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end" >&2
awk -v files="$count" -v mixed="$mixed_files" -v runs="$repeat" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { k = $1 " " $2; wall[k] = wall[k] " " $3; cpu[k] = cpu[k] " " $4; mem[k] = mem[k] " " $5
    usr[k] = usr[k] " " $6; sys[k] = sys[k] " " $7; seen[$2] = 1 }
  END {
    n = split("plain-loop sonilist-cli taglib-catalogue baseline-cli plain-read sonilist-mixed", names, " ")
    split("warm cold", caches, " ")
    for (c = 1; c <= 2; c++) {
      cache = caches[c]
      if (!(cache in seen)) continue
      printf "\n%s cache, median of %d runs\n", cache, runs
      printf "%-18s %8s %9s %8s %8s %10s %10s %11s %11s\n", "program", "wall s", "files/s", "CPU s", "peak MB", "wall/plain", "CPU/plain", "user us/f", "sys us/f"
      pw = median(wall["plain-loop " cache]); pc = median(cpu["plain-loop " cache])
      for (i = 1; i <= n; i++) {
        k = names[i] " " cache
        if (!(k in wall)) continue
        w = median(wall[k]); u = median(cpu[k]); m = median(mem[k])
        # The mixed tree: its two programs count its files, against its own plain loop.
        f = files; bw = pw; bc = pc
        if (names[i] ~ /^(plain-read|sonilist-mixed)$/) {
          f = mixed; bw = median(wall["plain-read " cache]); bc = median(cpu["plain-read " cache])
        }
        printf "%-18s %8.2f %9.0f %8.2f %8.1f %10.2f %10.2f %11.1f %11.1f\n", names[i], w, (w > 0 ? f / w : 0), u, m / 1024, (bw > 0 ? w / bw : 0), (bc > 0 ? u / bc : 0), (f > 0 ? median(usr[k]) * 1e6 / f : 0), (f > 0 ? median(sys[k]) * 1e6 / f : 0)
      }
      target = cache == "warm" ? "<= 1.30" : "<= 0.85"
      printf "sonilist-cli / plain loop: %.2f wall (target %s); sonilist-cli / TagLib: %.2f wall\n",
        median(wall["sonilist-cli " cache]) / pw, target,
        median(wall["sonilist-cli " cache]) / median(wall["taglib-catalogue " cache])
      if (("plain-read " cache) in wall) {
        printf "mixed tree (%d files): sonilist-cli / plain read: %.2f wall, %.2f CPU (target <= 1.30)\n",
          mixed, median(wall["sonilist-mixed " cache]) / median(wall["plain-read " cache]),
          median(cpu["sonilist-mixed " cache]) / median(cpu["plain-read " cache])
      }
    }
  }' "$bench/results.txt"
