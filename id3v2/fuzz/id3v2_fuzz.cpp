// libFuzzer target: any bytes as an MP3 file, read from offset 0, then the six catalogue texts
// fetched twice (the second fetch must give the same texts).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "id3v2/tag.h"

namespace {

const char* const kFrames[] = {"TIT2", "TPE1", "TALB", "TYER", "TCON", "TRCK"};

// The input lives in an in-memory file reached through its /proc path, so no disk is touched.
struct MemoryFile {
  MemoryFile() : fd(::memfd_create("id3v2-fuzz", MFD_CLOEXEC)) {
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
  id3v2::Tid3v2tag tag;
  const std::uint16_t word = tag.LoadFromFile(file.path, 0);
  if (word > 0x00FF) return 0;
  std::string first[6];
  for (int k = 0; k < 6; ++k) tag.GetTextFrame(kFrames[k], first[k]);
  for (int k = 0; k < 6; ++k) {
    std::string again;
    tag.GetTextFrame(kFrames[k], again);
    if (again != first[k]) std::abort();
  }
  return 0;
}
