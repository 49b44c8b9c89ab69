#!/usr/bin/env bash
# Takes docs/main-window.png: Sonilist's window on a virtual X server (Xvfb, 96 dpi) as it starts,
# with the sample collection's folder (a stand-in home folder) in its boxes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build}"
cmake --build "$build" --target sonilist sonilist_grab_screen
sample="$build/sample"
/usr/bin/python3 "$here/make_sample.py" "$sample/Music" "$sample/medialibrary.sqlite" --count 24 >/dev/null
export SONILIST_MEDIA_LIBRARY="$sample/medialibrary.sqlite"
out="${1:-$root/docs/main-window.png}"

xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" bash -c '
  set -e
  HOME="$1" QT_QPA_PLATFORM=xcb "$2/app/sonilist" &
  pid=$!
  sleep 3
  # Where the window is: it has no frame without a window manager, and sits near the centre
  # (placed for the frame one would draw).
  geometry=$(xwininfo -name "Tolvan Sonilist [by Hadrel]" | awk "
    /Absolute upper-left X/ { x = \$4 } /Absolute upper-left Y/ { y = \$4 }
    /Width:/ { w = \$2 } /Height:/ { h = \$2 } END { print x, y, w, h }")
  "$2/app/sonilist_grab_screen" "$3" $geometry
  kill "$pid"
' screenshot "$sample" "$build" "$out"
echo "screenshot: $out" >&2
