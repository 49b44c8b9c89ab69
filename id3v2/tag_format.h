#pragma once
// The byte-level forms of ID3v2, each written once: the numbers of its headers and the tag header
// itself. Every part of the reader that looks at raw tag bytes decodes them through these.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace id3v2 {

// Synchsafe: 7 bits per byte, most significant first (id3v2.4.0-structure 6.2). Each byte is taken
// whole, as the ID3v2.4 frame sizes some taggers write carry bit 7; where the bytes were tested
// below 0x80 first (the tag header) that is the same number.
inline constexpr std::uint32_t Synchsafe32(const std::uint8_t* b) {
  return (std::uint32_t(b[0]) << 21) + (std::uint32_t(b[1]) << 14) + (std::uint32_t(b[2]) << 7) +
         std::uint32_t(b[3]);
}

inline constexpr std::uint32_t BigEndian32(const std::uint8_t* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         std::uint32_t(b[3]);
}

// The 10-byte tag header: "ID3", major version and revision (neither 0xFF), flags, and the body's
// size as four synchsafe bytes (each below 0x80).
struct TagHeader {
  static constexpr std::size_t kSize = 10;
  // Tag header flags (ID3v2.2 to 2.4 share the first two bits).
  static constexpr std::uint8_t kUnsync = 0x80;
  static constexpr std::uint8_t kExtended = 0x40;  // ID3v2.2: the tag is compressed

  std::uint8_t major = 0;
  std::uint8_t revision = 0;
  std::uint8_t flags = 0;
  std::uint32_t size = 0;  // the body, without the 10 header bytes

  // The header the n bytes at b begin with; nothing when they begin none.
  static std::optional<TagHeader> Parse(const std::uint8_t* b, std::size_t n) {
    if (n < kSize || b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF ||
        b[6] >= 0x80 || b[7] >= 0x80 || b[8] >= 0x80 || b[9] >= 0x80) {
      return std::nullopt;
    }
    return TagHeader{b[3], b[4], b[5], Synchsafe32(b + 6)};
  }
  // The tag's end, counted from its first header byte.
  std::uint64_t end() const { return kSize + std::uint64_t(size); }
};

// Bytes where a frame header is due that begin the padding: "MP3e" (a writer's mark, at least 4
// bytes) or all zero.
inline bool IsPadding(const std::uint8_t* b, std::size_t n) {
  if (n >= 4 && b[0] == 'M' && b[1] == 'P' && b[2] == '3' && b[3] == 'e') return true;
  for (std::size_t k = 0; k < n; ++k) {
    if (b[k] != 0) return false;
  }
  return true;
}

}  // namespace id3v2
