#pragma once
// Internal to id3v2/.
// The MP3 file of one load: opened read-only, read sequentially with plain readv(2) calls into the
// caller's buffer (the ring blocks are our buffer, so no stdio buffer sits in between).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/unique_fd.h"

struct stat;

namespace id3v2 {

// Any input/output failure of the file layer other than a short read.
class InOutError : public std::runtime_error {
 public:
  explicit InOutError(const std::string& what) : std::runtime_error(what) {}
};

class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens for reading only; false when the file cannot be opened. Never blocks on a FIFO. The
  // opened file's status goes to *status when given (one fstat serves both).
  bool open(const std::string& path, struct stat* status = nullptr);
  int descriptor() const { return m_fd.get(); }
  void close();

  std::uint64_t size() const { return m_size; }
  std::uint64_t position() const { return m_pos; }
  // Throws InOutError when the position cannot be set.
  void seek(std::uint64_t pos);
  // Reads exactly n bytes; throws ShortRead when the file delivers fewer, InOutError on a failure.
  void read(void* dst, std::size_t n);
  // The same for two pieces in one call (readv): n1 bytes into dst1, then n2 bytes into dst2.
  void read(void* dst1, std::size_t n1, void* dst2, std::size_t n2);

 private:
  common::UniqueFd m_fd;
  std::uint64_t m_size = 0;
  std::uint64_t m_pos = 0;
};

}  // namespace id3v2
