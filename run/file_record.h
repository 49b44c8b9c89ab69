#pragma once
// The rules that make one catalogue row (catalogue_row.h) from the file's tag, the media library
// and the file system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/sheet_limits.h"
#include "run/catalogue_row.h"

namespace id3v2 {
class Tid3v2tag;
}
namespace medialib {
class MediaPlayer;
}

namespace run {

// count copies of ch; "" for a count of 0 or less.
std::string RepeatChar(char ch, int count);

// Empty, or every byte 32 or below.
bool IsBlank(std::string_view text);

// The part of path after its last "/" (the whole path when it has none).
std::string FileNameOf(const std::string& path);

using common::kMaxCellText;

// The text cut to at most kMaxCellText UTF-16 code units, never between the two halves of a
// surrogate pair.
std::string FitCellText(std::string utf8);

// The frames ReadRow looks at: the text frames (T???, TXXX among them) and POPM. A tag reader that
// keeps only their data (Tid3v2tag::FrameDataWanted) gives the same rows, without reading covers
// and the like.
bool RecordReadsFrame(std::string_view id);

// How reading a row went, beside the row itself.
struct RowReadNote {
  std::uint16_t loadResult = 0;  // the ID3v2 read's result word
  // The tag reader could not open the file: why a new open fails now (errno), 0 when it opens.
  bool notOpened = false;
  int openError = 0;
  bool failed = false;  // a failure (an exception) cut the reading short
};

// Reads the file's row. The tag values come from ReadTagValues (a usable ID3v2.3/2.4 tag, else
// ID3v2.2, else ID3v1); a file without a tag has no tag cells but the library's genre, if any. The
// library is asked for the genre after the year (without a tag: the title); its genre wins when not blank,
// else the tag's genre values are shown by GenreText. When the library rates the file neither way,
// the file's own rating (file_rating.h: its ID3v2.3/2.4 tag's, else its attribute's) is the user
// rating. A failure while the file is read (a library failure, memory) costs only the values not
// read yet: the row keeps those before it, gets the file's name, creation date and path where
// they are missing, and the failure's message goes on row.unread; so does why a file that could
// not be opened or read was not (its row: name, date, path and rating), then what the reading of
// its tag passed over (Tid3v2tag::PassedOver).
CatalogueRow ReadRow(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library, const std::string& path,
                     RowReadNote* note = nullptr);

}  // namespace run
