#pragma once
// The tag's share of a catalogue row: title, artist, album, year, genre and track as the file's
// tag holds them, whichever tag form the file carries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace id3v2 {
class Tid3v2tag;
}

namespace run {

// Texts are UTF-8 in the Windows-1252 view (see Windows1252View).
struct TagValues {
  bool found = false;  // false: the file has no tag we can read, and every text is empty
  bool tagUsable = false;  // the ID3v2.3/2.4 tag left in the tag object is usable: its frames count
  std::uint16_t loadResult = 0;  // the result word of the ID3v2.3/2.4 read
  std::string title, artist, album, year, track;
  std::vector<std::string> genre;  // the content type's values, unresolved (see GenreText)
};

// Loads the ID3v2 tag of path at offset 0 into tag and takes the values from it when it is usable
// (TIT2, TPE1, TALB, TYER, every value of TCON, TRCK). Otherwise an ID3v2.2 tag at the start of
// the file, else an ID3v1 tag at its end, gives them; a file with a usable tag is read no further.
// The year is TYER; when that is missing or blank, the first four characters of TDRC (the
// recording time) if they are digits. A text frame that gives no text (encrypted, damaged) is
// passed over for the next frame of its id; what was passed over, and an ID3v2.2 tag flagged
// compressed but read as plain frames, is named in tag.PassedOver.
TagValues ReadTagValues(id3v2::Tid3v2tag& tag, const std::string& path);

// U+0080 to U+009F as Windows-1252 shows the bytes 0x80 to 0x9F (the way 8-bit tag texts have
// always been shown: "\x80" is the euro sign); its five unassigned codes stay as they are.
std::string Windows1252View(std::string_view utf8);

}  // namespace run
