#pragma once
// The bytes of a file as the container readers ask for them: a range at a time, most of them from
// memory that was read ahead (the file's start and end), the rest from the file's descriptor.
// Readers ask for no more than they parse; a range reaching past the end of the file is cut
// there.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace audio {

// The file could not be read (an I/O error, not a short file).
class EReadFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteSource {
 public:
  // The most one bytes() call returns; a reader needing more reads it in parts.
  static constexpr std::size_t kMostBytes = 16u << 20;

  virtual ~ByteSource() = default;
  // The file's size in bytes.
  virtual std::uint64_t size() const = 0;
  // The bytes [offset, offset + length) of the file, cut at its end and at kMostBytes; empty
  // past the end. Valid until the next call. Throws EReadFailed when the file cannot be read.
  virtual std::span<const std::uint8_t> bytes(std::uint64_t offset, std::size_t length) = 0;
};

// A file held whole in memory: the tests' and the fuzz targets' source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> file) : m_file(file) {}
  std::uint64_t size() const override { return m_file.size(); }
  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::size_t length) override {
    if (offset >= m_file.size()) return {};
    std::size_t n = std::min<std::uint64_t>({length, m_file.size() - offset, kMostBytes});
    return m_file.subspan(std::size_t(offset), n);
  }

 private:
  std::span<const std::uint8_t> m_file;
};

}  // namespace audio
