#include "id3v2/source_file.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "id3v2/frame_walk.h"
#include "id3v2/memory_stream.h"
#include "id3v2/tag_format.h"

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

int SourceFile::openFile(const std::string& path, struct statx& status) {
  return openFileAt(AT_FDCWD, path, 0, status);
}

int SourceFile::openFileAt(int folder, const std::string& path, std::size_t nameAt,
                           struct statx& status) {
  // O_NONBLOCK: a FIFO opens at once (and then reads as an empty file) instead of waiting for a
  // writer; regular files ignore the flag.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  common::UniqueFd fd(::openat(folder, path.c_str() + nameAt, flags));
  if (!fd.valid() && errno == ENAMETOOLONG) fd = common::UniqueFd(openByParts(path, flags));
  if (!fd.valid()) return -1;
  if (::statx(fd.get(), "", AT_EMPTY_PATH, kStatusMask, &status) != 0 ||
      !(status.stx_mask & STATX_TYPE)) {
    return -1;
  }
  return fd.release();
}

bool SourceFile::open(const std::string& path, struct statx* status) {
  close();
  struct statx sx {};
  common::UniqueFd fd(openFile(path, sx));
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

void SourceFile::adopt(OpenedFile&& file, struct statx* status) {
  close();
  m_fd = std::move(file.fd);
  m_regular = S_ISREG(file.status.stx_mode);
  m_size = m_regular ? file.status.stx_size : 0;
  m_pos = 0;
  // The first read was made: its bytes wait in memory, the descriptor stands after them.
  m_readCalls = 1;
  m_handedStart = std::move(file.start);
  m_closer = std::move(file.closer);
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

namespace {

// Where the descriptor stands (its reads then move it on), for readUpTo.
constexpr std::int64_t kAtPosition = -1;

// Reads from fd into buffer[length, want) until want bytes are there or the file ends; false on
// a failure. buffer[0] is the file's byte `at` (kAtPosition: where the descriptor stands). Until
// one read has had to wait for the device, each asks only for what the page cache holds
// (RWF_NOWAIT), in the same one call as a plain read when the bytes are there; fromDevice tells
// whether one had to wait (or the file system cannot tell).
bool readUpTo(int fd, std::int64_t at, std::uint8_t* buffer, std::size_t want,
              std::size_t& length, bool& fromDevice) {
  while (length < want) {
    iovec piece{buffer + length, want - length};
    const off_t offset = at == kAtPosition ? -1 : static_cast<off_t>(at + std::int64_t(length));
    const ssize_t got = ::preadv2(fd, &piece, 1, offset, fromDevice ? 0 : RWF_NOWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && !fromDevice && (errno == EAGAIN || errno == EOPNOTSUPP || errno == EINVAL)) {
      fromDevice = true;
      continue;
    }
    if (got < 0) return false;
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads n bytes at `at` without moving the descriptor; false when they cannot all be read.
bool readAt(int fd, std::uint64_t at, std::uint8_t* buffer, std::size_t n, bool& fromDevice) {
  std::size_t length = 0;
  return readUpTo(fd, static_cast<std::int64_t>(at), buffer, n, length, fromDevice) &&
         length == n;
}

// Reads ahead the bytes of the tag at the start of a file that a reader with a frame filter needs
// (TagNeeds): the frame headers and the data of the frames it keeps, passing over the data of the
// others (a cover is most of a tag, and the catalogue never looks at it).
class TagWalk : public TagNeeds::Memory {
 public:
  // start holds `capacity` bytes, of which file.length are the file's first bytes; it grows up to
  // `limit` bytes (kept or not, a tag's bytes read ahead stay within kOpenedTagBytes).
  TagWalk(OpenedFile& file, std::size_t capacity, std::size_t limit, const TagHeader& header)
      : m_file(file),
        m_capacity(capacity),
        m_limit(limit),
        m_tagEnd(header.end()),
        m_used(file.length) {}

  // False when the walk had to give up (no room for more pieces, a failed read); the pieces are
  // then of no use.
  bool run(TagNeeds& needs) {
    for (;;) {
      const TagNeeds::Range range = needs.next(*this);
      if (range.empty()) return true;
      if (!have(range.from, range.to)) return false;
    }
  }

  const std::uint8_t* bytesAt(std::uint64_t at, std::size_t n) const override {
    if (at + n <= m_file.length) return m_file.start.get() + at;
    for (std::size_t k = 0; k < m_file.pieceCount; ++k) {
      const ReadPiece& p = m_file.pieces[k];
      if (at >= p.at && at + n <= p.at + p.length) return m_file.start.get() + p.offset + (at - p.at);
    }
    return nullptr;
  }

 private:
  // What one read takes at least when more bytes are needed: the frames after a cover are most
  // often a few text frames and padding.
  static constexpr std::uint64_t kPieceBytes = 4096;

  // Makes file bytes [from, to) present in one run of memory; `from` never lies before the start
  // of the last run (the walk goes forward, and a piece begins at a frame header).
  bool have(std::uint64_t from, std::uint64_t to) {
    ReadPiece* last = m_file.pieceCount > 0 ? &m_file.pieces[m_file.pieceCount - 1] : nullptr;
    const std::uint64_t runEnd = last ? last->at + last->length : m_file.length;
    if (to <= runEnd) return true;
    const std::uint64_t from2 = from <= runEnd ? runEnd : from;
    std::uint64_t want = std::min(std::max(to, from2 + kPieceBytes), m_tagEnd);
    if (want - from2 > m_limit - m_used) want = from2 + (m_limit - m_used);
    if (want < to) return false;
    const auto n = static_cast<std::size_t>(want - from2);
    if (m_used + n > m_capacity) {
      // Most tags need a piece or two beyond their first bytes: the buffer grows as they come,
      // instead of taking the size of the whole tag at once.
      m_capacity = std::min(m_limit, std::max(m_used + n, 2 * m_capacity));
      auto larger = std::make_shared_for_overwrite<std::uint8_t[]>(m_capacity);
      std::memcpy(larger.get(), m_file.start.get(), m_used);
      m_file.start = std::move(larger);
    }
    std::uint8_t* into = m_file.start.get() + m_used;
    if (from <= runEnd && last == nullptr) {
      // The first bytes go on through the descriptor, which stays after them.
      std::size_t length = m_file.length;
      if (!readUpTo(m_file.fd.get(), kAtPosition, m_file.start.get(), m_file.length + n, length,
                    m_file.fromDevice) ||
          length != m_file.length + n) {
        m_file.length = length;
        return false;
      }
      m_file.length = length;
    } else {
      if (from > runEnd && m_file.pieceCount == OpenedFile::kMostPieces) return false;
      if (!readAt(m_file.fd.get(), from2, into, n, m_file.fromDevice)) return false;
      if (from <= runEnd) {
        last->length += static_cast<std::uint32_t>(n);
      } else {
        m_file.pieces[m_file.pieceCount++] = {from2, static_cast<std::uint32_t>(m_used),
                                              static_cast<std::uint32_t>(n)};
      }
    }
    m_used += n;
    return true;
  }

  OpenedFile& m_file;
  std::size_t m_capacity;
  const std::size_t m_limit;
  const std::uint64_t m_tagEnd;
  std::size_t m_used;  // bytes of start in use
};

}  // namespace

std::optional<OpenedFile> OpenAhead(const std::string& path) {
  return OpenAhead(path, AT_FDCWD, 0, nullptr);
}

std::optional<OpenedFile> OpenAhead(const std::string& path, int folder, std::size_t nameAt,
                                    FrameFilter keep) {
  OpenedFile file;
  file.fd = common::UniqueFd(SourceFile::openFileAt(folder, path, nameAt, file.status));
  if (!file.fd.valid() || !S_ISREG(file.status.stx_mode)) return std::nullopt;
  const std::uint64_t size = file.status.stx_size;
  // The reader's own first read: as many bytes as the file holds, up to kFirstRead.
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(SourceFile::kFirstRead, size));
  file.start = std::make_shared_for_overwrite<std::uint8_t[]>(want);
  if (!readUpTo(file.fd.get(), kAtPosition, file.start.get(), want, file.length,
                file.fromDevice)) {
    return std::nullopt;
  }
  // Then the rest of the tag its header declares, up to kOpenedTagBytes in all.
  const std::optional<TagHeader> header =
      file.length == want ? TagHeader::Parse(file.start.get(), file.length) : std::nullopt;
  if (header) {
    const std::uint64_t tagEnd = header->end();
    const std::uint64_t end = std::min({tagEnd, size, std::uint64_t(kOpenedTagBytes)});
    const bool walkable = keep != nullptr && tagEnd <= size && TagNeeds::Walkable(*header);
    TagNeeds needs(*header, keep);
    if (end > want && walkable &&
        TagWalk(file, want, static_cast<std::size_t>(end), *header).run(needs)) {
      file.tagEnd = tagEnd;
    } else if (end > want) {
      file.pieceCount = 0;
      auto whole = std::make_shared_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(end));
      std::memcpy(whole.get(), file.start.get(), file.length);
      file.start = std::move(whole);
      want = static_cast<std::size_t>(end);
      if (!readUpTo(file.fd.get(), kAtPosition, file.start.get(), want, file.length,
                    file.fromDevice)) {
        return std::nullopt;
      }
    }
  }
  // A file without an ID3v2.3 or 2.4 tag: its last bytes, for the reader's look for an older tag.
  const std::uint8_t* h = file.start.get();
  const bool newerTag = header && (header->major == 3 || header->major == 4);
  if (!newerTag) {
    FileTail tail;
    tail.length = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail.bytes.size()));
    if (file.length == size) {
      // The whole file is in hand.
      if (tail.length > 0) std::memcpy(tail.bytes.data(), h + (size - tail.length), tail.length);
      file.tail = tail;
    } else if (readAt(file.fd.get(), size - tail.length, tail.bytes.data(), tail.length,
                        file.fromDevice)) {
      file.tail = tail;
    }
  }
  file.path = path;
  return file;
}

void SourceFile::close() {
  if (m_closer && m_fd.valid()) {
    m_closer->close(std::move(m_fd));
  } else {
    m_fd.close();
  }
  m_closer.reset();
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
