#pragma once
// The 16-bit result word of one tag read.

#include <cstdint>

namespace id3v2 {

// High byte of the result word: what stopped the read (0 when it ran to its end).
enum class Outcome : std::uint8_t {
  None = 0x00,
  ErrFileOpen = 0x01,
  ErrRead = 0x03,
  ErrInOut = 0x05,
  ErrOffset = 0x08,
  ErrNoTag = 0x10,
  ErrVersion = 0x11,
  ErrRevision = 0x12,
  ErrTagTruncated = 0x20,
  ErrFrameId = 0x21,
  ErrStructure = 0xFE,
};

// Low byte of the result word: warnings gathered by OR. Bits 0x01, 0x02, 0x20 stay clear.
inline constexpr std::uint8_t WarnPadding = 0x04;
// The reader kept less than the tag holds, so that no file can take more memory than a real tag
// needs: frames past the frame limit are not indexed, a frame whose data would pass the data
// limit is indexed without its data, a text frame beyond the text limit is not decoded (the
// limits are in tag.h; a fetch that meets the last one adds the bit to LastResult).
inline constexpr std::uint8_t WarnTagCut = 0x08;
inline constexpr std::uint8_t WarnRevision = 0x10;
inline constexpr std::uint8_t WarnExtFlags = 0x40;
inline constexpr std::uint8_t WarnHeaderFlags = 0x80;

// High byte: outcome code; low byte: warning bits. 0x00FF or less is a usable tag.
class LoadResult {
 public:
  LoadResult() = default;
  explicit LoadResult(std::uint16_t word) : m_word(word) {}
  explicit LoadResult(Outcome o) { setOutcome(o); }

  void setOutcome(Outcome o) {
    m_word = static_cast<std::uint16_t>((m_word & 0x00FF) | (std::uint16_t(o) << 8));
  }
  void addWarning(std::uint8_t bit) { m_word |= bit; }
  bool usable() const { return m_word <= 0x00FF; }
  std::uint16_t word() const { return m_word; }

 private:
  std::uint16_t m_word = 0;
};

// A result word stands for a usable tag when it is 0x00FF or less.
inline constexpr bool IsUsable(std::uint16_t word) { return word <= 0x00FF; }

}  // namespace id3v2
