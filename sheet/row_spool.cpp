#include "sheet/row_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/temporary_file.h"
#include "sheet/spreadsheet.h"

namespace sheet {

namespace {

// Rows are kept in this process's own byte order: the file lives as long as the workbook.
//   row:  u32 row number, u32 cell count, then the cells
//   cell: u16 column, u16 cell format, u8 kind, then for Text a u32 length and the UTF-8 bytes,
//         for every other kind but Blank an f64
constexpr std::size_t kBufferSize = 64 * 1024;

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(&out[at], &value, sizeof value);
}

template <typename T>
T get(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

[[noreturn]] void fail(const char* what) {
  throw ESheetError(std::string("The workbook's rows could not be kept in a temporary file (") +
                    what + "): " + std::strerror(errno));
}

}  // namespace

common::UniqueFd makeTemporaryFile(const std::filesystem::path& folder) {
  common::UniqueFd fd = common::AnonymousFile(folder);
  if (!fd.valid()) fail("create");
  return fd;
}

RowSpool::RowSpool(const std::filesystem::path& folder) : m_fd(makeTemporaryFile(folder)) {
  m_buffer.reserve(kBufferSize);
}

// The buffer goes to the file before a row is added, so that a row is either appended whole or,
// when the file cannot take the buffer, not at all.
void RowSpool::append(const StreamedRow& row) {
  if (m_buffer.size() >= kBufferSize) writeBuffer();
  put<std::uint32_t>(m_buffer, row.row);
  put<std::uint32_t>(m_buffer, static_cast<std::uint32_t>(row.cells.size()));
  for (const StreamedCell& c : row.cells) {
    put<std::uint16_t>(m_buffer, c.col);
    put<std::uint16_t>(m_buffer, c.xf);
    put<std::uint8_t>(m_buffer, static_cast<std::uint8_t>(c.kind));
    if (c.kind == StreamedKind::Text) {
      put<std::uint32_t>(m_buffer, static_cast<std::uint32_t>(c.text.size()));
      m_buffer.insert(m_buffer.end(), c.text.begin(), c.text.end());
    } else if (c.kind != StreamedKind::Blank) {
      put<double>(m_buffer, c.number);
    }
  }
  ++m_rows;
}

// What reached the file leaves the buffer, also when the rest cannot follow.
void RowSpool::writeBuffer() {
  std::size_t written = 0;
  while (written < m_buffer.size()) {
    const ssize_t n = ::write(m_fd.get(), m_buffer.data() + written, m_buffer.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(written));
      errno = error;
      fail("write");
    }
    written += std::size_t(n);
    m_fileSize += std::uint64_t(n);
  }
  m_buffer.clear();
}

// Makes n bytes available at m_chunk[m_at]: from the file first, then from the spool's buffer
// of bytes not yet written.
const std::uint8_t* RowSpool::Reader::take(std::size_t n) {
  if (m_chunk.size() - m_at < n) {
    m_chunk.erase(m_chunk.begin(), m_chunk.begin() + static_cast<std::ptrdiff_t>(m_at));
    m_at = 0;
    while (m_chunk.size() < n) {
      if (m_fileOffset < m_spool.m_fileSize) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(kBufferSize, n), m_spool.m_fileSize - m_fileOffset));
        const std::size_t had = m_chunk.size();
        m_chunk.resize(had + want);
        const ssize_t got =
            ::pread(m_spool.m_fd.get(), &m_chunk[had], want, static_cast<off_t>(m_fileOffset));
        if (got <= 0) {
          m_chunk.resize(had);
          if (got < 0 && errno == EINTR) continue;
          if (got == 0) errno = EIO;
          fail("read");
        }
        m_chunk.resize(had + std::size_t(got));
        m_fileOffset += std::uint64_t(got);
      } else if (m_pendingTaken < m_spool.m_buffer.size()) {
        m_chunk.insert(m_chunk.end(),
                       m_spool.m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pendingTaken),
                       m_spool.m_buffer.end());
        m_pendingTaken = m_spool.m_buffer.size();
      } else {
        errno = EIO;
        fail("read");
      }
    }
  }
  const std::uint8_t* p = &m_chunk[m_at];
  m_at += n;
  return p;
}

bool RowSpool::Reader::next(StreamedRow& row) {
  if (m_rowsRead == m_spool.m_rows) return false;
  ++m_rowsRead;
  const std::uint8_t* head = take(8);
  row.row = get<std::uint32_t>(head);
  const auto count = get<std::uint32_t>(head + 4);
  row.cells.resize(count);
  for (StreamedCell& c : row.cells) {
    const std::uint8_t* p = take(5);
    c.col = get<std::uint16_t>(p);
    c.xf = get<std::uint16_t>(p + 2);
    c.kind = static_cast<StreamedKind>(p[4]);
    if (c.kind == StreamedKind::Text) {
      const auto length = get<std::uint32_t>(take(4));
      const std::uint8_t* text = take(length);
      c.text.assign(reinterpret_cast<const char*>(text), length);
    } else if (c.kind != StreamedKind::Blank) {
      c.number = get<double>(take(8));
    }
  }
  return true;
}

}  // namespace sheet
