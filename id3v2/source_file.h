#pragma once
// Internal to id3v2/.
// The MP3 file of one load: opened read-only, read sequentially with plain readv(2) calls into the
// caller's buffer (the ring blocks are our buffer, so no stdio buffer sits in between). Only the
// first bytes of a regular file go through a small buffer of our own: one call brings the tag
// header together with the start of the body, and a tag of a few kilobytes (most tags without a
// picture) with it.

#include <sys/stat.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/unique_fd.h"
#include "id3v2/opened_file.h"

namespace id3v2 {

// Any input/output failure of the file layer other than a short read.
class InOutError : public std::runtime_error {
 public:
  explicit InOutError(const std::string& what) : std::runtime_error(what) {}
};

class SourceFile {
 public:
  // What one call reads at the start of a regular file when less is asked for.
  static constexpr std::size_t kFirstRead = kFirstReadBytes;
  // What OpenForReading asks statx for.
  static constexpr unsigned kStatusMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID |
                                          STATX_SIZE | STATX_MTIME | STATX_BTIME;

  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens as OpenForReading does; false when the file cannot be opened. The opened file's status
  // (kStatusMask, asked through the descriptor) goes to *status when given.
  bool open(const std::string& path, struct statx* status = nullptr);
  // Takes over a file handed over (OpenedFile): as open() above, its first bytes already read
  // (and served from memory before the descriptor is read again). Closing gives its descriptor
  // to *giveBack instead, where one is given.
  void adopt(OpenedFile&& file, struct statx* status = nullptr,
             common::UniqueFd* giveBack = nullptr);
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
  // Read calls made on the open file so far.
  unsigned readCalls() const { return m_readCalls; }

  // The file's bytes from the position on that an earlier read brought into memory already: how
  // many, and what keeps them alive beyond this object (null for those of the file's own first
  // read, which live as long as this object and its next read or seek).
  std::size_t inMemory() const { return m_aheadEnd - m_aheadPos; }
  std::shared_ptr<const std::uint8_t[]> memoryKeeper() const {
    return m_ahead == m_handedStart.get() ? m_handedStart : nullptr;
  }
  // Whether file bytes [from, to) are the body of a tag whose frames were walked when the file was
  // read ahead (OpenedFile::tagEnd): the bytes a reader with that walk's filter needs are then in
  // memory, bytesAt() finds them, and copyAt() reads any others.
  bool walkedBody(std::uint64_t from, std::uint64_t to) const {
    return m_walkedTagEnd != 0 && from == 10 && to == m_walkedTagEnd;
  }
  // File bytes [at, at + n) where they are in memory in one run (the first bytes or a piece read
  // ahead); null otherwise.
  const std::uint8_t* bytesAt(std::uint64_t at, std::size_t n) const;
  // Copies file bytes [at, at + n) to dst: from memory where they are there, the others read
  // without moving the position. Throws ShortRead or InOutError as read() does.
  void copyAt(std::uint64_t at, std::uint8_t* dst, std::size_t n);
  // Moves the position on by n bytes without reading them.
  void passOver(std::uint64_t n);

 private:
  // One readv of the pieces; the bytes read, 0 at the end of the file or for a special file with
  // nothing to give.
  std::size_t readSome(iovec* pieces, int count);

  common::UniqueFd m_fd;
  bool m_regular = false;
  std::uint64_t m_size = 0;
  std::uint64_t m_pos = 0;  // where the next byte handed out comes from
  unsigned m_readCalls = 0;
  // Bytes read beyond the last request: m_ahead[m_aheadPos, m_aheadEnd) are the file's bytes from
  // m_pos on. m_ahead is m_first, or the start of a file handed over (m_handedStart).
  std::size_t m_aheadPos = 0;
  std::size_t m_aheadEnd = 0;
  std::uint64_t m_aheadBase = 0;  // the file offset of m_ahead[0]
  // The descriptor does not stand at m_pos (passOver): the next read sets it first.
  bool m_seekPending = false;
  std::uint8_t m_first[kFirstRead];
  // A file handed over with a walked tag: its end and the pieces read beyond the first bytes.
  std::uint64_t m_walkedTagEnd = 0;
  std::array<ReadPiece, OpenedFile::kMostPieces> m_pieces{};
  std::size_t m_pieceCount = 0;
  std::shared_ptr<std::uint8_t[]> m_handedStart;
  common::UniqueFd* m_giveBack = nullptr;  // takes the descriptor of a file handed over
  std::uint8_t* m_ahead = m_first;
};

}  // namespace id3v2
