#!/usr/bin/env bash
# Fuzzes the tag reader (LoadFromFile, then the six catalogue texts) and then the template reader
# (a Workbook stream read, filled, written and read again), each for a bounded time.
#   bash scripts/fuzz.sh [SECONDS]        (default 60, for each of the two)
# Needs the targets built first, in build-fuzz/ (or the build directory named by FUZZ_BUILD_DIR):
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
#     -DSONILIST_FUZZ=ON -DSONILIST_CORE_ONLY=ON -DSONILIST_BENCHMARKS=OFF
#   cmake --build build-fuzz --target id3v2_fuzz sheet_template_fuzz
# The tag reader's corpus is seeded from the shared real-world test files, the template reader's
# from the Workbook stream of sheet/Template.xlt, on every run; both are kept in the build
# directory, so longer runs by hand build on earlier ones. Any crash, leak, hang or sanitizer
# finding ends the run with a non-zero status and leaves the input under fuzz-artifacts/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzzer="$build/id3v2/id3v2_fuzz"
testdata="${SONILIST_TESTDATA:-$root/../shared/testdata}/id3"

templateFuzzer="$build/sheet/sheet_template_fuzz"

for f in "$fuzzer" "$templateFuzzer"; do
  if [ ! -x "$f" ]; then
    echo "fuzz.sh: $f not built (see the comment at the top of this script)" >&2
    exit 1
  fi
done

# fuzz WHAT FUZZER WORK MAX-LEN DICT SEED-MAKER: a fresh seeds folder filled by SEED-MAKER (given
# the folder), then SECONDS of fuzzing into the kept corpus of WORK.
fuzz() {
  local what="$1" target="$2" work="$3" maxLen="$4" dict="$5" makeSeeds="$6"
  mkdir -p "$work/corpus" "$work/fuzz-artifacts"
  rm -rf "$work/seeds"
  mkdir -p "$work/seeds"
  "$makeSeeds" "$work/seeds"
  echo "== fuzzing $what for ${seconds}s (corpus $work/corpus)" >&2
  # The time limit per input is far above a real input's cost: only a hang reaches it.
  "$target" \
    -max_total_time="$seconds" \
    -max_len="$maxLen" \
    -timeout=20 \
    -rss_limit_mb=2560 \
    -dict="$dict" \
    -artifact_prefix="$work/fuzz-artifacts/" \
    -print_final_stats=1 \
    "$work/corpus" "$work/seeds"
}

tagSeeds() {
  if [ -d "$testdata" ]; then
    cp "$testdata"/*.mp3 "$1"/
  else
    echo "fuzz.sh: no seed corpus at $testdata (set SONILIST_TESTDATA to the folder that holds id3/)" >&2
  fi
}

templateSeeds() {
  /usr/bin/python3 -c 'import olefile, sys
sys.stdout.buffer.write(olefile.OleFileIO(sys.argv[1]).openstream("Workbook").read())' \
    "$root/sheet/Template.xlt" > "$1/template.workbook"
}

# -max_len is generous for tags so that they cross the reader's 64 KiB refill boundaries.
fuzz id3v2 "$fuzzer" "$build/fuzz-work" 300000 "$root/id3v2/fuzz/id3v2.dict" tagSeeds
fuzz "the template reader" "$templateFuzzer" "$build/fuzz-work-template" 200000 \
  "$root/sheet/fuzz/template_reader.dict" templateSeeds
