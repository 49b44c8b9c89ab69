// libFuzzer target: any bytes as a saved catalogue the person marked rows in (.xls, .xlsx or .ods,
// told from the bytes). Reading either gives marked rows below the headings or throws
// ECatalogueError; nothing else may happen.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/fuzz/memory_file.h"
#include "marked/catalogue_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static common::MemoryFile file("catalogue-fuzz");
  file.fill(data, size);
  marked::MarkedCatalogue catalogue;
  try {
    catalogue = marked::ReadMarkedCatalogue(file.path());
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
