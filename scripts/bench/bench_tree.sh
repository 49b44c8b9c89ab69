# Sourced by the benchmark scripts. bench_tree FOLDER COUNT: makes FOLDER/tree-COUNT (COUNT
# generated MP3 files with realistic tags, a third with covers of 30-200 KB) and
# FOLDER/library-COUNT.sqlite (a media library rating 85 % of them) unless both are there already.
# Every script makes its tree with these same settings, so that the scripts share the trees.
bench_tree() {
  local folder="$1" count="$2"
  local tree="$folder/tree-$count" library="$folder/library-$count.sqlite"
  if [ -f "$library" ] && [ -d "$tree" ]; then return; fi
  echo "== making $count MP3 files in $tree" >&2
  rm -rf "$tree"
  mkdir -p "$folder"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../make_sample.py" "$tree" "$library" \
    --count "$count" --covers 0.3333 --rated 0.85 --seed 7
}
