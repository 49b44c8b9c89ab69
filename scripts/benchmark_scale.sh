#!/usr/bin/env bash
# How a whole catalogue run grows with the collection, in every output format: sonilist-cli over
# generated trees of SMALL and LARGE MP3 files (realistic tags, a third with cover pictures, a
# media library rating most of them, as scripts/benchmark.sh makes them), saved as .xls, .xlsx,
# .ods and .csv, with a warm cache. Runs take turns (size by size, format by format, round after round),
# so that a machine shared with other work weighs on all of them alike; the best of REPEAT rounds
# is reported: wall-clock and CPU seconds (user + system) and peak resident memory.
#
#   bash scripts/benchmark_scale.sh [SMALL [LARGE]]      defaults 20000 and 100000
# Environment: BUILD_DIR (default build), BENCH_DIR (where the trees are made, default
# BUILD_DIR/bench), REPEAT (default 3).
#
# Targets: the .xlsx run over LARGE files takes at most 5.5 times as long as over SMALL ones (for
# 5 times the files), and at most 64 MB of memory; the .ods and .csv runs over LARGE files take at
# most 1.2 times the .xlsx run's time and no more memory than its bound. An .xls sheet holds 65,535 files: above that
# the run is refused after the walk, and the time of that refusal is reported instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
small="${1:-20000}"
large="${2:-100000}"
repeat="${REPEAT:-3}"
build="${BUILD_DIR:-$root/build}"
bench="${BENCH_DIR:-$build/bench}"
cli="$build/cli/sonilist-cli"

if [ ! -x "$cli" ]; then bash "$here/setup.sh" bench; fi
mkdir -p "$bench"
# shellcheck source=bench/bench_tree.sh
. "$here/bench/bench_tree.sh"
for count in "$small" "$large"; do bench_tree "$bench" "$count"; done

# One run: COUNT FORMAT -> "wall cpu peak-kB status" appended to the results file.
run_once() {
  local count="$1" format="$2" t m u s status=0
  rm -f "$bench/scale.$format"
  SONILIST_MEDIA_LIBRARY="$bench/library-$count.sqlite" \
    /usr/bin/time -f "%e %M %U %S" -o "$bench/time.txt" \
    "$cli" "$bench/tree-$count" "$bench/scale.$format" >/dev/null 2>"$bench/stderr.txt" || status=$?
  # GNU time puts "Command exited with non-zero status N" before its figures.
  read -r t m u s < <(tail -n 1 "$bench/time.txt")
  if [ "$status" != 0 ] && ! grep -q "has rows for at most" "$bench/stderr.txt"; then
    echo "sonilist-cli $count .$format failed:" >&2
    cat "$bench/stderr.txt" >&2
    exit 1
  fi
  echo "$count $format $t $(awk "BEGIN{print $u + $s}") $m $status" >> "$bench/scale.txt"
}

: > "$bench/scale.txt"
# One run of each size first, unmeasured: the trees into the page cache.
for count in "$small" "$large"; do run_once "$count" xlsx; done
: > "$bench/scale.txt"
for round in $(seq "$repeat"); do
  echo "== round $round of $repeat" >&2
  for count in "$small" "$large"; do
    for format in xls xlsx ods csv; do run_once "$count" "$format"; done
  done
done

awk -v small="$small" -v large="$large" '
  { key = $1 " " $2
    if (!(key in wall) || $3 < wall[key]) { wall[key] = $3; cpu[key] = $4 }
    if (!(key in peak) || $5 > peak[key]) peak[key] = $5
    state[key] = $6 }
  END {
    printf "%-9s %-6s %9s %9s %10s  %s\n", "files", "format", "wall s", "CPU s", "peak MB", ""
    split(small " " large, sizes, " ")
    split("xls xlsx ods csv", formats, " ")
    for (i = 1; i <= 2; i++) for (f = 1; f <= 4; f++) {
      fmt = formats[f]; key = sizes[i] " " fmt
      printf "%-9s %-6s %9.2f %9.2f %10.1f  %s\n", sizes[i], "." fmt, wall[key], cpu[key],
        peak[key] / 1024, state[key] != 0 ? "refused: more files than the sheet holds" : ""
    }
    xs = small " xlsx"; xl = large " xlsx"
    printf "\n.xlsx %s -> %s files: wall x%.2f, CPU x%.2f (target <= 5.5); peak %.1f MB (target <= 64)\n",
      small, large, wall[xl] / wall[xs], cpu[xl] / cpu[xs], peak[xl] / 1024
    for (f = 3; f <= 4; f++) {
      key = large " " formats[f]
      printf ".%s at %s files: wall x%.2f, CPU x%.2f of the .xlsx run (target <= 1.2); peak %.1f MB\n",
        formats[f], large, wall[key] / wall[xl], cpu[key] / cpu[xl], peak[key] / 1024
    }
  }' "$bench/scale.txt"
