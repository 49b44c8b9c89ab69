#include "run/file_record.h"

#include "common/utf8.h"
#include "files/file_facts.h"
#include "id3v2/tag.h"
#include "medialib/media_library.h"

namespace run {
namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; its five unassigned codes keep their C1 control
// characters, as Windows' own conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string frameText(id3v2::Tid3v2tag& tag, const char* id) {
  std::string text;
  // The result code is not looked at: an absent or undecodable frame gives what the reader left
  // in text (empty, or decoded up to the fault).
  tag.GetTextFrame(id, text);
  return text;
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

std::string TagTextToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    if (c >= 0x80 && c <= 0x9F) {
      common::appendUtf8(out, kCp1252High[c - 0x80]);
    } else {
      common::appendUtf8(out, c);
    }
  }
  return out;
}

void GatherFileRecord(id3v2::Tid3v2tag& tag, medialib::MediaPlayer& library,
                      const std::string& path, RowSink& sink) {
  if (!id3v2::IsUsable(tag.LoadFromFile(path, 0))) {
    sink.text(kColTitle, FileNameOf(path));
    writeCreated(tag, path, sink);
    sink.text(kColPath, path);
  } else {
    const std::string title = frameText(tag, "TIT2");
    sink.text(kColTitle, IsBlank(title) ? FileNameOf(path) : TagTextToUtf8(title));
    sink.text(kColArtist, TagTextToUtf8(frameText(tag, "TPE1")));
    sink.text(kColAlbum, TagTextToUtf8(frameText(tag, "TALB")));
    sink.text(kColYear, TagTextToUtf8(frameText(tag, "TYER")));
    std::string genre;
    medialib::GetLibraryGenre(library, path, genre);
    sink.text(kColGenre, IsBlank(genre) ? TagTextToUtf8(frameText(tag, "TCON")) : genre);
    sink.text(kColTrack, TagTextToUtf8(frameText(tag, "TRCK")));
    writeCreated(tag, path, sink);
    sink.text(kColPath, path);
  }

  int effectiveStars = -1, userStars = -1;
  medialib::GetRatings(library, path, effectiveStars, userStars);
  if (userStars > 0) {
    sink.rating(RatingKind::User, RepeatChar('*', userStars));
  } else if (effectiveStars > 0) {
    sink.rating(RatingKind::Effective, RepeatChar('*', effectiveStars));
  } else {
    sink.rating(RatingKind::None, "");
  }
}

}  // namespace run
