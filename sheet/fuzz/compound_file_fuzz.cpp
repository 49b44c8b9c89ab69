// Reads arbitrary bytes as a compound file; whatever reads must write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sheet/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sheet::CompoundFile file;
  try {
    file = sheet::CompoundFile::read(std::span<const std::uint8_t>(data, size));
  } catch (const sheet::ECompoundFileError&) {
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = file.toBytes();  // refuses trees a damaged file may hold (duplicate or bad names)
  } catch (const sheet::ECompoundFileError&) {
    return 0;
  }
  const sheet::CompoundFile again = sheet::CompoundFile::read(bytes);
  if (again.toBytes() != bytes) std::abort();
  return 0;
}
