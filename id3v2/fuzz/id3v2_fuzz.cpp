// libFuzzer target: any bytes as an MP3 file, read from offset 0, then the six catalogue texts
// fetched twice (the second fetch must give the same texts) and in the Unicode form, which must be
// valid UTF-8 and agree with the 8-bit form wherever that one was not stopped by a character above
// U+00FF. A file without a usable tag goes to the ID3v2.2 and ID3v1 readers instead. Before that,
// the file loaded with a frame filter must give the same result and the same frames, only the data
// of those passed over empty. (The same bytes read ahead as the run reads them: run/fuzz.)

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz/memory_file.h"
#include "common/utf8.h"
#include "id3v2/older_tags.h"
#include "id3v2/tag.h"

namespace {

const char* const kFrames[] = {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"};

bool keepTextFrames(std::string_view id) { return id.starts_with('T'); }

// The load with a filter against the plain load.
void checkFilteredLoad(const std::string& path, std::uint16_t word, const id3v2::Tid3v2tag& plain) {
  id3v2::Tid3v2tag tag;
  tag.FrameDataWanted = keepTextFrames;
  if (tag.LoadFromFile(path, 0) != word) std::abort();
  if (tag.Frames.Count() != plain.Frames.Count() || tag.PaddingSize != plain.PaddingSize) {
    std::abort();
  }
  for (std::uint32_t i = 1; i <= plain.Frames.Count(); ++i) {
    const id3v2::FrameEntry& a = tag.Frames.Item(i);
    const id3v2::FrameEntry& b = plain.Frames.Item(i);
    if (a.FrameID != b.FrameID || a.FrameOffset != b.FrameOffset ||
        a.HeaderLength != b.HeaderLength || a.DataLength != b.DataLength) {
      std::abort();
    }
    const bool same = keepTextFrames(a.FrameID) ? a.Data.bytes() == b.Data.bytes() : a.Data.empty();
    if (!same) std::abort();
  }
}

bool validUtf8(const std::string& s) {
  return common::forEachCodePoint(s, [](char32_t) {});
}

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (const char b : bytes) common::appendUtf8(out, static_cast<unsigned char>(b));
  return out;
}

void checkOlderTag(const id3v2::OlderTag& t) {
  for (const std::string* s : {&t.title, &t.artist, &t.album, &t.year, &t.track}) {
    if (!validUtf8(*s)) std::abort();
  }
  for (const std::string& s : t.genre) {
    if (!validUtf8(s)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static common::MemoryFile file("id3v2-fuzz");
  file.fill(data, size);
  id3v2::Tid3v2tag tag;
  const std::uint16_t word = tag.LoadFromFile(file.path(), 0);
  checkFilteredLoad(file.path(), word, tag);
  if (word > 0x00FF) {
    id3v2::OlderTag older;
    if (id3v2::ReadId3v22Tag(file.path(), older)) checkOlderTag(older);
    if (id3v2::ReadId3v1Tag(file.path(), older)) checkOlderTag(older);
    return 0;
  }
  std::string first[6];
  std::uint8_t codes[6];
  for (int k = 0; k < 6; ++k) codes[k] = tag.GetTextFrame(kFrames[k], first[k]);
  for (int k = 0; k < 6; ++k) {
    std::string again;
    tag.GetTextFrame(kFrames[k], again);
    if (again != first[k]) std::abort();
    std::string unicode;
    const std::uint8_t code = tag.GetTextFrameUnicode(kFrames[k], unicode);
    const std::string expected = latin1ToUtf8(first[k]);
    if (!validUtf8(unicode) || code == id3v2::kTextUnrepresentable) std::abort();
    if (codes[k] == id3v2::kTextUnrepresentable) {
      // Decoding went on past where the 8-bit form stopped; a malformed rest may empty the text.
      if (code == id3v2::kTextOk && unicode.compare(0, expected.size(), expected) != 0) {
        std::abort();
      }
    } else if (code != codes[k] || unicode != expected) {
      std::abort();
    }
    std::vector<std::string> values;
    if (tag.GetTextFrameValues(kFrames[k], values) != code) std::abort();
    if (values.size() > id3v2::kMaxTextValues) std::abort();
    if (!values.empty() && values[0] != unicode) std::abort();
    for (const std::string& v : values) {
      if (!validUtf8(v)) std::abort();
    }
  }
  return 0;
}
