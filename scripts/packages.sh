# shellcheck shell=bash
# Shell functions for the Debian packages of the project (sourced by setup.sh, test.sh and the
# package lists' test). Nothing here installs a package that conflicts with one the person has:
# only packages not yet installed are asked for, and LibreOffice only when there is none.

# The LibreOffice the tests install when the machine has none: the headless build, without the
# desktop's dependencies. It conflicts with libreoffice-calc, so it is never in a list.
# shellcheck disable=SC2034 # used by the scripts that source this file
kHeadlessLibreOffice=libreoffice-calc-nogui

# package_list FILE...: the package names of the lists, without comments and blank lines.
package_list() {
  sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$@"
}

# package_installed NAME: whether dpkg has the package installed.
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# libreoffice_program: the soffice of the LibreOffice installed (Debian's, or one from
# libreoffice.org under /opt), printed; fails when there is none.
libreoffice_program() {
  local p
  if p="$(command -v soffice)"; then echo "$p"; return 0; fi
  for p in /opt/libreoffice*/program/soffice; do
    if [ -x "$p" ]; then echo "$p"; return 0; fi
  done
  return 1
}

libreoffice_installed() {
  libreoffice_program >/dev/null || package_installed libreoffice-core ||
    package_installed libreoffice-core-nogui
}

# install_missing NAME...: installs those of the packages that are not installed (as root, or
# through sudo), without recommended packages. Installed ones are left as they are.
install_missing() {
  local missing=() p
  for p in "$@"; do package_installed "$p" || missing+=("$p"); done
  [ "${#missing[@]}" -gt 0 ] || return 0
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}"
}
