#!/usr/bin/env bash
# Sets everything up (the packages of packages-build.txt and packages-test.txt, a LibreOffice when
# none is installed, the Release build with its tests) and runs every test:
#   1. the whole test suite of the Release build (build/), the install layout and the Debian
#      package included,
#   2. the Qt-free libraries' tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#      (build-asan/),
#   3. the fuzz targets of the tag reader, the run's read-ahead, the compound file reader, the
#      template reader, the catalogue reader, the Rhythmbox library reader and the audio readers
#      (FLAC, Ogg, MPEG, MP4, ASF, WAV/AIFF), each for a bounded time (build-fuzz/; FUZZ_SECONDS,
#      default 60).
# Each stage's time is printed as it ends, and all of them at the end: the whole run is meant to
# stay under 20 minutes on a 2-core machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
jobs="$(nproc)"

started=$SECONDS
stage_name=""
stage_start=$SECONDS
timings=()
# stage NAME: ends the stage before (printing its time) and begins the next one.
stage() {
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start))
    timings+=("$(printf '%4d:%02d  %s' $((took / 60)) $((took % 60)) "$stage_name")")
    echo "== $stage_name: $((took / 60))m $((took % 60))s" >&2
  fi
  stage_name="$1"
  stage_start=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name" >&2
  return 0
}
summary() {
  local status=$?
  [ -n "$stage_name" ] && stage ""
  local total=$((SECONDS - started))
  echo "== stage times" >&2
  for t in "${timings[@]}"; do echo "$t" >&2; done
  printf '%4d:%02d  total\n' $((total / 60)) $((total % 60)) >&2
  return "$status"
}
trap summary EXIT

stage "set-up and Release build"
bash "$here/setup.sh" test
# The tests call soffice: a LibreOffice from libreoffice.org (under /opt) serves as well.
# shellcheck source=packages.sh
. "$here/packages.sh"
if office="$(libreoffice_program)"; then
  PATH="$PATH:$(dirname "$office")"
  export PATH
fi

stage "tests (Release)"
(cd "$root/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

stage "build under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSONILIST_SANITIZE=ON -DSONILIST_CORE_ONLY=ON -DSONILIST_BENCHMARKS=OFF -DSONILIST_TESTS=ON
cmake --build "$root/build-asan"

stage "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L sanitize)

stage "build of the fuzz targets"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSONILIST_FUZZ=ON -DSONILIST_CORE_ONLY=ON -DSONILIST_BENCHMARKS=OFF -DSONILIST_TESTS=OFF
cmake --build "$root/build-fuzz" --target id3v2_fuzz run_read_ahead_fuzz sheet_cfb_fuzz \
  sheet_template_fuzz marked_catalogue_fuzz medialib_rhythmdb_fuzz audio_flac_fuzz audio_ogg_fuzz \
  audio_mpeg_fuzz audio_mp4_fuzz audio_asf_fuzz audio_riff_fuzz

stage "fuzzing the tag reader, the read-ahead and the compound file, template, catalogue, Rhythmbox library and audio readers"
bash "$here/fuzz.sh" "${FUZZ_SECONDS:-60}"

stage ""
echo "== all tests passed" >&2
