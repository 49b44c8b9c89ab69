#pragma once
// The values of one catalogue row and the rules that derive them from the tag, the media library
// and the file system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/catalogue_columns.h"
#include "common/sheet_limits.h"

namespace id3v2 {
class Tid3v2tag;
}
namespace medialib {
class MediaPlayer;
}

namespace run {

using common::kColAlbum;
using common::kColArtist;
using common::kColCreated;
using common::kColGenre;
using common::kColPath;
using common::kColRating;
using common::kColTitle;
using common::kColTrack;
using common::kColYear;

enum class RatingKind { User, Effective, None };

// Receives each value of a row the moment it is gathered, in the order the row is written:
//   a tag (ReadTagValues found one):  text 2, 3, 5, 6, 7, 8, date 9, text 10, rating
//   no tag:                           text 2, date 9, text 10, rating
// Texts are UTF-8 (file names and paths as files::NameToDisplayText shows them), each cut to what
// a workbook cell holds (FitCellText), except the path (column 10): it is handed on whole, and a
// sink that writes cells cuts it and says that the row is not complete.
// When the creation date cannot be read, column 9 gets text(9, "") instead of date(): every
// column of the row is written once, an empty value as an empty text.
// rating() always comes last (column 4); for RatingKind::None the stars are "".
struct RowSink {
  virtual ~RowSink() = default;
  virtual void text(int column, const std::string& utf8) = 0;
  virtual void date(int column, double oleDate) = 0;
  virtual void rating(RatingKind kind, const std::string& stars) = 0;
};

// One whole row, for callers that want the values together (and for tests).
struct FileRecord {
  bool tagUsable = false;
  std::string title, artist, album, year, genre, track, path;
  bool hasCreated = false;
  double created = 0;  // OLE Automation date, valid when hasCreated
  RatingKind ratingKind = RatingKind::None;
  std::string ratingText;
};

// A RowSink that fills a FileRecord.
class RecordCollector : public RowSink {
 public:
  void text(int column, const std::string& utf8) override;
  void date(int column, double oleDate) override;
  void rating(RatingKind kind, const std::string& stars) override;
  FileRecord record;
};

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

// The frames GatherFileRecord looks at: the text frames (T???, TXXX among them) and POPM. A tag
// reader that keeps only their data (Tid3v2tag::FrameDataWanted) gives the same rows, without
// reading covers and the like.
bool RecordReadsFrame(std::string_view id);

// Reads the file's tag values (ReadTagValues: a usable ID3v2.3/2.4 tag, else ID3v2.2, else ID3v1),
// then hands the row's values to sink in the order above. The library is asked for the genre only
// after the year, and not at all for a file without a tag; its genre wins when not blank, else the
// tag's genre values are shown by GenreText. When the library rates the file neither way, the
// file's own rating (file_rating.h: its ID3v2.3/2.4 tag's, else its attribute's) is the user
// rating. Library failures (medialib::ELibraryError, medialib::EConvertError) pass out unchanged;
// values already handed on stay with the sink. Returns the ID3v2 read's result word (0x0100: the
// file could not be opened, 0x0500: it could not be read).
std::uint16_t GatherFileRecord(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library,
                               const std::string& path, RowSink& sink);

}  // namespace run
