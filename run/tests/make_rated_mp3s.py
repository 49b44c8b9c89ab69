"""Makes MP3 files with rating frames through mutagen, for the tests of the file's own ratings.

Reads a JSON list on standard input, one object a file:
  {"file": PATH, "version": 3 or 4, "frames": [FRAME, ...]}
  FRAME: ["POPM", email, rating] or ["TXXX", description, value, encoding]
Each file is one silent MPEG-1 Layer III frame with an ID3v2 tag of those frames and a title.
"""
import json
import sys

from mutagen.id3 import ID3, POPM, TIT2, TXXX

SILENT_FRAME = b"\xff\xfb\x90\x00" + b"\x00" * 413

for spec in json.load(sys.stdin):
    with open(spec["file"], "wb") as out:
        out.write(SILENT_FRAME)
    tag = ID3()
    tag.add(TIT2(encoding=3, text=["rated"]))
    for frame in spec["frames"]:
        if frame[0] == "POPM":
            tag.add(POPM(email=frame[1], rating=frame[2], count=3))
        else:
            tag.add(TXXX(encoding=frame[3], desc=frame[1], text=[frame[2]]))
    tag.save(spec["file"], v2_version=spec["version"])
