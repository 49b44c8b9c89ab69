#pragma once
// The bytes of a file as the container readers ask for them: a range at a time, most of them from
// memory that was read ahead (the file's start and end), the rest from the file's descriptor.
// Readers ask for no more than they parse; a range reaching past the end of the file is cut
// there.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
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

// A file open on a descriptor, with its first bytes (and, when read, its last) already in memory:
// what the run's read-ahead hands over. A range inside the bytes in memory is a view into them;
// any other is read with pread into one buffer, reused from call to call (so no larger than
// kMostBytes). The descriptor and the spans stay the caller's and must outlive the source.
class FileSource final : public ByteSource {
 public:
  // head: the file's bytes from offset 0; tail: its last tail.size() bytes (none when empty).
  // size: the file's size when it was opened; a file that shrinks afterwards gives short ranges.
  FileSource(int fd, std::uint64_t size, std::span<const std::uint8_t> head = {},
             std::span<const std::uint8_t> tail = {})
      : m_fd(fd),
        m_size(size),
        m_head(head.first(std::min<std::uint64_t>(head.size(), size))),
        m_tail(tail.last(std::min<std::uint64_t>(tail.size(), size))) {}

  std::uint64_t size() const override { return m_size; }

  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::size_t length) override {
    if (offset >= m_size) return {};
    const std::size_t n = std::min<std::uint64_t>({length, m_size - offset, kMostBytes});
    if (offset + n <= m_head.size()) return m_head.subspan(std::size_t(offset), n);
    const std::uint64_t tailAt = m_size - m_tail.size();
    if (!m_tail.empty() && offset >= tailAt) return m_tail.subspan(std::size_t(offset - tailAt), n);
    m_buffer.resize(n);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(m_fd, m_buffer.data() + done, n - done, off_t(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw EReadFailed(std::string("read failed: ") + std::strerror(errno));
      if (got == 0) break;  // the file was cut since it was opened
      done += std::size_t(got);
    }
    return {m_buffer.data(), done};
  }

 private:
  int m_fd;
  std::uint64_t m_size;
  std::span<const std::uint8_t> m_head;
  std::span<const std::uint8_t> m_tail;
  std::vector<std::uint8_t> m_buffer;
};

}  // namespace audio
