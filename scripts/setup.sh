#!/usr/bin/env bash
# Sets up a Debian 12 machine for Sonilist and builds it in build/ (Release). Safe to run again:
# only packages not yet installed are asked for (apt may upgrade installed libraries they need;
# nothing is removed), and the build is incremental.
#
#   bash scripts/setup.sh [run|bench|test]
#     run   (default) what building and running needs (packages-build.txt) and xdg-utils; builds
#           the two programs, sonilist and sonilist-cli, and nothing else
#     bench that, plus what the tests, benchmarks and tools add (packages-test.txt); builds
#           sonilist-cli, the program the benchmark scripts measure
#     test  the same packages, and a LibreOffice when none is installed; builds everything, tests
#           included
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
mode="${1:-run}"
# shellcheck source=packages.sh
. "$here/packages.sh"

case "$mode" in
  run) mapfile -t pkgs < <(package_list "$here/packages-build.txt"); pkgs+=(xdg-utils) ;;
  bench) mapfile -t pkgs < <(package_list "$here/packages-build.txt" "$here/packages-test.txt") ;;
  test)
    mapfile -t pkgs < <(package_list "$here/packages-build.txt" "$here/packages-test.txt")
    if ! libreoffice_installed; then pkgs+=("$kHeadlessLibreOffice"); fi
    ;;
  *) echo "usage: bash scripts/setup.sh [run|bench|test]" >&2; exit 2 ;;
esac
install_missing "${pkgs[@]}"

build="$root/build"
if [ "$mode" != test ]; then
  # A first configure leaves the tests out (GoogleTest may not be installed); a build tree the
  # tests have configured keeps them, and only the programs named are built either way.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build"
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONILIST_TESTS=OFF
  fi
  if [ "$mode" = run ]; then
    cmake --build "$build" --target sonilist sonilist-cli
  else
    cmake --build "$build" --target sonilist-cli
  fi
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONILIST_TESTS=ON
  cmake --build "$build"
fi
