#!/usr/bin/env bash
# What the players' libraries cost a run. sonilist-cli over the benchmark tree of scripts/benchmark.sh
# (warm cache), once with a home folder that holds no player library and once with one that holds
# a Rhythmbox rhythmdb.xml and a Strawberry database of SONGS songs each (made by
# make_player_libraries.py; the players know the tree's files and SONGS minus those others); and
# `sonilist-cli --sources` on both homes, which reads the libraries and nothing else. Prints
# hyperfine's table and the time the libraries add.
#
#   bash scripts/bench/player_libraries.sh [FILES]      FILES defaults to 20000
# Environment: BUILD_DIR (default build), BENCH_DIR (default BUILD_DIR/bench), SONGS (default
# 50000), RUNS (default 10), BASELINE_CLI (another sonilist-cli, for example one built from an
# earlier commit, run on the empty home beside this one: no player present must cost nothing).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
count="${1:-20000}"
songs="${SONGS:-50000}"
runs="${RUNS:-10}"
build="${BUILD_DIR:-$root/build}"
bench="${BENCH_DIR:-$build/bench}"
tree="$bench/tree-$count"
library="$bench/library-$count.sqlite"
cli="$build/cli/sonilist-cli"
empty="$bench/home-empty"
players="$bench/home-players-$songs"

command -v hyperfine >/dev/null || { echo "needs hyperfine (Debian package hyperfine)" >&2; exit 1; }
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
mkdir -p "$bench" "$empty"
# shellcheck source=bench_tree.sh
. "$here/bench_tree.sh"
bench_tree "$bench" "$count"
if [ ! -f "$players/.local/share/rhythmbox/rhythmdb.xml" ]; then
  /usr/bin/python3 "$here/make_player_libraries.py" "$players" --count "$songs" --music "$tree"
fi
du -sh "$players/.local/share/rhythmbox/rhythmdb.xml" \
  "$players/.local/share/strawberry/strawberry/strawberry.db" >&2

# in HOME COMMAND...: the command with HOME and the XDG folders pointing into HOME.
in_home() {
  printf 'env HOME=%q XDG_DATA_HOME=%q XDG_CONFIG_HOME=%q SONILIST_MEDIA_LIBRARY=%q' \
    "$1" "$1/.local/share" "$1/.config" "$library"
}
out="$bench/players-catalogue.xls"
commands=(
  -n "run, no player" "$(in_home "$empty") $cli $tree $out"
  -n "run, players" "$(in_home "$players") $cli $tree $out"
  -n "sources, no player" "$(in_home "$empty") $cli --sources"
  -n "sources, players" "$(in_home "$players") $cli --sources"
)
if [ -n "${BASELINE_CLI:-}" ]; then
  commands+=(-n "baseline run, no player" "$(in_home "$empty") $BASELINE_CLI $tree $out")
fi
hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$bench/players.json" \
  "${commands[@]}" >&2

/usr/bin/python3 - "$bench/players.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def median(name): return results[name]["median"]
def cpu(name): return results[name]["user"] + results[name]["system"]
print("reading the libraries adds to a run: %.3f s wall (median), %.3f s CPU (mean); target <= 0.2 s wall"
      % (median("run, players") - median("run, no player"), cpu("run, players") - cpu("run, no player")))
print("reading them alone (--sources): %.3f s wall (median), %.3f s CPU (mean)"
      % (median("sources, players") - median("sources, no player"),
         cpu("sources, players") - cpu("sources, no player")))
if "baseline run, no player" in results:
    print("no player present, this build / baseline: %.3f wall (median)"
          % (median("run, no player") / median("baseline run, no player")))
PY
