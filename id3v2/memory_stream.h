#pragma once
// A growable in-memory byte buffer with a size and a position: the reader's scratch buffer, its
// ring blocks and every frame's data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace id3v2 {

// A read that delivered fewer bytes than requested, from the file or from one of our buffers.
class ShortRead : public std::runtime_error {
 public:
  ShortRead() : std::runtime_error("short read") {}
};

class MemoryStream {
 public:
  std::size_t size() const { return m_bytes.size(); }
  bool empty() const { return m_bytes.empty(); }
  std::size_t position() const { return m_pos; }
  void seek(std::size_t pos) { m_pos = pos; }

  const std::uint8_t* data() const { return m_bytes.data(); }
  std::uint8_t* data() { return m_bytes.data(); }
  std::uint8_t operator[](std::size_t i) const { return m_bytes[i]; }

  // Writes at the position and moves it past the bytes; the stream grows as needed.
  void write(const void* src, std::size_t n) {
    if (n == 0) return;
    if (m_pos + n > m_bytes.size()) m_bytes.resize(m_pos + n);
    std::memcpy(m_bytes.data() + m_pos, src, n);
    m_pos += n;
  }

  // Reads n bytes from the position; throws ShortRead (and moves nothing) when fewer remain.
  void read(void* dst, std::size_t n) {
    if (n > remaining()) throw ShortRead();
    if (n == 0) return;
    std::memcpy(dst, m_bytes.data() + m_pos, n);
    m_pos += n;
  }

  std::size_t remaining() const { return m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0; }

  // Sets the size; new bytes are zero. The position is kept within the new size.
  void setSize(std::size_t n) {
    m_bytes.resize(n);
    if (m_pos > n) m_pos = n;
  }

  // Empties the stream and gives its memory back.
  void clear() {
    std::vector<std::uint8_t>().swap(m_bytes);
    m_pos = 0;
  }

  // Empties the stream but keeps its memory for the next use.
  void reset() {
    m_bytes.clear();
    m_pos = 0;
  }

  // Makes room for n bytes at the position (growing the stream as needed), moves the position past
  // them and returns where they start. The caller fills them.
  std::uint8_t* extendAt(std::size_t n) {
    const std::size_t at = m_pos;
    if (at + n > m_bytes.size()) m_bytes.resize(at + n);
    m_pos = at + n;
    return m_bytes.data() + at;
  }

  // Appends n bytes at the end, where the position must stand, without zero-filling first; the
  // caller reserves room beforehand for one allocation per fill.
  void append(const std::uint8_t* src, std::size_t n) {
    m_bytes.insert(m_bytes.end(), src, src + n);
    m_pos = m_bytes.size();
  }
  void reserve(std::size_t n) { m_bytes.reserve(n); }
  std::size_t capacity() const { return m_bytes.capacity(); }

  // Takes over a finished buffer (inflated frame data), position at its end.
  void assign(std::vector<std::uint8_t>&& bytes) {
    m_bytes = std::move(bytes);
    m_pos = m_bytes.size();
  }

  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_pos = 0;
};

}  // namespace id3v2
