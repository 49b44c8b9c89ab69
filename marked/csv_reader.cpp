// The marked rows of a CSV file (RFC 4180, as spreadsheet programs write it): records of fields
// separated by commas (or by semicolons or tabs, as some locales save them: the separator that
// row 1 holds most of, outside quotes), a quoted field may hold separators, line breaks and
// doubled quotes, lines end in CR LF, LF or CR, and a UTF-8 byte-order mark at the start is
// skipped. Read in pieces: memory holds row 1's headings and, of each later row, column A and
// the path column, each cut at kMaxCellBytes.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "marked/mark_collector.h"

namespace marked {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The file from a byte offset on, piece by piece, with the abort key asked before each piece.
class FilePieces {
 public:
  FilePieces(int fd, MarkCollector& out) : m_fd(fd), m_out(out), m_buffer(kChunk) {}
  // The next piece; empty at the end of the file.
  std::string_view next() {
    m_out.checkAbort();
    for (;;) {
      const ssize_t got = ::pread(m_fd, m_buffer.data(), m_buffer.size(), m_offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        throw ECatalogueError("The catalogue " + m_out.shown() +
                              " cannot be read: " + std::strerror(errno));
      m_offset += got;
      return std::string_view(m_buffer.data(), static_cast<std::size_t>(got));
    }
  }
  void rewind(off_t offset) { m_offset = offset; }

 private:
  int m_fd;
  MarkCollector& m_out;
  std::vector<char> m_buffer;
  off_t m_offset = 0;
};

// Where the records begin: after a UTF-8 byte-order mark, if the file starts with one.
off_t startOf(FilePieces& file) {
  const std::string_view head = file.next();
  return head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// The separator row 1 uses: the one of ',', ';' and '\t' met most often outside quotes.
char separatorOf(FilePieces& file) {
  std::array<std::size_t, 3> counts{};
  const char kSeparators[3] = {',', ';', '\t'};
  bool quoted = false, rowEnded = false;
  for (std::string_view piece = file.next(); !piece.empty() && !rowEnded; piece = file.next()) {
    for (char c : piece) {
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      rowEnded = c == '\n' || c == '\r';
      if (rowEnded) break;
      for (int i = 0; i < 3; ++i) counts[i] += c == kSeparators[i];
    }
  }
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (counts[i] > counts[best]) best = i;
  return kSeparators[best];
}

class CsvRecords {
 public:
  CsvRecords(char separator, MarkCollector& out) : m_separator(separator), m_out(out) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) take(c);
  }
  void finish() {
    if (m_quoted || m_column > 1 || !m_field.empty() || m_fieldStarted) endRecord();
  }

 private:
  void take(char c) {
    if (m_quoted) {
      if (c == '"') {
        m_quoted = false;
        m_quoteClosed = true;
      } else {
        append(c);
      }
      return;
    }
    if (m_afterCr) {
      m_afterCr = false;
      if (c == '\n') return;
    }
    if (c == '"') {
      // An opening quote, or after a closing one a doubled quote that stands for itself.
      if (m_quoteClosed) append('"');
      m_quoted = true;
      m_quoteClosed = false;
      m_fieldStarted = true;
      return;
    }
    m_quoteClosed = false;
    if (c == m_separator) {
      endField();
    } else if (c == '\n' || c == '\r') {
      m_afterCr = c == '\r';
      endRecord();
    } else {
      m_fieldStarted = true;
      append(c);
    }
  }
  // Only the fields the collector needs are kept.
  void append(char c) {
    if (!wanted() || m_field.size() >= kMaxCellBytes) return;
    m_field += c;
  }
  bool wanted() const { return m_row == 1 || m_column == 1 || m_column == m_out.pathColumn(); }
  void endField() {
    if (m_row == 1) {
      m_out.heading(m_column, m_field);
    } else if (m_column == 1) {
      m_a = m_field;
    }
    if (m_row > 1 && m_column == m_out.pathColumn()) m_path = m_field;
    m_field.clear();
    m_fieldStarted = false;
    ++m_column;
  }
  void endRecord() {
    endField();
    if (m_row > 1) m_out.row(m_row, m_a, m_path);
    ++m_row;
    m_column = 1;
    m_a.clear();
    m_path.clear();
  }

  char m_separator;
  MarkCollector& m_out;
  std::uint32_t m_row = 1;
  std::uint32_t m_column = 1;
  bool m_quoted = false;
  bool m_quoteClosed = false;  // the last character closed a quoted part
  bool m_afterCr = false;
  bool m_fieldStarted = false;
  std::string m_field, m_a, m_path;
};

}  // namespace

void ReadCsvCatalogue(int fd, MarkCollector& out) {
  FilePieces file(fd, out);
  const off_t start = startOf(file);
  file.rewind(start);
  const char separator = separatorOf(file);
  file.rewind(start);
  CsvRecords records(separator, out);
  for (std::string_view piece = file.next(); !piece.empty(); piece = file.next())
    records.feed(piece);
  records.finish();
}

}  // namespace marked
