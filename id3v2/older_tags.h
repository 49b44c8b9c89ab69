#pragma once
// The tag forms older than ID3v2.3 that MP3 files still carry: an ID3v2.2 tag at the start of the
// file (old encoders), an ID3v1 or ID3v1.1 tag in its last 128 bytes. Read only for the values of
// a catalogue row; failures are a false result, never an exception.

#include <string>
#include <vector>

#include "id3v2/tag.h"

namespace id3v2 {

// The texts of one older tag, UTF-8, each character as stored (no Windows-1252 view).
struct OlderTag {
  std::string title, artist, album, year, track;
  std::vector<std::string> genre;  // the content type's values: text, "(n)" references, numbers
  bool compressedFlagIgnored = false;  // ID3v2.2: flagged compressed, but plain frames throughout
};

// Reads the ID3v2.2 tag (id3v2-00: three-character frame ids, three-byte frame sizes, tag-level
// unsynchronisation) at the start of the file: the first TT2, TP1, TAL, TYE, TCO and TRK frames,
// decoded as GetTextFrameUnicode decodes text frames. False when the file does not start with a
// version 2 tag header, or the tag is compressed (no scheme was ever defined for it). A tag
// flagged compressed whose body is plain frames from its start to the padding or its end is read
// as plain (compressedFlagIgnored). A tag cut short by the end of the file gives the frames read
// before the cut.
bool ReadId3v22Tag(const std::string& path, OlderTag& tag);

// Reads an ID3v1 tag ("TAG" at the start of the last 128 bytes): 30-byte title, artist and
// album, 4-byte year, ISO-8859-1, each ending at its first NUL with trailing blanks trimmed;
// ID3v1.1's track number (a NUL at byte 125, the track at 126); the genre byte as its number
// (none for 255, "no genre"). A year of zeros is none. False when the file has no such tag or cannot be read.
bool ReadId3v1Tag(const std::string& path, OlderTag& tag);
// The same from the file's last bytes where the reader's last load of path kept them (a file handed
// over with its tail: Tid3v2tag::HandedTail), or through the descriptor of a file handed over that
// the reader still holds, without opening the file again; otherwise as above.
bool ReadId3v1Tag(const Tid3v2tag& reader, const std::string& path, OlderTag& tag);

}  // namespace id3v2
