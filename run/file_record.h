#pragma once
// The values of one catalogue row and the rules that derive them from the tag, the media library
// and the file system.

#include <string>
#include <string_view>

namespace id3v2 {
class Tid3v2tag;
}
namespace medialib {
class MediaPlayer;
}

namespace run {

// Sheet columns, numbered from 1 as the spreadsheet numbers them.
constexpr int kColTitle = 2;
constexpr int kColArtist = 3;
constexpr int kColRating = 4;
constexpr int kColAlbum = 5;
constexpr int kColYear = 6;
constexpr int kColGenre = 7;
constexpr int kColTrack = 8;
constexpr int kColCreated = 9;
constexpr int kColPath = 10;

enum class RatingKind { User, Effective, None };

// Receives each value of a row the moment it is gathered, in the order the row is written:
//   usable tag:   text 2, 3, 5, 6, 7, 8, date 9, text 10, rating
//   unusable tag: text 2, date 9, text 10, rating
// Texts are UTF-8 (tag texts converted, file names and paths as the file system gives them).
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

// Tag text (one byte per character) to UTF-8: 0x80-0x9F as Windows-1252 shows them, every other
// byte as ISO-8859-1.
std::string TagTextToUtf8(std::string_view bytes);

// Loads the tag of path at offset 0 into tag, then gathers the row's values in the order above,
// handing each to sink as soon as it is gathered. The library is asked for the genre only after
// the year, and not at all for an unusable tag (result word above 255). Library failures
// (medialib::ELibraryError, medialib::EConvertError) pass out unchanged; values already handed on
// stay with the sink.
void GatherFileRecord(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library,
                      const std::string& path, RowSink& sink);

}  // namespace run
