#include "id3v2/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "id3v2/memory_stream.h"

namespace id3v2 {

bool SourceFile::open(const std::string& path, struct stat* status) {
  close();
  // O_NONBLOCK: a FIFO opens at once (and then reads as an empty file) instead of waiting for a
  // writer; regular files ignore the flag.
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  m_fd = std::move(fd);
  m_size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  m_pos = 0;
  if (status != nullptr) *status = st;
  return true;
}

void SourceFile::close() { m_fd.close(); }

void SourceFile::seek(std::uint64_t pos) {
  if (pos == m_pos) return;
  if (::lseek(m_fd.get(), static_cast<off_t>(pos), SEEK_SET) == static_cast<off_t>(-1)) {
    throw InOutError(std::strerror(errno));
  }
  m_pos = pos;
}

void SourceFile::read(void* dst, std::size_t n) { read(dst, n, nullptr, 0); }

void SourceFile::read(void* dst1, std::size_t n1, void* dst2, std::size_t n2) {
  iovec pieces[2] = {{dst1, n1}, {dst2, n2}};
  int first = 0;
  while (first < 2 && pieces[first].iov_len == 0) ++first;
  while (first < 2) {
    ssize_t r = ::readv(m_fd.get(), pieces + first, 2 - first);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // a non-blocking special file with nothing to give
      throw InOutError(std::strerror(errno));
    }
    if (r == 0) break;
    m_pos += static_cast<std::uint64_t>(r);
    auto got = static_cast<std::size_t>(r);
    while (first < 2 && got >= pieces[first].iov_len) {
      got -= pieces[first].iov_len;
      pieces[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + got;
      pieces[first].iov_len -= got;
      while (first < 2 && pieces[first].iov_len == 0) ++first;
    }
  }
  if (first < 2) throw ShortRead();
}

}  // namespace id3v2
