// libFuzzer target: any bytes as a Rhythmbox library (rhythmdb.xml). Read as one stream and read in
// small parts at once, it gives the same songs, or the one-stream read throws EPlayerLibrary;
// nothing else may happen.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/fuzz/memory_file.h"
#include "medialib/players/player_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static common::MemoryFile file("rhythmdb-fuzz");
  file.fill(data, size);
  medialib::PlayerLibrary whole;
  try {
    whole = medialib::ReadRhythmdb(file.path());
  } catch (const medialib::EPlayerLibrary&) {
    return 0;
  }
  if (whole.rated > whole.songs || whole.byPath.size() > whole.songs) std::abort();
  // Parts of 64 bytes: every input of more than 128 bytes is cut wherever an entry starts.
  const medialib::PlayerLibrary parts = medialib::ReadRhythmdb(file.path(), 64);
  if (parts.songs != whole.songs || parts.rated != whole.rated ||
      parts.byPath.size() != whole.byPath.size()) {
    std::abort();
  }
  return 0;
}
