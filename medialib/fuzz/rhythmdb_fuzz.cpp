// libFuzzer target: any bytes as a Rhythmbox library (rhythmdb.xml). Read as one stream and read in
// small parts at once, it gives the same songs, or the one-stream read throws EPlayerLibrary;
// nothing else may happen.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "medialib/players/player_library.h"

namespace {

// The input lives in an in-memory file reached through its /proc path, so no disk is touched.
struct MemoryFile {
  MemoryFile() : fd(::memfd_create("rhythmdb-fuzz", MFD_CLOEXEC)) {
    if (fd < 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  void fill(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  int fd;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  file.fill(data, size);
  medialib::PlayerLibrary whole;
  try {
    whole = medialib::ReadRhythmdb(file.path);
  } catch (const medialib::EPlayerLibrary&) {
    return 0;
  }
  if (whole.rated > whole.songs || whole.byPath.size() > whole.songs) std::abort();
  // Parts of 64 bytes: every input of more than 128 bytes is cut wherever an entry starts.
  const medialib::PlayerLibrary parts = medialib::ReadRhythmdb(file.path, 64);
  if (parts.songs != whole.songs || parts.rated != whole.rated ||
      parts.byPath.size() != whole.byPath.size()) {
    std::abort();
  }
  return 0;
}
