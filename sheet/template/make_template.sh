#!/usr/bin/env bash
# Rebuilds sheet/Template.xlt: LibreOffice (headless, through UNO) makes the workbook from
# make_template.py, then sheet_template_tool freezes its first row.
#   sheet/template/make_template.sh BUILD_DIR [OUTPUT]
# BUILD_DIR is a configured and built tree holding sheet/sheet_template_tool.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: make_template.sh BUILD_DIR [OUTPUT]}"
out="${2:-$here/../Template.xlt}"
tool="$build/sheet/sheet_template_tool"
[[ -x "$tool" ]] || { echo "missing $tool: build the target sheet_template_tool first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_template.py" "$work/lo.xlt" "${@:3}"
"$tool" "$work/lo.xlt" "$out"
echo "wrote $out" >&2
