#!/usr/bin/env bash
# The Debian package of a build tree, checked as Debian and the desktops check it: its files where
# Linux looks for them (dpkg-deb -c), the desktop entry (desktop-file-validate), the AppStream file
# (appstreamcli validate), lintian where it is installed; then installed into a throwaway root
# with dpkg, where sonilist-cli tells its version and makes a catalogue from the template the
# installation holds, and removed again without a file left over; and apt, asked to install it
# here, would remove nothing.
#
#   deb_package_test.sh BUILD_DIR VERSION
# Exit status 77 (a skip) only when the package cannot be made here (no dpkg-shlibdeps or file).
set -euo pipefail
build="$1"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (Debian packages dpkg-dev, file)"; exit 77; }
done

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb="$work/sonilist_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work")"

# The files, where Linux looks for them.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
expected=(
  /usr/bin/sonilist /usr/bin/sonilist-cli /usr/share/sonilist/Template.xlt
  /usr/share/applications/sonilist.desktop
  /usr/share/metainfo/org.example.tolvan.sonilist.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/sonilist.svg
  /usr/share/man/man1/sonilist.1.gz /usr/share/man/man1/sonilist-cli.1.gz
  /usr/share/doc/sonilist/copyright /usr/share/doc/sonilist/changelog.gz
  /usr/share/doc/sonilist/README.md
  /usr/share/doc/sonilist/docs/user-guide.md /usr/share/doc/sonilist/docs/main-window.png
)
for size in 16 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/sonilist.png")
done
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list above"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no dependencies computed"
dpkg-deb -f "$deb" Depends | grep -q 'qt6-qpa-plugins' || fail "no dependency on Qt's platform plugins"

dpkg-deb -x "$deb" "$work/unpacked"
desktop-file-validate "$work/unpacked/usr/share/applications/sonilist.desktop" ||
  fail "desktop-file-validate"
grep -qx 'Exec=sonilist %f' "$work/unpacked/usr/share/applications/sonilist.desktop" ||
  fail "the menu entry does not start /usr/bin/sonilist"
appstreamcli validate --no-net "$work"/unpacked/usr/share/metainfo/*.xml || fail "appstreamcli"
if command -v lintian >/dev/null; then
  # Errors and warnings fail; notes (I:) are shown only.
  lintian --tag-display-limit 0 "$deb" 2>/dev/null | tee "$work/lintian" >&2 || true
  if grep -q '^[EW]:' "$work/lintian"; then fail "lintian"; fi
else
  echo "(lintian is not installed: not run)" >&2
fi

# Installed into a throwaway root: a dpkg database of its own, the libraries of this machine.
target="$work/root"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
: >"$target/var/lib/dpkg/status"
# dpkg looks for ldconfig and start-stop-daemon on the PATH, and a user's PATH on Debian has no
# sbin folders.
dpkg_here=(env "PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin" dpkg --root="$target" --log=/dev/null --force-depends --force-script-chrootless)
if [ "$(id -u)" -ne 0 ]; then dpkg_here+=(--force-not-root); fi
"${dpkg_here[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
"$target/usr/bin/sonilist-cli" --version | grep -q "^sonilist-cli [0-9]" || fail "sonilist-cli --version"
"$target/usr/bin/sonilist" --version | grep -q "^Sonilist v\." || fail "sonilist --version"
mkdir "$work/music"
"$target/usr/bin/sonilist-cli" "$work/music" "$work/catalogue.xls" 2>"$work/cli.log" ||
  { cat "$work/cli.log" >&2; fail "sonilist-cli could not make a catalogue in the installation"; }
grep -q "Saved as $work/catalogue.xls" "$work/cli.log" || fail "closing line: $(cat "$work/cli.log")"
"${dpkg_here[@]}" --purge sonilist >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
left="$(find "$target" -path "$target/var" -prune -o ! -type d -print)"
[ -z "$left" ] || fail "left after removal: $left"

# apt would install it here (its dependencies are Debian's) and remove nothing for it.
if apt-get -s install "$deb" >"$work/apt.log" 2>&1; then
  if grep -q '^Remv' "$work/apt.log"; then cat "$work/apt.log" >&2; fail "apt would remove packages"; fi
else
  cat "$work/apt.log" >&2
  fail "apt-get -s install $deb"
fi
echo "package $deb: checked"
