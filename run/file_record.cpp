#include "run/file_record.h"

#include <utility>

#include "common/utf8.h"
#include "files/display_name.h"
#include "files/file_facts.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "run/file_rating.h"
#include "run/genre_names.h"
#include "run/tag_values.h"

namespace run {
namespace {

// No library rates the file: its own rating, from its ID3v2.3/2.4 tag already in memory, else
// from its attribute (the one extra system call, made only for such files).
int fileRatingStars(id3v2::Tid3v2tag& tag, bool tagUsable, const std::string& path) {
  const int stars = tagUsable ? TagRatingStars(tag) : 0;
  return stars > 0 ? stars : AttributeRatingStars(path);
}

// From the status the tag reader took through the open file; by path only for a file it could not
// open.
void writeCreated(const id3v2::Tid3v2tag& tag, const std::string& path, RowSink& sink) {
  double created = 0;
  const bool known = tag.FileStatus ? files::GetFileCreationDate(*tag.FileStatus, created)
                                    : files::GetFileCreationDate(path, created);
  if (known) {
    sink.date(kColCreated, created);
  } else {
    sink.text(kColCreated, "");
  }
}

}  // namespace

void RecordCollector::text(int column, const std::string& utf8) {
  switch (column) {
    case kColTitle:
      record.title = utf8;
      break;
    case kColArtist:
      record.artist = utf8;
      break;
    case kColAlbum:
      record.album = utf8;
      break;
    case kColYear:
      record.year = utf8;
      break;
    case kColGenre:
      record.genre = utf8;
      break;
    case kColTrack:
      record.track = utf8;
      break;
    case kColPath:
      record.path = utf8;
      break;
    case kColCreated:
      record.hasCreated = false;
      break;
    default:
      break;
  }
}

void RecordCollector::date(int column, double oleDate) {
  if (column != kColCreated) return;
  record.hasCreated = true;
  record.created = oleDate;
}

void RecordCollector::rating(RatingKind kind, const std::string& stars) {
  record.ratingKind = kind;
  record.ratingText = stars;
}

std::string RepeatChar(char ch, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += ch;
  return text;
}

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FitCellText(std::string utf8) {
  // UTF-8 never takes fewer bytes than UTF-16 takes code units.
  if (utf8.size() <= kMaxCellText) return utf8;
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const common::Utf8Char c = common::decodeUtf8At(utf8, i);
    units += c.codePoint >= 0x10000 ? 2 : 1;
    if (units > kMaxCellText) break;
    i += c.length;
  }
  utf8.resize(i);
  return utf8;
}

bool RecordReadsFrame(std::string_view id) { return id.starts_with('T') || id == "POPM"; }

std::uint16_t GatherFileRecord(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library,
                               const std::string& path, RowSink& sink) {
  const TagValues values = ReadTagValues(tag, path);
  const std::string shownPath = files::NameToDisplayText(path);
  const auto put = [&sink](int column, std::string text) {
    sink.text(column, FitCellText(std::move(text)));
  };
  if (!values.found) {
    put(kColTitle, FileNameOf(shownPath));
    writeCreated(tag, path, sink);
    sink.text(kColPath, shownPath);
  } else {
    put(kColTitle, IsBlank(values.title) ? FileNameOf(shownPath) : values.title);
    put(kColArtist, values.artist);
    put(kColAlbum, values.album);
    put(kColYear, values.year);
    std::string genre;
    medialib::GetLibraryGenre(library, path, genre);
    put(kColGenre, IsBlank(genre) ? GenreText(values.genre) : genre);
    put(kColTrack, values.track);
    writeCreated(tag, path, sink);
    sink.text(kColPath, shownPath);
  }

  int effectiveStars = -1, userStars = -1;
  medialib::GetRatings(library, path, effectiveStars, userStars);
  if (userStars > 0) {
    sink.rating(RatingKind::User, RepeatChar('*', userStars));
  } else if (effectiveStars > 0) {
    sink.rating(RatingKind::Effective, RepeatChar('*', effectiveStars));
  } else if (const int fileStars = fileRatingStars(tag, values.tagUsable, path); fileStars > 0) {
    sink.rating(RatingKind::User, RepeatChar('*', fileStars));
  } else {
    sink.rating(RatingKind::None, "");
  }
  return values.loadResult;
}

}  // namespace run
