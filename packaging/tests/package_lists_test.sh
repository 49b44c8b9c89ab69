#!/usr/bin/env bash
# The package lists harm nothing on the person's machine: apt, asked (as a simulation: apt-get -s
# changes nothing) to install what scripts/run.sh installs and what scripts/test.sh installs,
# would remove no package, on this machine and on one that has the desktop's LibreOffice Calc
# (this machine's packages, with libreoffice-calc installed as apt would install it here). And
# test.sh asks for the headless LibreOffice only where there is no LibreOffice.
#
#   package_lists_test.sh SCRIPTS_DIR
# Exit status 77 (a skip) when apt knows no libreoffice-calc here (no package lists: apt-get
# update has not been run).
set -euo pipefail
scripts="$1"
# shellcheck source=../../scripts/packages.sh
. "$scripts/packages.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! apt-cache show libreoffice-calc >/dev/null 2>&1; then
  echo "SKIP: apt knows no libreoffice-calc here (run apt-get update)"
  exit 77
fi

mapfile -t build < <(package_list "$scripts/packages-build.txt")
mapfile -t tests < <(package_list "$scripts/packages-test.txt")
for p in "${build[@]}" "${tests[@]}"; do
  [ "$p" != "$kHeadlessLibreOffice" ] || fail "$p is in a list: it conflicts with libreoffice-calc"
done

# simulate STATUS_FILE PACKAGE...: what apt would do, as "Inst"/"Remv" lines.
simulate() {
  local status="$1"
  shift
  apt-get -s -o Dir::State::status="$status" -o Debug::NoLocking=1 \
    install --no-install-recommends "$@" 2>&1
}

# expect_no_removal WHAT STATUS_FILE PACKAGE...
expect_no_removal() {
  local what="$1" status="$2"
  shift 2
  simulate "$status" "$@" >"$work/apt.log" || { cat "$work/apt.log" >&2; fail "$what: apt-get -s"; }
  if grep '^Remv' "$work/apt.log" >&2; then fail "$what would remove the packages above"; fi
}

# A machine with libreoffice-calc: this machine when it has it; else this machine's dpkg status,
# less what installing it would remove, plus what it would install, each marked installed.
here=/var/lib/dpkg/status
simulate "$here" libreoffice-calc >"$work/calc.log" || { cat "$work/calc.log" >&2; fail "apt-get -s install libreoffice-calc"; }
if grep -q '^libreoffice-calc is already the newest version' "$work/calc.log"; then
  calc_machine="$here"
else
  calc_machine="$work/status-calc"
  /usr/bin/python3 - "$here" "$work/calc.log" "$calc_machine" <<'PY'
import re, subprocess, sys
here, log, out = sys.argv[1:4]
removed, installed = set(), {}
for line in open(log):
    m = re.match(r"(Inst|Remv) (\S+)(?: \[[^\]]*\])?(?: \((\S+))?", line)
    if not m:
        continue
    name = m.group(2).split(":")[0]
    removed.add(name)          # an upgrade replaces the installed stanza too
    if m.group(1) == "Inst":
        installed[name] = m.group(3)
if not installed:
    sys.exit("apt would install nothing for libreoffice-calc, yet it is not installed")
stanzas = [s for s in open(here, encoding="utf-8").read().split("\n\n") if s.strip()]
kept = [s for s in stanzas if re.match(r"Package: (\S+)", s).group(1) not in removed]
shown = subprocess.run(["apt-cache", "show"] + [f"{n}={v}" for n, v in installed.items()],
                       capture_output=True, text=True, check=True).stdout
seen = set()
for stanza in shown.split("\n\n"):
    lines = [l for l in stanza.splitlines() if l]
    if not lines or not lines[0].startswith("Package: ") or lines[0] in seen:
        continue
    seen.add(lines[0])
    lines.insert(1, "Status: install ok installed")
    kept.append("\n".join(lines))
open(out, "w", encoding="utf-8").write("\n\n".join(kept) + "\n")
PY
fi
simulate "$calc_machine" libreoffice-calc >"$work/check.log"
grep -q '^libreoffice-calc is already the newest version' "$work/check.log" ||
  { cat "$work/check.log" >&2; fail "the made-up machine does not have libreoffice-calc"; }

machines=("$here")
[ "$calc_machine" = "$here" ] || machines+=("$calc_machine")
for machine in "${machines[@]}"; do
  name="this machine"
  [ "$machine" = "$here" ] || name="a machine with libreoffice-calc"
  expect_no_removal "run.sh's packages on $name" "$machine" "${build[@]}" xdg-utils
  expect_no_removal "test.sh's packages on $name" "$machine" "${build[@]}" "${tests[@]}"
done
# The proof that the check sees a conflict: the headless LibreOffice would replace Calc.
if simulate "$calc_machine" "$kHeadlessLibreOffice" | grep -q '^Remv libreoffice-calc '; then
  :
else
  fail "apt would not remove libreoffice-calc for $kHeadlessLibreOffice: the check proves nothing"
fi

# test.sh's choice: a LibreOffice installed (dpkg's, or soffice on the PATH) is used as it is.
package_installed() { [ "$1" = libreoffice-core ]; }
libreoffice_program() { return 1; }
libreoffice_installed || fail "libreoffice-core installed, but test.sh would install $kHeadlessLibreOffice"
package_installed() { return 1; }
libreoffice_installed && fail "no LibreOffice, but test.sh would not install one"
libreoffice_program() { echo /opt/libreoffice7.6/program/soffice; }
libreoffice_installed || fail "a LibreOffice under /opt, but test.sh would install $kHeadlessLibreOffice"
echo "package lists: nothing removed"
