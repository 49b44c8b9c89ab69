#pragma once
// Internal to id3v2/.
// Text frame decoding into one byte per character (ISO-8859-1 code points). The entry point is
// Tid3v2tag::DecodeFrameText; this header names the encoding bytes it accepts.

#include <cstdint>

namespace id3v2 {

inline constexpr std::uint8_t kEncodingLatin1 = 0;
inline constexpr std::uint8_t kEncodingUtf16Bom = 1;
inline constexpr std::uint8_t kEncodingUtf16BE = 2;
inline constexpr std::uint8_t kEncodingUtf8 = 3;
// Not an ID3v2 encoding: UTF-16 little-endian without a byte-order mark, accepted as well.
inline constexpr std::uint8_t kEncodingUtf16LE = 9;

}  // namespace id3v2
