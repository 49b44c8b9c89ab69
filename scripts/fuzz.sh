#!/usr/bin/env bash
# Fuzzes the tag reader (LoadFromFile, then the six catalogue texts), the run's read-ahead (the
# same bytes read by name and read ahead must load alike), the compound file reader (a
# file read, written and read again), the template reader (a Workbook stream read, filled,
# written and read again), the reader of saved catalogues whose
# marked rows are copied (.xls, .xlsx, .ods), the reader of Rhythmbox's library (whole and in
# parts), the FLAC, Ogg and MPEG audio readers (from memory and read ahead) and the MP4, ASF and
# WAV/AIFF readers, each for a bounded time.
#   bash scripts/fuzz.sh [SECONDS]        (default 60, for each of the twelve)
# Needs the targets built first, in build-fuzz/ (or the build directory named by FUZZ_BUILD_DIR):
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
#     -DSONILIST_FUZZ=ON -DSONILIST_CORE_ONLY=ON -DSONILIST_BENCHMARKS=OFF -DSONILIST_TESTS=OFF
#   cmake --build build-fuzz --target id3v2_fuzz run_read_ahead_fuzz sheet_cfb_fuzz \
#     sheet_template_fuzz marked_catalogue_fuzz medialib_rhythmdb_fuzz audio_flac_fuzz \
#     audio_ogg_fuzz audio_mpeg_fuzz audio_mp4_fuzz audio_asf_fuzz audio_riff_fuzz
# The tag reader's and the read-ahead's corpora are seeded from the shared real-world test files,
# the compound file reader's from sheet/Template.xlt and a small workbook of python3-xlwt, the
# template reader's from the Workbook stream of sheet/Template.xlt, the catalogue reader's from one
# small catalogue of each format, the library reader's from a small rhythmdb.xml, the audio
# readers' from short tagged files ffmpeg makes (none without ffmpeg; MP4, ASF, WAV and AIFF ones
# tagged by mutagen too when it is installed), on every run; the corpora are kept in the build
# directory, so longer runs by hand build on earlier ones. Any crash, leak, hang or sanitizer
# finding ends the run with a non-zero status and leaves the input under fuzz-artifacts/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
fuzzer="$build/id3v2/id3v2_fuzz"
readAheadFuzzer="$build/run/run_read_ahead_fuzz"
testdata="${SONILIST_TESTDATA:-$root/../shared/testdata}/id3"

cfbFuzzer="$build/sheet/sheet_cfb_fuzz"
templateFuzzer="$build/sheet/sheet_template_fuzz"
catalogueFuzzer="$build/marked/marked_catalogue_fuzz"
rhythmdbFuzzer="$build/medialib/medialib_rhythmdb_fuzz"
flacFuzzer="$build/audio/audio_flac_fuzz"
oggFuzzer="$build/audio/audio_ogg_fuzz"
mpegFuzzer="$build/audio/audio_mpeg_fuzz"
mp4Fuzzer="$build/audio/audio_mp4_fuzz"
asfFuzzer="$build/audio/audio_asf_fuzz"
riffFuzzer="$build/audio/audio_riff_fuzz"

for f in "$fuzzer" "$readAheadFuzzer" "$cfbFuzzer" "$templateFuzzer" "$catalogueFuzzer" \
  "$rhythmdbFuzzer" "$flacFuzzer" "$oggFuzzer" "$mpegFuzzer" "$mp4Fuzzer" "$asfFuzzer" \
  "$riffFuzzer"; do
  if [ ! -x "$f" ]; then
    echo "fuzz.sh: $f not built (see the comment at the top of this script)" >&2
    exit 1
  fi
done

# fuzz WHAT FUZZER WORK MAX-LEN DICT SEED-MAKER: a fresh seeds folder filled by SEED-MAKER (given
# the folder), then SECONDS of fuzzing into the kept corpus of WORK. DICT may be "" (none).
fuzz() {
  local what="$1" target="$2" work="$3" maxLen="$4" dict="$5" makeSeeds="$6" dictArg=()
  if [ -n "$dict" ]; then dictArg=(-dict="$dict"); fi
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
    "${dictArg[@]}" \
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

# Compound files as two writers make them: the template (Excel's layout, with a macro storage) and
# a small .xls of python3-xlwt.
cfbSeeds() {
  cp "$root/sheet/Template.xlt" "$1/template.xlt"
  /usr/bin/python3 - "$1/xlwt.xls" <<'PY' || echo "fuzz.sh: no python3-xlwt: the template alone seeds the compound file reader" >&2
import sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("Catalogue")
sheet.write(0, 0, "Title")
sheet.write(1, 0, "Blue in Green")
book.save(sys.argv[1])
PY
}

templateSeeds() {
  /usr/bin/python3 -c 'import olefile, sys
sys.stdout.buffer.write(olefile.OleFileIO(sys.argv[1]).openstream("Workbook").read())' \
    "$root/sheet/Template.xlt" > "$1/template.workbook"
}

# A saved catalogue in each format the copy reads back, with a marked row: the template (.xls
# without rows), an .xlsx by openpyxl and an .ods made by hand (its parts stored, not deflated,
# so that mutations reach the XML).
catalogueSeeds() {
  cp "$root/sheet/Template.xlt" "$1/template.xls"
  /usr/bin/python3 - "$1" <<'PY'
import sys, zipfile, openpyxl
folder = sys.argv[1]
book = openpyxl.Workbook()
sheet = book.active
sheet.append(["Mark", "Title", "Path"])
sheet.append(["x", "Blue in Green", "/music/a.mp3"])
sheet.append(["", "So What", "/music/b.mp3"])
book.save(folder + "/marked.xlsx")
content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
           'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
           'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
           'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>'
           '<office:spreadsheet><table:table table:name="Catalogue">'
           '<table:table-row><table:table-cell><text:p>Mark</text:p></table:table-cell>'
           '<table:table-cell><text:p>Path</text:p></table:table-cell></table:table-row>'
           '<table:table-row table:number-rows-repeated="2"><table:table-cell><text:p>x</text:p>'
           '</table:table-cell><table:table-cell><text:p>/music/a.mp3</text:p></table:table-cell>'
           '</table:table-row></table:table></office:spreadsheet></office:body>'
           '</office:document-content>')
with zipfile.ZipFile(folder + "/marked.ods", "w", zipfile.ZIP_STORED) as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content)
PY
}

# A Rhythmbox library with a rated song, a stream (not a song) and a song whose path needs
# decoding and normalising.
rhythmdbSeeds() {
  cat > "$1/rhythmdb.xml" <<'XML'
<?xml version="1.0" standalone="yes"?>
<rhythmdb version="2.0">
  <entry type="song">
    <title>Blue in Green</title>
    <genre>Jazz</genre>
    <location>file:///home/ann/Music/Blue%20in%20Green.mp3</location>
    <rating>4</rating>
  </entry>
  <entry type="iradio">
    <title>Radio</title>
    <location>http://radio.example/stream</location>
  </entry>
  <entry type="song">
    <title>Caf&#233;</title>
    <genre>Chanson &amp; Pop</genre>
    <location>file:///home/ann/Music//./Caf%C3%A9.mp3</location>
  </entry>
</rhythmdb>
XML
}

# Short audio files with a few tags, made by ffmpeg: audioSeeds FOLDER NAME:ARGS...
audioSeeds() {
  local folder="$1" spec
  shift
  if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "fuzz.sh: no ffmpeg: the audio readers start from an empty corpus" >&2
    return 0
  fi
  for spec in "$@"; do
    # shellcheck disable=SC2086  # the arguments are words
    ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -ac 2 \
      -metadata title="Blue in Green" -metadata artist=Miles -metadata date=1959 \
      -metadata track=3/5 ${spec#*:} "$folder/${spec%%:*}"
  done
}
flacSeeds() { audioSeeds "$1" "a.flac:-c:a flac" "b.flac:-c:a flac -ac 1 -ar 8000"; }
oggSeeds() {
  audioSeeds "$1" "a.ogg:-c:a libvorbis" "b.opus:-c:a libopus" "c.oga:-c:a flac -f ogg"
}
mpegSeeds() {
  audioSeeds "$1" "a.mp3:-c:a libmp3lame -b:a 64k" "b.mp3:-c:a libmp3lame -q:a 6 -write_xing 0" \
    "c.mp3:-c:a libmp3lame -ar 8000 -b:a 8k" "d.mp2:-c:a mp2 -f mp2"
}

# The tags mutagen writes, on the files in FOLDER: a cover, free-form atoms, a DWORD track
# number, an ID3 chunk. mutagenTags FOLDER
mutagenTags() {
  local folder="$1"
  /usr/bin/python3 - "$folder" <<'PY' || echo "fuzz.sh: no python3-mutagen: the audio seeds are untagged" >&2
import glob, os, sys
import mutagen.aiff, mutagen.wave
from mutagen.asf import ASF, ASFByteArrayAttribute, ASFDWordAttribute
from mutagen.id3 import TIT2
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
for path in glob.glob(os.path.join(sys.argv[1], "*")):
    if path.endswith(".m4a"):
        m = MP4(path)
        m["\xa9nam"] = "Blue in Green"
        m["trkn"] = [(3, 12)]
        m["tmpo"] = [62]
        m["covr"] = [MP4Cover(b"\xff\xd8\xff" + b"x" * 64)]
        m["----:com.apple.iTunes:FMPS_Rating"] = [MP4FreeForm(b"0.8")]
        m.save()
    elif path.endswith(".wma"):
        a = ASF(path)
        a["Title"] = "Blue in Green"
        a["WM/TrackNumber"] = ASFDWordAttribute(3)
        a["WM/SharedUserRating"] = ASFDWordAttribute(75)
        a["WM/Picture"] = ASFByteArrayAttribute(b"\x03" + b"x" * 64)
        a.save()
    else:
        f = (mutagen.wave.WAVE if path.endswith(".wav") else mutagen.aiff.AIFF)(path)
        f.add_tags()
        f.tags.add(TIT2(text=["Blue in Green"]))
        f.save()
PY
}
mp4Seeds() {
  audioSeeds "$1" "a.m4a:-c:a aac -b:a 32k" "b.m4a:-c:a alac -movflags +faststart" &&
    mutagenTags "$1"
}
asfSeeds() { audioSeeds "$1" "a.wma:-c:a wmav2 -b:a 32k" && mutagenTags "$1"; }
riffSeeds() { audioSeeds "$1" "a.wav:-c:a pcm_s16le" "b.aiff:-c:a pcm_s16be" && mutagenTags "$1"; }

# -max_len is generous for tags so that they cross the reader's 64 KiB refill boundaries.
fuzz id3v2 "$fuzzer" "$build/fuzz-work" 300000 "$root/id3v2/fuzz/id3v2.dict" tagSeeds
fuzz "the read-ahead" "$readAheadFuzzer" "$build/fuzz-work-read-ahead" 300000 \
  "$root/id3v2/fuzz/id3v2.dict" tagSeeds
fuzz "the compound file reader" "$cfbFuzzer" "$build/fuzz-work-cfb" 200000 "" cfbSeeds
fuzz "the template reader" "$templateFuzzer" "$build/fuzz-work-template" 200000 \
  "$root/sheet/fuzz/template_reader.dict" templateSeeds
fuzz "the catalogue reader" "$catalogueFuzzer" "$build/fuzz-work-catalogue" 100000 \
  "$root/marked/fuzz/catalogue_reader.dict" catalogueSeeds
fuzz "the Rhythmbox library reader" "$rhythmdbFuzzer" "$build/fuzz-work-rhythmdb" 20000 \
  "$root/medialib/fuzz/rhythmdb.dict" rhythmdbSeeds
fuzz "the FLAC reader" "$flacFuzzer" "$build/fuzz-work-flac" 100000 "$root/audio/fuzz/audio.dict" \
  flacSeeds
fuzz "the Ogg reader" "$oggFuzzer" "$build/fuzz-work-ogg" 100000 "$root/audio/fuzz/audio.dict" \
  oggSeeds
fuzz "the MPEG audio reader" "$mpegFuzzer" "$build/fuzz-work-mpeg" 100000 \
  "$root/audio/fuzz/audio.dict" mpegSeeds
fuzz "the MP4 reader" "$mp4Fuzzer" "$build/fuzz-work-mp4" 100000 "$root/audio/fuzz/mp4.dict" mp4Seeds
fuzz "the ASF reader" "$asfFuzzer" "$build/fuzz-work-asf" 100000 "$root/audio/fuzz/asf.dict" asfSeeds
fuzz "the WAV/AIFF reader" "$riffFuzzer" "$build/fuzz-work-riff" 100000 "$root/audio/fuzz/riff.dict" \
  riffSeeds
