#!/usr/bin/python3
"""Writes the MP3 files of the catalogue test into FOLDER, tagged by mutagen (python3-mutagen):
  make_catalogue_fixtures.py FOLDER
One file per kind of tag a collection holds today: UTF-16 and UTF-8 texts beyond Latin-1, an
ID3v2.4 recording time without TYER, numeric and multi-value genres, an ID3v2.2 tag, an ID3v1.1
tag alone, an ISO-8859-1 file name, a title longer than a workbook cell. Exit status 77 when
mutagen is missing (the test then skips).
"""
import os
import struct
import sys

try:
    from mutagen import id3
except ImportError:
    sys.exit(77)

# One silent MPEG-1 Layer III frame (128 kbit/s, 44.1 kHz): enough for every reader to call the
# file an MP3.
AUDIO = b"\xff\xfb\x90\x00" + b"\x00" * 413

LONG_TITLE = "a" * 32766 + "\U0001F3B5" + "tail"


def write_tagged(path, frames, version):
    with open(path, "wb") as f:
        f.write(AUDIO)
    tags = id3.ID3()
    for frame in frames:
        tags.add(frame)
    tags.save(path, v2_version=version)


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def write_id3v22(path, frames):
    """An ID3v2.2 tag (three-character ids, three-byte sizes), unsynchronised as a whole. mutagen
    writes only 2.3 and 2.4, so the bytes are laid out here and mutagen reads them back below."""
    body = b""
    for fid, encoding, text in frames:
        data = bytes([encoding]) + (text.encode("utf-16") + b"\x00\x00" if encoding == 1
                                     else text.encode("latin-1") + b"\x00")
        body += fid.encode("ascii") + struct.pack(">I", len(data))[1:] + data
    body += b"\x00" * 16  # padding
    body = unsynch(body)
    with open(path, "wb") as f:
        f.write(b"ID3\x02\x00\x80" + synchsafe(len(body)) + body + AUDIO)


def unsynch(data):
    """Tag-level unsynchronisation: a 00 after every FF that a 00 or a byte of E0 or above
    follows, and after a final FF."""
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0x00 or data[i + 1] >= 0xE0):
            out.append(0x00)
    return bytes(out)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    j = lambda name: os.path.join(folder, name)

    write_tagged(j("01 utf16.mp3"), [
        id3.TIT2(encoding=1, text="日本語"),
        id3.TPE1(encoding=1, text="Beyoncé – Halo"),
        id3.TALB(encoding=1, text="Emoji 🎵"),
        id3.TCON(encoding=1, text="(17)"),
    ], 3)
    write_tagged(j("02 utf8.mp3"), [
        id3.TIT2(encoding=3, text="Привет"),
        id3.TPE1(encoding=3, text="Emoji 🎵"),
        id3.TALB(encoding=3, text="Beyoncé – Halo"),
        id3.TDRC(encoding=3, text="2004-05-06"),
        id3.TCON(encoding=3, text=["Rock", "Jazz", "Rock"]),
        id3.TRCK(encoding=3, text="7/12"),
    ], 4)
    write_tagged(j("03 genre number.mp3"), [id3.TCON(encoding=0, text="17")], 3)
    write_tagged(j("04 genre references.mp3"), [id3.TCON(encoding=0, text="(4)(17)")], 3)

    v22 = [("TT2", 1, "Old encoder ÿ ♪"), ("TP1", 0, "Café"), ("TAL", 0, "Vinyl"),
           ("TYE", 0, "1999"), ("TCO", 0, "(17)Eurodisco"), ("TRK", 0, "4/9")]
    write_id3v22(j("05 id3v22.mp3"), v22)
    back = id3.ID3(j("05 id3v22.mp3"), translate=False)
    assert back.version[:2] == (2, 2), back.version
    for (fid, _, text), new in zip(v22, ["TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"]):
        assert str(back[new]) == text, (fid, str(back[new]), text)

    v1 = j("06 id3v1.mp3")
    write_tagged(v1, [id3.TIT2(encoding=0, text="Only v1"), id3.TPE1(encoding=0, text="Someone"),
                      id3.TALB(encoding=0, text="Tape"), id3.TDRC(encoding=0, text="1987"),
                      id3.TRCK(encoding=0, text="5"), id3.TCON(encoding=0, text="Jazz")], 3)
    id3.ID3(v1).save(v1, v1=2, v2_version=3)
    id3.delete(v1, delete_v1=False, delete_v2=True)
    with open(v1, "rb") as f:
        data = f.read()
    assert not data.startswith(b"ID3") and data[-128:-125] == b"TAG", "not an ID3v1-only file"

    latin1 = os.path.join(os.fsencode(folder), b"07 Caf\xe9.mp3")
    write_tagged(latin1, [id3.TPE1(encoding=0, text="Latin-1 name")], 3)

    write_tagged(j("08 long title.mp3"), [id3.TIT2(encoding=1, text=LONG_TITLE)], 3)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
