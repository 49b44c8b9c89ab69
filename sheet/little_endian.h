#pragma once
// Internal to sheet/. Little-endian reads and writes at a byte pointer, and appending to a byte
// vector: the byte order of the compound file's structures and of BIFF8 records.

#include <cstdint>
#include <span>
#include <vector>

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

// Appends values to a byte vector with the writes above.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
  void u8(std::uint8_t v) { m_out.push_back(v); }
  void u16(std::uint16_t v) { set16(grow(2), v); }
  void u32(std::uint32_t v) { set32(grow(4), v); }
  void bytes(std::span<const std::uint8_t> b) { m_out.insert(m_out.end(), b.begin(), b.end()); }

 private:
  std::uint8_t* grow(std::size_t n) {
    m_out.resize(m_out.size() + n);
    return m_out.data() + m_out.size() - n;
  }
  std::vector<std::uint8_t>& m_out;
};

}  // namespace sheet
