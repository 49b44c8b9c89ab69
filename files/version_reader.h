#pragma once
// Internal to files/.
// Reads the version block (files/version_block.h) back from an ELF file's section headers.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace files {

struct VersionInfo {
  std::uint32_t fileVersionMS = 0, fileVersionLS = 0;
  std::uint32_t productVersionMS = 0, productVersionLS = 0;
  std::uint32_t flagsMask = 0, flags = 0, os = 0, fileType = 0, fileSubtype = 0;
  std::vector<std::pair<std::string, std::string>> strings;  // in the block's order
};

// False when the file cannot be read, is not ELF, or carries no well-formed version block.
bool ReadVersionBlock(const std::string& FileName, VersionInfo& info);

// "a.b.c Build d" from the file's block; "" when it has none. The file version's four 16-bit
// numbers in decimal, the high word of each 32-bit part first.
std::string GetProgramVersion(const std::string& FileName);

}  // namespace files
