#include "run/tag_values.h"

#include <algorithm>

#include "common/utf8.h"
#include "id3v2/load_result.h"
#include "id3v2/older_tags.h"
#include "id3v2/tag.h"
#include "run/file_record.h"

namespace run {
namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; its five unassigned codes keep their C1 control
// characters, as Windows' own conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool startsWithFourDigits(std::string_view text) {
  return text.size() >= 4 &&
         std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

// Most texts have no character in U+0080 to U+009F (no C2 byte): they stay as they are.
void applyWindows1252View(std::string& text) {
  if (text.find('\xC2') != std::string::npos) text = Windows1252View(text);
}

void fromUsableTag(id3v2::Tid3v2tag& tag, TagValues& v) {
  // Result codes are not looked at: an absent or undecodable frame gives what the reader left in
  // the text (empty, or decoded up to the fault).
  tag.GetTextFrameUnicode("TIT2", v.title);
  tag.GetTextFrameUnicode("TPE1", v.artist);
  tag.GetTextFrameUnicode("TALB", v.album);
  tag.GetTextFrameUnicode("TYER", v.year);
  if (IsBlank(v.year)) {
    // ID3v2.4 replaced TYER by TDRC, a timestamp that starts with the year ("2004-05-06").
    std::string recorded;
    tag.GetTextFrameUnicode("TDRC", recorded);
    if (startsWithFourDigits(recorded)) v.year = recorded.substr(0, 4);
  }
  tag.GetTextFrameValues("TCON", v.genre);
  tag.GetTextFrameUnicode("TRCK", v.track);
}

void fromOlderTag(id3v2::OlderTag&& older, TagValues& v) {
  v.title = std::move(older.title);
  v.artist = std::move(older.artist);
  v.album = std::move(older.album);
  v.year = std::move(older.year);
  v.genre = std::move(older.genre);
  v.track = std::move(older.track);
}

}  // namespace

TagValues ReadTagValues(id3v2::Tid3v2tag& tag, const std::string& path) {
  TagValues v;
  const std::uint16_t word = tag.LoadFromFile(path, 0);
  v.loadResult = word;
  if (id3v2::IsUsable(word)) {
    v.tagUsable = true;
    fromUsableTag(tag, v);
  } else {
    // A version the reader does not take: the header was read, so MajorVersion is this file's.
    const bool version2 =
        (word >> 8) == std::uint16_t(id3v2::Outcome::ErrVersion) && tag.MajorVersion == 2;
    id3v2::OlderTag older;
    if (!(version2 && id3v2::ReadId3v22Tag(path, older)) &&
        !id3v2::ReadId3v1Tag(tag, path, older)) {
      return v;
    }
    fromOlderTag(std::move(older), v);
  }
  v.found = true;
  for (std::string* text : {&v.title, &v.artist, &v.album, &v.year, &v.track}) {
    applyWindows1252View(*text);
  }
  for (std::string& value : v.genre) applyWindows1252View(value);
  return v;
}

std::string Windows1252View(std::string_view utf8) {
  // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      common::appendUtf8(out, kCp1252High[next - 0x80]);
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace run
