#!/usr/bin/env bash
# Fails while a text of the window has no German: runs lupdate over app/'s sources into a copy of
# app/translations/sonilist_de.ts and lists every text that comes out unfinished (new in the
# sources, or never translated) or with an empty translation.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/app/translations/sonilist_de.ts" "$work/sonilist_de.ts"
lupdate="$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)"
cd "$root"
"$lupdate" -silent -no-obsolete -locations none -source-language en -target-language de \
  app/*.h app/*.cpp -ts "$work/sonilist_de.ts"
/usr/bin/python3 - "$work/sonilist_de.ts" <<'PY'
import sys
import xml.etree.ElementTree as ET
missing = []
for context in ET.parse(sys.argv[1]).getroot().iter("context"):
    for message in context.iter("message"):
        translation = message.find("translation")
        forms = [translation.text] + [f.text for f in translation.iter("numerusform")]
        if translation.get("type") == "unfinished" or not any(forms):
            missing.append(f"{context.findtext('name')}: {message.findtext('source')!r}")
for line in missing:
    print("no German translation:", line)
if missing:
    print("run scripts/update_translations.sh and translate the texts in app/translations/sonilist_de.ts")
sys.exit(1 if missing else 0)
PY
