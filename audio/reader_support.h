#pragma once
// Internal to audio/: what the MP4, ASF and RIFF readers share: numbers in either byte order, tag
// texts in the encodings those containers use, and the budget that bounds how much text one file
// may give.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "audio/audio_file.h"
#include "common/utf8.h"

namespace audio::support {

// Names damage in the file's faults, once: a cut file meets the same fault at every step.
inline void addFault(AudioFile& file, std::string text) {
  if (std::find(file.faults.begin(), file.faults.end(), text) == file.faults.end())
    file.faults.push_back(std::move(text));
}

// The bytes [at, at + n) of source, or an empty span when the file holds fewer, which names
// "<container>file cut short" in the file's faults (container: "MP4: " and the like).
inline std::span<const std::uint8_t> wholeBytes(ByteSource& source, AudioFile& file,
                                                std::uint64_t at, std::size_t n,
                                                std::string_view container) {
  std::span<const std::uint8_t> b = source.bytes(at, n);
  if (b.size() < n) {
    addFault(file, std::string(container) + "file cut short");
    return {};
  }
  return b;
}

inline std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) {
  return std::uint64_t(be32(p)) << 32 | be32(p + 4);
}
inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[1] << 8 | p[0]); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return std::uint64_t(le32(p + 4)) << 32 | le32(p);
}

inline std::string_view chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// UTF-8 as written, each byte that starts no valid sequence replaced by U+FFFD.
inline std::string utf8Text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  common::forEachCodePoint(s, [&](char32_t c) { common::appendUtf8(out, c); });
  return out;
}

// An 8-bit text of unknown encoding (RIFF INFO, AIFF NAME): UTF-8 when it is valid UTF-8, else
// Windows-1252, the code page such texts were written in before UTF-8 (Latin-1 but for 0x80-0x9F).
inline std::string eightBitText(std::string_view s) {
  if (common::forEachCodePoint(s, [](char32_t) {})) return std::string(s);
  static constexpr char16_t kCp1252High[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() * 2);
  for (const char ch : s) {
    const auto b = std::uint8_t(ch);
    common::appendUtf8(out, b >= 0x80 && b < 0xA0 ? char32_t(kCp1252High[b - 0x80]) : char32_t(b));
  }
  return out;
}

// UTF-16 of the given byte order; an odd last byte is dropped.
inline std::string utf16Text(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += char16_t(bigEndian ? be16(&bytes[i]) : le16(&bytes[i]));
  std::string out;
  common::forEachCodePoint(std::u16string_view(units),
                           [&](char32_t c) { common::appendUtf8(out, c); });
  return out;
}

// A text ends at its first NUL: writers terminate their texts with one (or pad with several).
inline std::string_view beforeNul(std::string_view s) { return s.substr(0, s.find('\0')); }
inline std::span<const std::uint8_t> beforeNul16(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i + 1 < bytes.size() && (bytes[i] != 0 || bytes[i + 1] != 0)) i += 2;
  return bytes.first(std::min(i, bytes.size()));
}

// A chunk's or an atom's four-character id as printable text for a fault ("?" for other bytes).
inline std::string idText(std::string_view id) {
  std::string s;
  for (const char c : id) s += c >= 0x20 && c < 0x7F ? c : '?';
  return s;
}

// ASCII case-insensitive equality, for names writers spell in varying case.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The tag text one file may give in all: far above any real tag's texts (covers are never read as
// text), so that a file of a million small items cannot make a row of gigabytes.
inline constexpr std::size_t kMaxTextBytes = 1u << 20;

class TextBudget {
 public:
  // True when n more bytes of text fit; takes them from the budget.
  bool take(std::size_t n) {
    if (n > m_left) return false;
    m_left -= n;
    return true;
  }

 private:
  std::size_t m_left = kMaxTextBytes;
};

}  // namespace audio::support
