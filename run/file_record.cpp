#include "run/file_record.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "common/unique_fd.h"
#include "common/utf8.h"
#include "files/display_name.h"
#include "files/file_facts.h"
#include "id3v2/load_result.h"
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
// open. nullopt when the file system does not tell.
std::optional<double> createdDate(const id3v2::Tid3v2tag& tag, const std::string& path) {
  double created = 0;
  const bool known = tag.FileStatus ? files::GetFileCreationDate(*tag.FileStatus, created)
                                    : files::GetFileCreationDate(path, created);
  return known ? std::optional<double>(created) : std::nullopt;
}

// Why the file the tag reader could not open cannot be opened, as the system says it: 0 when it
// opens now.
int openError(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return fd.valid() ? 0 : errno;
}

// The values of the row in the order they are read, each kept the moment it is read: a failure
// leaves those before it in the row. Returns the ID3v2 read's result word.
std::uint16_t readValues(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library,
                         const std::string& path, const std::string& shownPath, CatalogueRow& row,
                         bool& dated) {
  const TagValues values = ReadTagValues(tag, path);
  if (!values.found) {
    row.title = FitCellText(FileNameOf(shownPath));
    // The genre set in a player holds for a file without a tag as much as its rating does.
    std::string genre;
    medialib::GetLibraryGenre(library, path, genre);
    if (!IsBlank(genre)) row.genre = FitCellText(std::move(genre));
  } else {
    row.title = FitCellText(IsBlank(values.title) ? FileNameOf(shownPath) : values.title);
    row.artist = FitCellText(values.artist);
    row.album = FitCellText(values.album);
    row.year = FitCellText(values.year);
    std::string genre;
    medialib::GetLibraryGenre(library, path, genre);
    row.genre = FitCellText(IsBlank(genre) ? GenreText(values.genre) : std::move(genre));
    row.track = FitCellText(values.track);
  }
  row.created = createdDate(tag, path);
  dated = true;
  // Whole: a .csv file holds it so; CatalogueWriter cuts it for a workbook's cell.
  row.path = shownPath;

  int effectiveStars = -1, userStars = -1;
  medialib::GetRatings(library, path, effectiveStars, userStars);
  if (userStars > 0) {
    row.ratingKind = RatingKind::User;
    row.stars = RepeatChar('*', userStars);
  } else if (effectiveStars > 0) {
    row.ratingKind = RatingKind::Effective;
    row.stars = RepeatChar('*', effectiveStars);
  } else if (const int fileStars = fileRatingStars(tag, values.tagUsable, path); fileStars > 0) {
    row.ratingKind = RatingKind::User;
    row.stars = RepeatChar('*', fileStars);
  }
  return values.loadResult;
}

}  // namespace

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

CatalogueRow ReadRow(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library, const std::string& path,
                     RowReadNote* note) {
  RowReadNote local;
  RowReadNote& how = note != nullptr ? *note : local;
  how = RowReadNote();
  CatalogueRow row;
  const std::string shownPath = files::NameToDisplayText(path);
  bool dated = false;
  try {
    how.loadResult = readValues(tag, library, path, shownPath, row, dated);
    // A file the tag reader could not open or read has a row without its tag's values.
    const auto outcome = static_cast<id3v2::Outcome>(how.loadResult >> 8);
    if (outcome == id3v2::Outcome::ErrFileOpen) {
      how.notOpened = true;
      how.openError = openError(path);
      row.unread.emplace_back(how.openError == 0 ? "the file could not be opened"
                                                 : std::strerror(how.openError));
    } else if (outcome == id3v2::Outcome::ErrInOut) {
      row.unread.emplace_back("the file could not be read");
    }
    // What the catalogue's reading of the tag passed over, and so lost.
    for (std::string& what : tag.PassedOver) row.unread.push_back(std::move(what));
  } catch (const std::exception& e) {
    how.failed = true;
    row.unread.emplace_back(dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory"
                                                                    : e.what());
    // The file's name, creation date and path where the row lacks them; no rating.
    if (!row.title) row.title = FileNameOf(shownPath);
    if (!dated) {
      double created = 0;
      row.created =
          files::GetFileCreationDate(path, created) ? std::optional<double>(created) : std::nullopt;
    }
    if (!row.path) row.path = shownPath;
    row.ratingKind = RatingKind::None;
    row.stars.clear();
  }
  return row;
}

}  // namespace run
