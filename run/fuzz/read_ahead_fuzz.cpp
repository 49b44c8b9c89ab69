// libFuzzer target: any bytes as an MP3 file, read by name and read ahead as the run reads it,
// which must agree. The file read ahead with a frame filter and handed to the tag reader must give
// the same result and the same frames as the plain load, only the data of those passed over
// empty; and the catalogue's tolerant reading (run/tag_values) by name and of the file read ahead
// with the run's filter must give the same values, valid UTF-8, and name the same losses.

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/fuzz/memory_file.h"
#include "common/utf8.h"
#include "id3v2/tag.h"
#include "run/file_record.h"
#include "run/read_ahead.h"
#include "run/tag_values.h"

namespace {

bool keepTextFrames(std::string_view id) { return id.starts_with('T'); }

// The load of a file read ahead with a filter against the plain load.
void checkFilteredLoad(const std::string& path) {
  id3v2::Tid3v2tag plain;
  const std::uint16_t word = plain.LoadFromFile(path, 0);
  std::optional<run::FileAhead> opened = run::OpenAhead(path, AT_FDCWD, 0, keepTextFrames);
  if (!opened) return;
  id3v2::Tid3v2tag tag;
  tag.FrameDataWanted = keepTextFrames;
  tag.HandOver(std::move(opened->file));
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

void checkTolerantReading(const std::string& path) {
  id3v2::Tid3v2tag byName;
  const run::TagValues a = run::ReadTagValues(byName, path);
  std::optional<run::FileAhead> opened =
      run::OpenAhead(path, AT_FDCWD, 0, run::RecordReadsFrame);
  if (!opened) return;
  id3v2::Tid3v2tag ahead;
  ahead.FrameDataWanted = run::RecordReadsFrame;
  ahead.HandOver(std::move(opened->file));
  const run::TagValues b = run::ReadTagValues(ahead, path);
  if (a.found != b.found || a.tagUsable != b.tagUsable || a.loadResult != b.loadResult ||
      a.title != b.title || a.artist != b.artist || a.album != b.album || a.year != b.year ||
      a.track != b.track || a.genre != b.genre || byName.PassedOver != ahead.PassedOver) {
    std::abort();
  }
  for (const std::string* s : {&a.title, &a.artist, &a.album, &a.year, &a.track}) {
    if (!validUtf8(*s)) std::abort();
  }
  for (const std::string& g : a.genre) {
    if (!validUtf8(g)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static common::MemoryFile file("read-ahead-fuzz");
  file.fill(data, size);
  checkFilteredLoad(file.path());
  checkTolerantReading(file.path());
  return 0;
}
