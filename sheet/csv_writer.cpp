#include "sheet/csv_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/utf8.h"
#include "sheet/number_format.h"
#include "sheet/spreadsheet.h"

namespace sheet {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// The characters a formula (or a command, in some programs) begins with.
bool startsLikeAFormula(std::string_view text) {
  return !text.empty() &&
         std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace

CsvWriter::CsvWriter(int fd, const CellFormats& formats, std::uint32_t columns)
    : m_fd(fd), m_formats(formats), m_columns(columns) {
  m_out.reserve(kBufferSize * 2);
  m_out += "\xEF\xBB\xBF";
}

void CsvWriter::moveTo(std::uint32_t row) {
  if (m_inLine && row <= m_line) return;
  if (m_inLine) endLine();
  // Rows without cells keep their lines, so that line n is row n.
  while (m_line < row) endLine();
  m_inLine = true;
}

void CsvWriter::endLine() {
  for (; m_fields + 1 < m_columns; ++m_fields) m_out += ',';
  m_out += "\r\n";
  ++m_line;
  m_inLine = false;
  m_fields = 0;
  if (m_out.size() >= kBufferSize) flush();
}

// Bytes that are not UTF-8, and NUL, which CSV readers refuse, become U+FFFD.
std::string_view CsvWriter::cleanText(const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c != '\0' && (static_cast<unsigned char>(c) & 0x80) == 0;
  });
  if (plain) return text;
  m_text.clear();
  common::forEachCodePoint(text, [&](char32_t c) { common::appendUtf8(m_text, c ? c : 0xFFFD); });
  return m_text;
}

void CsvWriter::field(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    m_out += text;
    return;
  }
  m_out += '"';
  for (char c : text) {
    if (c == '"') m_out += '"';
    m_out += c;
  }
  m_out += '"';
}

void CsvWriter::writeCell(std::uint32_t row, const StreamedCell& cell) {
  moveTo(row);
  if (cell.col >= m_columns) return;
  for (; m_fields < cell.col; ++m_fields) m_out += ',';
  switch (cell.kind) {
    case StreamedKind::Blank:
      break;
    case StreamedKind::Text: {
      const std::string_view text = cleanText(cell.text);
      if (startsLikeAFormula(text)) {
        // A spreadsheet program opening the file would take this text for a formula (one that
        // may send a cell's value to a web address when clicked): a leading apostrophe keeps it
        // text, as OWASP advises for CSV files. Numbers, negative ones too, are cells of their
        // own kind and are written as numbers.
        m_defused.assign(1, '\'');
        m_defused += text;
        field(m_defused);
      } else {
        field(text);
      }
      break;
    }
    case StreamedKind::Number:
      if (const std::uint16_t format = m_formats.formatOfXf(cell.xf);
          m_formats.isDateFormat(format)) {
        // A length of time as its format shows it ("27:03:36"), which spreadsheet programs
        // read back as a time that sums; a point in time as ISO 8601 text.
        const std::string code = m_formats.formatCode(format);
        field(isDurationFormatCode(code) ? formatDateTime(cell.number, code)
                                         : isoDateTime(cell.number, ' '));
      } else {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, cell.number).ptr;
        field(std::string_view(digits, static_cast<std::size_t>(end - digits)));
      }
      break;
    case StreamedKind::Boolean:
      field(cell.number != 0 ? "TRUE" : "FALSE");
      break;
    case StreamedKind::Error:
      field("#N/A");
      break;
  }
  if (m_out.size() >= kBufferSize) flush();
}

void CsvWriter::flush() {
  std::size_t done = 0;
  while (done < m_out.size()) {
    const ssize_t n = ::write(m_fd, m_out.data() + done, m_out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ESheetError(std::string("Could not write the CSV file: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  m_out.clear();
}

void CsvWriter::close() {
  if (m_inLine) endLine();
  flush();
}

}  // namespace sheet
