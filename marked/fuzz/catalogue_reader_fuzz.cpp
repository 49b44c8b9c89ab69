// libFuzzer target: any bytes as a saved catalogue the person marked rows in (.xls, .xlsx or .ods,
// told from the bytes). Reading either gives marked rows below the headings or throws
// ECatalogueError; nothing else may happen.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "marked/catalogue_reader.h"

namespace {

// The input lives in an in-memory file reached through its /proc path, so no disk is touched.
struct MemoryFile {
  MemoryFile() : fd(::memfd_create("catalogue-fuzz", MFD_CLOEXEC)) {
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
  marked::MarkedCatalogue catalogue;
  try {
    catalogue = marked::ReadMarkedCatalogue(file.path);
  } catch (const marked::ECatalogueError&) {
    return 0;
  }
  // Marked rows lie below the headings and inside the largest sheet any of the formats holds.
  if (catalogue.pathColumn == 0) std::abort();
  for (const marked::MarkedFile& f : catalogue.files) {
    if (f.row < 2 || f.row > 1048576) std::abort();
  }
  return 0;
}
