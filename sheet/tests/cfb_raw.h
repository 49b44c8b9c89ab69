#pragma once
// Internal to sheet/ tests: a minimal, independent look at the bytes of a version-3 compound file
// ([MS-CFB]), for checking what the writer laid down and for damaging files on purpose.

#include <cstdint>
#include <string>
#include <vector>

namespace sheet::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) | (std::uint32_t(b.at(at + 1)) << 8) |
         (std::uint32_t(b.at(at + 2)) << 16) | (std::uint32_t(b.at(at + 3)) << 24);
}
inline std::uint16_t le16(const Bytes& b, std::size_t at) {
  return std::uint16_t(b.at(at) | (b.at(at + 1) << 8));
}
inline void setLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = std::uint8_t(v >> (8 * i));
}

// 512-byte sectors only; the header is sector -1.
inline std::size_t sectorOffset(std::uint32_t sector) { return 512 + std::size_t(sector) * 512; }

// Offset of FAT entry n, through the header's DIFAT and the DIFAT sectors.
inline std::size_t fatEntryOffset(const Bytes& b, std::uint32_t n) {
  std::uint32_t k = n / 128;
  std::uint32_t fatSector;
  if (k < 109) {
    fatSector = le32(b, 0x4C + 4 * k);
  } else {
    k -= 109;
    std::uint32_t difat = le32(b, 0x44);
    for (; k >= 127; k -= 127) difat = le32(b, sectorOffset(difat) + 127 * 4);
    fatSector = le32(b, sectorOffset(difat) + 4 * k);
  }
  return sectorOffset(fatSector) + 4 * (n % 128);
}

inline std::uint32_t fatEntry(const Bytes& b, std::uint32_t n) {
  return le32(b, fatEntryOffset(b, n));
}

// Offset of directory entry i, following the directory's FAT chain.
inline std::size_t dirEntryOffset(const Bytes& b, std::uint32_t i) {
  std::uint32_t sector = le32(b, 0x30);
  for (std::uint32_t k = 0; k < i / 4; ++k) sector = fatEntry(b, sector);
  return sectorOffset(sector) + 128 * (i % 4);
}

struct RawEntry {
  std::u16string name;
  std::uint8_t type = 0;
  std::uint8_t color = 0;
  std::uint32_t left = 0, right = 0, child = 0;
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

inline RawEntry rawEntry(const Bytes& b, std::uint32_t i) {
  const std::size_t at = dirEntryOffset(b, i);
  RawEntry e;
  const std::uint16_t nameBytes = le16(b, at + 0x40);
  for (std::size_t k = 0; k + 2 < nameBytes; k += 2) e.name += char16_t(le16(b, at + k));
  e.type = b.at(at + 0x42);
  e.color = b.at(at + 0x43);
  e.left = le32(b, at + 0x44);
  e.right = le32(b, at + 0x48);
  e.child = le32(b, at + 0x4C);
  e.start = le32(b, at + 0x74);
  e.size = le32(b, at + 0x78);
  return e;
}

// Index of the entry with this (ASCII) name; throws when absent.
inline std::uint32_t findRawEntry(const Bytes& b, const std::string& name) {
  const std::u16string wanted(name.begin(), name.end());
  const std::uint32_t first = le32(b, 0x30);
  std::uint32_t count = 0;
  for (std::uint32_t s = first; s != 0xFFFFFFFE; s = fatEntry(b, s)) count += 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (rawEntry(b, i).name == wanted) return i;
  }
  throw std::runtime_error("no entry " + name);
}

}  // namespace sheet::test
