#include "id3v2/source_file.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "id3v2/memory_stream.h"

namespace id3v2 {
namespace {

// A path longer than the system takes in one call (a file in folders deeper than PATH_MAX, as
// the folder walk finds them) is opened one folder at a time, each relative to the one before.
int openByParts(const std::string& path, int flags) {
  std::size_t start = path.starts_with('/') ? 1 : 0;
  common::UniqueFd dir(::open(start == 1 ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t slash; dir.valid() && (slash = path.find('/', start)) != std::string::npos;
       start = slash + 1) {
    if (slash == start) continue;
    const std::string name = path.substr(start, slash - start);
    dir = common::UniqueFd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return dir.valid() ? ::openat(dir.get(), path.c_str() + start, flags) : -1;
}

}  // namespace

int OpenForReading(int folder, const std::string& path, std::size_t nameAt,
                   struct statx& status) {
  // O_NONBLOCK: a FIFO opens at once (and then reads as an empty file) instead of waiting for a
  // writer; regular files ignore the flag.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  common::UniqueFd fd(::openat(folder, path.c_str() + nameAt, flags));
  if (!fd.valid() && errno == ENAMETOOLONG) fd = common::UniqueFd(openByParts(path, flags));
  if (!fd.valid()) return -1;
  if (::statx(fd.get(), "", AT_EMPTY_PATH, SourceFile::kStatusMask, &status) != 0 ||
      !(status.stx_mask & STATX_TYPE)) {
    return -1;
  }
  return fd.release();
}

bool SourceFile::open(const std::string& path, struct statx* status) {
  close();
  struct statx sx {};
  common::UniqueFd fd(OpenForReading(AT_FDCWD, path, 0, sx));
  if (!fd.valid()) return false;
  m_fd = std::move(fd);
  m_regular = S_ISREG(sx.stx_mode);
  m_size = m_regular ? sx.stx_size : 0;
  m_pos = 0;
  m_readCalls = 0;
  m_aheadPos = m_aheadEnd = 0;
  m_aheadBase = 0;
  m_seekPending = false;
  m_walkedTagEnd = 0;
  m_pieceCount = 0;
  if (status != nullptr) *status = sx;
  return true;
}

void SourceFile::adopt(OpenedFile&& file, struct statx* status, common::UniqueFd* giveBack) {
  close();
  m_fd = std::move(file.fd);
  m_regular = S_ISREG(file.status.stx_mode);
  m_size = m_regular ? file.status.stx_size : 0;
  m_pos = 0;
  // The first read was made: its bytes wait in memory, the descriptor stands after them.
  m_readCalls = 1;
  m_handedStart = std::move(file.start);
  m_giveBack = giveBack;
  m_ahead = m_handedStart.get();
  m_aheadPos = 0;
  m_aheadEnd = m_ahead != nullptr ? file.length : 0;
  m_aheadBase = 0;
  m_seekPending = false;
  m_walkedTagEnd = m_ahead != nullptr ? file.tagEnd : 0;
  m_pieceCount = m_walkedTagEnd != 0 ? file.pieceCount : 0;
  m_pieces = file.pieces;
  if (status != nullptr) *status = file.status;
}

void SourceFile::close() {
  if (m_giveBack != nullptr && m_fd.valid()) {
    *m_giveBack = std::move(m_fd);
  } else {
    m_fd.close();
  }
  m_giveBack = nullptr;
  m_aheadPos = m_aheadEnd = 0;
  m_handedStart.reset();
  m_ahead = m_first;
  m_walkedTagEnd = 0;
  m_pieceCount = 0;
}

void SourceFile::seek(std::uint64_t pos) {
  if (pos == m_pos) return;
  if (::lseek(m_fd.get(), static_cast<off_t>(pos), SEEK_SET) == static_cast<off_t>(-1)) {
    throw InOutError(std::strerror(errno));
  }
  m_pos = pos;
  m_aheadPos = m_aheadEnd = 0;
  m_seekPending = false;
}

void SourceFile::passOver(std::uint64_t n) {
  if (n <= inMemory()) {
    m_aheadPos += static_cast<std::size_t>(n);
  } else {
    m_aheadPos = m_aheadEnd;
    m_seekPending = true;
  }
  m_pos += n;
}

const std::uint8_t* SourceFile::bytesAt(std::uint64_t at, std::size_t n) const {
  if (at >= m_aheadBase && at - m_aheadBase <= m_aheadEnd && n <= m_aheadEnd - (at - m_aheadBase)) {
    return m_ahead + (at - m_aheadBase);
  }
  for (std::size_t k = 0; k < m_pieceCount; ++k) {
    const ReadPiece& p = m_pieces[k];
    if (at >= p.at && at - p.at <= p.length && n <= p.length - (at - p.at)) {
      return m_handedStart.get() + p.offset + (at - p.at);
    }
  }
  return nullptr;
}

void SourceFile::copyAt(std::uint64_t at, std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    // The run of memory holding `at`, or the distance to the next one.
    const std::uint8_t* run = nullptr;
    std::uint64_t runLength = 0;
    std::uint64_t gap = UINT64_MAX;
    auto look = [&](std::uint64_t begin, std::uint64_t length, const std::uint8_t* bytes) {
      if (at >= begin && at < begin + length) {
        run = bytes + (at - begin);
        runLength = begin + length - at;
      } else if (begin > at) {
        gap = std::min(gap, begin - at);
      }
    };
    look(m_aheadBase, m_aheadEnd, m_ahead);
    for (std::size_t k = 0; k < m_pieceCount; ++k) {
      look(m_pieces[k].at, m_pieces[k].length, m_handedStart.get() + m_pieces[k].offset);
    }
    std::size_t took;
    if (run != nullptr) {
      took = static_cast<std::size_t>(std::min<std::uint64_t>(n, runLength));
      std::memcpy(dst, run, took);
    } else {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, gap));
      ++m_readCalls;
      const ssize_t got = ::pread(m_fd.get(), dst, want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw InOutError(std::strerror(errno));
      if (got == 0) throw ShortRead();
      took = static_cast<std::size_t>(got);
    }
    at += took;
    dst += took;
    n -= took;
  }
}

void SourceFile::read(void* dst, std::size_t n) { read(dst, n, nullptr, 0); }

std::size_t SourceFile::readSome(iovec* pieces, int count) {
  if (m_seekPending) {
    if (::lseek(m_fd.get(), static_cast<off_t>(m_pos), SEEK_SET) == static_cast<off_t>(-1)) {
      throw InOutError(std::strerror(errno));
    }
    m_seekPending = false;
  }
  for (;;) {
    ++m_readCalls;
    const ssize_t r = ::readv(m_fd.get(), pieces, count);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;  // a non-blocking special file with nothing to give
    throw InOutError(std::strerror(errno));
  }
}

void SourceFile::read(void* dst1, std::size_t n1, void* dst2, std::size_t n2) {
  iovec pieces[2] = {{dst1, n1}, {dst2, n2}};
  int first = 0;
  // Moves the pieces on by `got` bytes delivered into them.
  auto advance = [&](std::size_t got) {
    m_pos += got;
    while (first < 2 && got >= pieces[first].iov_len) {
      got -= pieces[first].iov_len;
      pieces[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + got;
      pieces[first].iov_len -= got;
    }
    while (first < 2 && pieces[first].iov_len == 0) ++first;
  };
  advance(0);

  // A small request at the start of the buffer's life fills the buffer with what the file holds
  // from here, up to kFirstRead bytes; the request is then served from it.
  if (first < 2 && m_aheadPos == m_aheadEnd && m_regular && m_readCalls == 0 &&
      n1 + n2 < kFirstRead && m_pos < m_size) {
    iovec whole{m_ahead,
                static_cast<std::size_t>(std::min<std::uint64_t>(kFirstRead, m_size - m_pos))};
    m_aheadPos = 0;
    m_aheadBase = m_pos;
    m_aheadEnd = readSome(&whole, 1);
  }
  while (first < 2 && m_aheadPos < m_aheadEnd) {
    const std::size_t take = std::min(pieces[first].iov_len, m_aheadEnd - m_aheadPos);
    std::memcpy(pieces[first].iov_base, m_ahead + m_aheadPos, take);
    m_aheadPos += take;
    advance(take);
  }

  while (first < 2) {
    const std::size_t got = readSome(pieces + first, 2 - first);
    if (got == 0) break;
    advance(got);
  }
  if (first < 2) throw ShortRead();
}

}  // namespace id3v2
