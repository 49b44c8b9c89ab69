#pragma once
// A growable in-memory byte buffer with a size and a position: the reader's scratch buffer and
// every frame's data. A stream may also refer to bytes that another buffer holds (share()): a
// frame's data then stays where the file's bytes were read to instead of being copied, and the
// first change to the stream copies the bytes into memory of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace id3v2 {

// A read that delivered fewer bytes than requested, from the file or from one of our buffers.
class ShortRead : public std::runtime_error {
 public:
  ShortRead() : std::runtime_error("short read") {}
};

class MemoryStream {
 public:
  MemoryStream() = default;
  MemoryStream(MemoryStream&& other) noexcept { swap(other); }
  MemoryStream& operator=(MemoryStream&& other) noexcept {
    MemoryStream(std::move(other)).swap(*this);
    return *this;
  }
  MemoryStream(const MemoryStream& other) {
    write(other.data(), other.size());
    m_pos = other.m_pos;
  }
  MemoryStream& operator=(const MemoryStream& other) {
    if (this != &other) MemoryStream(other).swap(*this);
    return *this;
  }

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::size_t position() const { return m_pos; }
  void seek(std::size_t pos) { m_pos = pos; }

  const std::uint8_t* data() const { return bytesAt(); }
  // For writing in place: a stream that refers to shared bytes copies them first.
  std::uint8_t* data() {
    if (m_shared) reallocate(m_size);
    return m_bytes.get();
  }
  std::uint8_t operator[](std::size_t i) const { return bytesAt()[i]; }

  // Refers to the n bytes at `bytes` (kept alive, with the buffer they lie in, by the pointer) in
  // place of the stream's contents; the position stands at their end.
  void share(std::shared_ptr<const std::uint8_t> bytes, std::size_t n) {
    m_bytes.reset();
    m_capacity = 0;
    m_shared = std::move(bytes);
    m_size = m_pos = n;
  }
  // Whether the stream refers to shared bytes (for tests).
  bool shared() const { return m_shared != nullptr; }

  // Writes at the position and moves it past the bytes; the stream grows as needed.
  void write(const void* src, std::size_t n) {
    if (n == 0) return;
    std::memcpy(extendAt(n), src, n);
  }

  // Reads n bytes from the position; throws ShortRead (and moves nothing) when fewer remain.
  void read(void* dst, std::size_t n) {
    if (n > remaining()) throw ShortRead();
    if (n == 0) return;
    std::memcpy(dst, bytesAt() + m_pos, n);
    m_pos += n;
  }

  std::size_t remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }

  // Sets the size; new bytes are zero. The position is kept within the new size.
  void setSize(std::size_t n) {
    if (n > m_size) {
      grow(n);
      std::memset(m_bytes.get() + m_size, 0, n - m_size);
    }
    m_size = n;
    if (m_pos > n) m_pos = n;
  }

  // Empties the stream and gives its memory back.
  void clear() { MemoryStream().swap(*this); }

  // Empties the stream but keeps its memory for the next use.
  void reset() {
    m_size = m_pos = 0;
    m_shared.reset();
  }

  // Makes room for n bytes at the position (growing the stream as needed), moves the position past
  // them and returns where they start. The caller fills them: they are not cleared first, so that
  // a large frame read from the file is not written twice.
  std::uint8_t* extendAt(std::size_t n) {
    const std::size_t at = m_pos;
    if (at + n > m_size) {
      grow(at + n);
      // A position beyond the end leaves a gap: zero, as setSize would make it.
      if (at > m_size) std::memset(m_bytes.get() + m_size, 0, at - m_size);
      m_size = at + n;
    } else if (m_shared) {
      reallocate(m_size);
    }
    m_pos = at + n;
    return m_bytes.get() + at;
  }

  // Appends n bytes at the end, where the position must stand; the caller reserves room beforehand
  // for one allocation per fill.
  void append(const std::uint8_t* src, std::size_t n) {
    grow(m_size + n);
    if (n > 0) std::memcpy(m_bytes.get() + m_size, src, n);
    m_size += n;
    m_pos = m_size;
  }
  // Room for n bytes in all, exactly.
  void reserve(std::size_t n) {
    if (m_shared || n > m_capacity) reallocate(std::max(n, m_size));
  }
  std::size_t capacity() const { return m_capacity; }

  // Takes over a finished buffer (inflated frame data), position at its end.
  void assign(const std::vector<std::uint8_t>& bytes) {
    reset();
    write(bytes.data(), bytes.size());
  }

  // A copy of the bytes (for tools and tests).
  std::vector<std::uint8_t> bytes() const { return {data(), data() + m_size}; }

 private:
  void swap(MemoryStream& other) noexcept {
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_pos, other.m_pos);
    std::swap(m_shared, other.m_shared);
  }
  const std::uint8_t* bytesAt() const { return m_shared ? m_shared.get() : m_bytes.get(); }
  // Room for at least n bytes: doubling, as a vector grows. Shared bytes are copied.
  void grow(std::size_t n) {
    if (m_shared || n > m_capacity) reallocate(std::max(n, 2 * m_capacity));
  }
  // Memory of the stream's own for n bytes (at least its size), its bytes copied into it.
  void reallocate(std::size_t n) {
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (m_size > 0) std::memcpy(bytes.get(), bytesAt(), m_size);
    m_bytes = std::move(bytes);
    m_capacity = n;
    m_shared.reset();
  }

  // Owned bytes, or (m_bytes empty, m_capacity 0) the shared bytes the stream refers to.
  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::shared_ptr<const std::uint8_t> m_shared;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
  std::size_t m_pos = 0;
};

}  // namespace id3v2
