#!/usr/bin/env bash
# Builds Sonilist's Debian package, build-package/sonilist_VERSION_ARCH.deb: the two programs
# built with Debian's hardening flags, no tests, the package's dependencies computed by
# dpkg-shlibdeps. Install it with `sudo apt install ./build-package/sonilist_*.deb`, remove it with
# `sudo apt remove sonilist`.
#
#   bash scripts/package.sh
# Environment: PACKAGE_DIR (default build-package), where it is built and the package is put.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="${PACKAGE_DIR:-$root/build-package}"
# shellcheck source=packages.sh
. "$here/packages.sh"

# What building needs, and what making the package needs: dpkg-shlibdeps (dpkg-dev) and file,
# which CPack uses to find the programs among the files.
mapfile -t pkgs < <(package_list "$here/packages-build.txt")
install_missing "${pkgs[@]}" dpkg-dev file

flags() { dpkg-buildflags --get "$1"; }
CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  LDFLAGS="$(flags LDFLAGS)" \
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONILIST_TESTS=OFF \
  -DSONILIST_BENCHMARKS=OFF
cmake --build "$out"
(cd "$out" && cpack -G DEB)
ls "$out"/sonilist_*.deb
