#!/usr/bin/env bash
# Sets everything up (packages, Release build) and runs every test:
#   1. the whole test suite of the Release build (build/),
#   2. the Qt-free libraries' tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#      (build-asan/),
#   3. the tag reader's fuzz target for a bounded time (build-fuzz/; FUZZ_SECONDS, default 60).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
jobs="$(nproc)"

bash "$here/setup.sh"

echo "== tests (Release)" >&2
(cd "$root/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer" >&2
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSONILIST_SANITIZE=ON -DSONILIST_CORE_ONLY=ON -DSONILIST_BENCHMARKS=OFF
cmake --build "$root/build-asan"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L sanitize)

echo "== fuzzing the tag reader" >&2
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSONILIST_FUZZ=ON -DSONILIST_CORE_ONLY=ON -DSONILIST_BENCHMARKS=OFF
cmake --build "$root/build-fuzz" --target id3v2_fuzz
bash "$here/fuzz.sh" "${FUZZ_SECONDS:-60}"

echo "== all tests passed" >&2
