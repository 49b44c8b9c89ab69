#!/usr/bin/env bash
# Brings the window's translation (app/translations/sonilist_de.ts) up to date with the texts in
# app/'s sources: new texts come in marked unfinished for Qt Linguist (or an editor), texts gone
# from the sources go. The build compiles the .ts; the test translations_complete fails while a
# text has no German.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lupdate="$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)"
cd "$root"
"$lupdate" -no-obsolete -locations none -source-language en -target-language de \
  app/*.h app/*.cpp -ts app/translations/sonilist_de.ts "$@"
