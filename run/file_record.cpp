#include "run/file_record.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/audio_file.h"
#include "audio/byte_source.h"
#include "audio/formats.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "files/display_name.h"
#include "files/file_facts.h"
#include "id3v2/load_result.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"
#include "run/container_rating.h"
#include "run/file_rating.h"
#include "run/genre_names.h"
#include "run/read_ahead.h"
#include "run/tag_values.h"

namespace run {
namespace {

// No library rates the file: its own rating, from its ID3v2.3/2.4 tag already in memory, else
// from its attribute (the one extra system call, made only for such files).
int fileRatingStars(id3v2::Tid3v2tag& tag, bool tagUsable, const std::string& path) {
  const int stars = tagUsable ? TagRatingStars(tag) : 0;
  return stars > 0 ? stars : AttributeRatingStars(path);
}

// The row's rating: the library's user rating, else its effective one, else the file's own
// (fileStars(), asked only when no library rates the file) as the person's.
template <typename FileStars>
void setRating(CatalogueRow& row, medialib::MediaPlayer& library, const std::string& path,
               FileStars fileStars) {
  int effectiveStars = -1, userStars = -1;
  medialib::GetRatings(library, path, effectiveStars, userStars);
  RatingKind kind = RatingKind::User;
  int stars = userStars;
  if (stars <= 0 && effectiveStars > 0) {
    kind = RatingKind::Effective;
    stars = effectiveStars;
  } else if (stars <= 0) {
    stars = fileStars();
  }
  if (stars > 0) {
    row.ratingKind = kind;
    row.stars = RepeatChar('*', stars);
  }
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
    row.albumArtist = FitCellText(values.albumArtist);
    row.disc = FitCellText(values.disc);
  }
  row.created = createdDate(tag, path);
  if (tag.FileStatus && (tag.FileStatus->stx_mask & STATX_SIZE)) row.fileSize = tag.FileStatus->stx_size;
  dated = true;
  // Whole: a .csv file holds it so; CatalogueWriter cuts it for a workbook's cell.
  row.path = shownPath;

  setRating(row, library, path, [&] { return fileRatingStars(tag, values.tagUsable, path); });
  return values.loadResult;
}


// The values joined by "; ", blank ones left out (as ID3v2.4's several values of one frame).
std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (IsBlank(value)) continue;
    if (!text.empty()) text += "; ";
    text += value;
  }
  return text;
}

// The ID3 tag's value when it has one, else the container's values.
std::string firstOf(const std::string& id3, const std::vector<std::string>& own) {
  return IsBlank(id3) ? joined(own) : id3;
}

// Genres each once, in the order of their first appearance, joined by "; " (as GenreText joins
// ID3's names; a container's genre is a name, never an ID3v1 number).
std::string genreText(const std::vector<std::string>& values) {
  std::vector<std::string_view> seen;
  std::string text;
  for (const std::string& value : values) {
    if (IsBlank(value) || std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
    seen.push_back(value);
    if (!text.empty()) text += "; ";
    text += value;
  }
  return text;
}

// DATE, ©day, WM/Year, ICRD: the year a date begins with ("2004-05-06" is 2004), else as written.
std::string yearOf(std::string_view date) {
  const bool digits = date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4, [](char c) {
                        return c >= '0' && c <= '9';
                      });
  return std::string(digits ? date.substr(0, 4) : date);
}

// A number as written ("3" or "3/12"), with the container's total when it keeps that apart
// (TRACKNUMBER 3 and TRACKTOTAL 12 are "3/12").
std::string numberOf(std::string_view number, std::string_view total) {
  std::string text(number);
  if (!IsBlank(text) && !IsBlank(total) && text.find('/') == std::string::npos) {
    text += '/';
    text += total;
  }
  return text;
}

// The row of a file of another container than MPEG (its bytes say so, whatever its name): the
// container's tag fields, after those of an ID3v2 tag it carries (WAV/AIFF chunk, or one in
// front of a FLAC stream), read by the tag reader at its place. Same order and the same rules as
// readValues; the rating after the players' is the ID3 tag's, then the container's own fields,
// then the file's attribute.
void readContainerValues(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library,
                         const std::string& path, const std::string& shownPath,
                         const audio::AudioFile& file, const struct statx& status,
                         CatalogueRow& row, bool& dated) {
  using audio::Field;
  const audio::TagFields& own = file.tags;
  TagValues id3;
  tag.PassedOver.clear();
  if (file.id3v2At) {
    id3 = ReadTagValuesAt(tag, path, *file.id3v2At);
  } else {
    tag.EndHandOver();
  }
  if (!id3.found && own.empty()) {
    row.title = FitCellText(FileNameOf(shownPath));
    std::string genre;
    medialib::GetLibraryGenre(library, path, genre);
    if (!IsBlank(genre)) row.genre = FitCellText(std::move(genre));
  } else {
    const std::string title = firstOf(id3.title, own[Field::Title]);
    row.title = FitCellText(IsBlank(title) ? FileNameOf(shownPath) : title);
    row.artist = FitCellText(firstOf(id3.artist, own[Field::Artist]));
    row.album = FitCellText(firstOf(id3.album, own[Field::Album]));
    row.year = FitCellText(IsBlank(id3.year) ? yearOf(own.first(Field::Date)) : id3.year);
    std::string genre;
    medialib::GetLibraryGenre(library, path, genre);
    if (IsBlank(genre)) genre = GenreText(id3.genre);
    if (IsBlank(genre)) genre = genreText(own[Field::Genre]);
    row.genre = FitCellText(std::move(genre));
    row.track = FitCellText(IsBlank(id3.track) ? numberOf(own.first(Field::Track),
                                                          own.first(Field::TrackTotal))
                                               : id3.track);
    row.albumArtist = FitCellText(firstOf(id3.albumArtist, own[Field::AlbumArtist]));
    row.disc = FitCellText(IsBlank(id3.disc)
                               ? numberOf(own.first(Field::Disc), own.first(Field::DiscTotal))
                               : id3.disc);
  }
  double created = 0;
  row.created = files::GetFileCreationDate(status, created) ? std::optional<double>(created)
                                                            : std::nullopt;
  row.fileSize = status.stx_size;
  dated = true;
  row.path = FitCellText(shownPath);

  setRating(row, library, path, [&] {
    int fileStars = id3.tagUsable ? TagRatingStars(tag) : 0;
    if (fileStars <= 0) fileStars = ContainerRatingStars(own);
    return fileStars > 0 ? fileStars : AttributeRatingStars(path);
  });
}

// The file's bytes read by the container readers, from the file as it was opened ahead (handed to
// the tag reader; opened here when it was not, and handed over so that the tag reader reads the
// same file): nothing when it could not be opened (the tag reader then meets that itself).
std::optional<audio::AudioFile> readAudio(id3v2::Tid3v2tag& tag, const std::string& path,
                                          std::optional<struct statx>& status, bool& openedHere) {
  if (tag.HandedOverFile(path) == nullptr) {
    if (std::optional<FileAhead> ahead = OpenAhead(path, AT_FDCWD, 0, tag.FrameDataWanted)) {
      tag.HandOver(std::move(ahead->file));
      openedHere = true;
    }
  }
  const id3v2::OpenedFile* opened = tag.HandedOverFile(path);
  if (opened == nullptr) return std::nullopt;
  status = opened->status;
  std::span<const std::uint8_t> tail;
  if (opened->tail) tail = {opened->tail->bytes.data(), opened->tail->length};
  audio::FileSource source(opened->fd.get(), opened->status.stx_size,
                           {opened->start.get(), opened->length}, tail);
  audio::AudioFile file;
  try {
    file = audio::ReadAudio(source);
  } catch (const audio::EReadFailed& e) {
    file.faults.emplace_back(e.what());
  }
  return file;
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
  // A file opened here, not by the read-ahead (which closes those it opened), is closed when its
  // row is read, however that ends.
  struct CloseOpenedHere {
    id3v2::Tid3v2tag& tag;
    bool opened = false;
    ~CloseOpenedHere() {
      if (!opened) return;
      tag.EndHandOver();
      tag.HandBack();
    }
  } closer{tag};
  try {
    std::optional<struct statx> status;
    const std::optional<audio::AudioFile> file = readAudio(tag, path, status, closer.opened);
    const audio::Container container = file ? file->container : audio::Container::Unknown;
    if (file && container != audio::Container::Mpeg && container != audio::Container::Unknown) {
      readContainerValues(tag, library, path, shownPath, *file, *status, row, dated);
      row.audio = file->facts;
      for (const std::string& fault : file->faults) row.unread.push_back(fault);
      for (std::string& what : tag.PassedOver) row.unread.push_back(std::move(what));
      return row;
    }
    // MP3, and a file no container reader knows: read as MP3 always was (a file without a tag
    // gets its name for a title). The latter is named among the files not read completely unless
    // its name says MP3 (such a file was always read so, and without a word).
    how.loadResult = readValues(tag, library, path, shownPath, row, dated);
    if (file && container == audio::Container::Mpeg) row.audio = file->facts;
    if (file && container == audio::Container::Unknown &&
        audio::FormatOfName(path) != audio::Format::Mp3) {
      for (const std::string& fault : file->faults) row.unread.push_back(fault);
    }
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
