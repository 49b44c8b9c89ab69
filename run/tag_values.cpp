#include "run/tag_values.h"

#include <algorithm>

#include "common/number_text.h"
#include "common/utf8.h"
#include "id3v2/load_result.h"
#include "id3v2/older_tags.h"
#include "id3v2/tag.h"
#include "id3v2/text_decoder.h"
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

// UTF-16 text without a byte-order mark (FFmpeg writes it): little-endian, unless the bytes
// plainly say big-endian (more NULs at the even places, where the high bytes of Latin text stand).
bool readWithoutByteOrderMark(const id3v2::Tid3v2tag& tag, std::uint32_t i,
                              std::vector<std::string>& values) {
  const id3v2::MemoryStream& data = tag.Frames.Item(i).Data;
  if (data.size() < 3 || data[0] != id3v2::kEncodingUtf16Bom) return false;
  if ((data[1] == 0xFF && data[2] == 0xFE) || (data[1] == 0xFE && data[2] == 0xFF)) return false;
  std::size_t evenNuls = 0, oddNuls = 0;
  for (std::size_t k = 1; k + 1 < data.size(); k += 2) {
    evenNuls += data[k] == 0;
    oddNuls += data[k + 1] == 0;
  }
  const std::uint8_t order =
      evenNuls > oddNuls ? id3v2::kEncodingUtf16BE : id3v2::kEncodingUtf16LE;
  return id3v2::Tid3v2tag::DecodeFrameValues(data, 1, order, values) == id3v2::kTextOk;
}

enum class FrameRead { Text, Encrypted, Damaged };

// The values of text frame i as the catalogue reads them: every value (allValues) or the first.
// An encrypted frame gives none (no key is ever at hand), nor does one that does not inflate or
// decode; a frame that decodes in part gives that part.
FrameRead frameValues(id3v2::Tid3v2tag& tag, std::uint32_t i, bool allValues,
                      std::vector<std::string>& values) {
  values.clear();
  const std::uint8_t restored = tag.RestoreTextFrame(i);
  if (restored == id3v2::kTextEncrypted) return FrameRead::Encrypted;
  if (restored == id3v2::kTextEmpty) return FrameRead::Text;
  if (restored != id3v2::kTextOk || tag.Frames.DataCompressed(i)) return FrameRead::Damaged;
  const id3v2::MemoryStream& data = tag.Frames.Item(i).Data;
  std::uint8_t code;
  if (allValues) {
    code = id3v2::Tid3v2tag::DecodeFrameValues(data, 1, data[0], values);
  } else {
    values.emplace_back();
    code = id3v2::Tid3v2tag::DecodeFrameTextUnicode(data, 1, 0, data[0], values[0], false);
  }
  if (code == id3v2::kTextOk || code == id3v2::kTextEmpty) return FrameRead::Text;
  if (readWithoutByteOrderMark(tag, i, values)) return FrameRead::Text;
  return !values.empty() && !IsBlank(values[0]) ? FrameRead::Text : FrameRead::Damaged;
}

// The values of the first frame with this id that gives text. A frame that gives none is passed
// over and named in the tag's PassedOver: it is not one of the tag's frames, and the next frame
// of that id answers instead. Empty when no frame answers.
std::vector<std::string> columnValues(id3v2::Tid3v2tag& tag, std::string_view id, bool allValues) {
  std::vector<std::string> values;
  for (std::uint32_t i = 1; i <= tag.Frames.Count(); ++i) {
    if (tag.Frames.Item(i).FrameID != id) continue;
    const FrameRead read = frameValues(tag, i, allValues, values);
    if (read == FrameRead::Text) return values;
    tag.PassedOver.push_back("frame " + std::string(id) + " at byte " +
                             common::groupedDigits(tag.TagOffset + tag.Frames.Item(i).FrameOffset) +
                             (read == FrameRead::Encrypted ? " encrypted" : " damaged") +
                             ", passed over");
  }
  values.clear();
  return values;
}

// One text column: the frame's first value, or in ID3v2.4 every value joined with "; " (before
// ID3v2.4 a frame holds one value: what follows a NUL is not looked at).
std::string columnText(id3v2::Tid3v2tag& tag, std::string_view id) {
  std::vector<std::string> values = columnValues(tag, id, tag.MajorVersion == 4);
  if (values.empty()) return {};
  if (tag.MajorVersion != 4) return std::move(values[0]);
  std::string joined;
  for (const std::string& value : values) {
    if (IsBlank(value)) continue;
    if (!joined.empty()) joined += "; ";
    joined += value;
  }
  return joined;
}

void fromUsableTag(id3v2::Tid3v2tag& tag, TagValues& v) {
  v.title = columnText(tag, "TIT2");
  v.artist = columnText(tag, "TPE1");
  v.album = columnText(tag, "TALB");
  v.year = columnText(tag, "TYER");
  if (IsBlank(v.year)) {
    // ID3v2.4 replaced TYER by TDRC, a timestamp that starts with the year ("2004-05-06").
    const std::string recorded = columnText(tag, "TDRC");
    if (startsWithFourDigits(recorded)) v.year = recorded.substr(0, 4);
  }
  // Every value of the content type, in every version.
  v.genre = columnValues(tag, "TCON", true);
  v.track = columnText(tag, "TRCK");
}

// A usable ID3v2 tag that leaves a column blank, and an ID3v1 tag at the end of the file that
// fills it: the ID3v1 value. The last 128 bytes are read only then.
void fillFromId3v1(id3v2::Tid3v2tag& tag, const std::string& path, TagValues& v) {
  const bool blank = IsBlank(v.title) || IsBlank(v.artist) || IsBlank(v.album) ||
                     IsBlank(v.year) || IsBlank(v.track) ||
                     std::all_of(v.genre.begin(), v.genre.end(),
                                 [](const std::string& g) { return IsBlank(g); });
  id3v2::OlderTag older;
  if (!blank || !id3v2::ReadId3v1Tag(tag, path, older)) return;
  for (auto [mine, theirs] : {std::pair{&v.title, &older.title}, {&v.artist, &older.artist},
                              {&v.album, &older.album}, {&v.year, &older.year},
                              {&v.track, &older.track}}) {
    if (IsBlank(*mine) && !IsBlank(*theirs)) *mine = std::move(*theirs);
  }
  if (std::all_of(v.genre.begin(), v.genre.end(), [](const std::string& g) { return IsBlank(g); }) &&
      !older.genre.empty()) {
    v.genre = std::move(older.genre);
  }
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
  // The catalogue's reading: a writer's quirk or one damaged frame costs no value the file holds.
  tag.Tolerant = true;
  const std::uint16_t word = tag.LoadFromFile(path, 0);
  v.loadResult = word;
  if (id3v2::IsUsable(word)) {
    v.tagUsable = true;
    fromUsableTag(tag, v);
    fillFromId3v1(tag, path, v);
  } else {
    // A version the reader does not take: the header was read, so MajorVersion is this file's.
    const bool version2 =
        (word >> 8) == std::uint16_t(id3v2::Outcome::ErrVersion) && tag.MajorVersion == 2;
    id3v2::OlderTag older;
    if (!(version2 && id3v2::ReadId3v22Tag(path, older)) &&
        !id3v2::ReadId3v1Tag(tag, path, older)) {
      return v;
    }
    if (older.compressedFlagIgnored) {
      tag.PassedOver.emplace_back("ID3v2.2 tag flagged compressed, read as uncompressed frames");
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
