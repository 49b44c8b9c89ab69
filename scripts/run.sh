#!/usr/bin/env bash
# The README's first command: installs what building and running needs (scripts/packages-build.txt
# and xdg-utils), builds the two programs in build/ (Release; no tests), makes a sample collection
# of generated MP3 files with a media library that rates some of them, and starts Sonilist's window
# on it. Without a display it says so and runs sonilist-cli on the sample instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

bash "$here/setup.sh" run

# The sample lives in build/sample, a stand-in home folder: the window starts with the home folder
# as its root path and home + "Collection.xls" as its output, so it opens ready to catalogue it.
sample="$root/build/sample"
/usr/bin/python3 "$here/make_sample.py" "$sample/Music" "$sample/medialibrary.sqlite" --count 24 --covers 0.25
export SONILIST_MEDIA_LIBRARY="$sample/medialibrary.sqlite"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting Sonilist on $sample (press 'Find and create Excel file')" >&2
  # Keep the person's own settings for the spreadsheet program that opens the catalogue.
  export XDG_CONFIG_HOME="${XDG_CONFIG_HOME:-$HOME/.config}"
  export XDG_DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
  export XDG_CACHE_HOME="${XDG_CACHE_HOME:-$HOME/.cache}"
  HOME="$sample" exec "$root/build/app/sonilist"
fi

echo "run: no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so Sonilist's window" \
     "cannot open; running the terminal front end on the sample instead:" >&2
echo "run: build/cli/sonilist-cli $sample/Music $sample/Collection.xls" >&2
"$root/build/cli/sonilist-cli" "$sample/Music" "$sample/Collection.xls"
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import xlrd' 2>/dev/null; then
  echo "run: the catalogue's first rows:" >&2
  /usr/bin/python3 - "$sample/Collection.xls" <<'PY'
import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
for r in range(min(sheet.nrows, 8)):
    print(" | ".join(str(sheet.cell_value(r, c)) for c in range(1, min(sheet.ncols, 8))))
PY
fi
