#pragma once
// Internal to sheet/. Little-endian reads and writes at a byte pointer: the byte order of the
// compound file's structures and of BIFF8 records.

#include <cstdint>

namespace sheet {

inline std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t get64(const std::uint8_t* p) {
  return std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32);
}
inline void set16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void set64(std::uint8_t* p, std::uint64_t v) {
  set32(p, static_cast<std::uint32_t>(v));
  set32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace sheet
