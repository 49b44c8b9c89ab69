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

work="$build/fuzz-work"
corpus="$work/corpus"
seeds="$work/seeds"
artifacts="$work/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
rm -rf "$seeds"
mkdir -p "$seeds"
if [ -d "$testdata" ]; then
  cp "$testdata"/*.mp3 "$seeds"/
else
  echo "fuzz.sh: no seed corpus at $testdata (set SONILIST_TESTDATA to the folder that holds id3/)" >&2
fi

echo "== fuzzing id3v2 for ${seconds}s (corpus $corpus)" >&2
# -max_len is generous so that tags cross the reader's 64 KiB refill boundaries.
"$fuzzer" \
  -max_total_time="$seconds" \
  -max_len=300000 \
  -timeout=20 \
  -rss_limit_mb=2560 \
  -dict="$root/id3v2/fuzz/id3v2.dict" \
  -artifact_prefix="$artifacts/" \
  -print_final_stats=1 \
  "$corpus" "$seeds"

work="$build/fuzz-work-template"
corpus="$work/corpus"
seeds="$work/seeds"
artifacts="$work/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
rm -rf "$seeds"
mkdir -p "$seeds"
/usr/bin/python3 -c 'import olefile, sys
sys.stdout.buffer.write(olefile.OleFileIO(sys.argv[1]).openstream("Workbook").read())' \
  "$root/sheet/Template.xlt" > "$seeds/template.workbook"

echo "== fuzzing the template reader for ${seconds}s (corpus $corpus)" >&2
"$templateFuzzer" \
  -max_total_time="$seconds" \
  -max_len=200000 \
  -timeout=20 \
  -rss_limit_mb=2560 \
  -dict="$root/sheet/fuzz/template_reader.dict" \
  -artifact_prefix="$artifacts/" \
  -print_final_stats=1 \
  "$corpus" "$seeds"
