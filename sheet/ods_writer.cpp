#include "sheet/ods_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sheet/biff8_records.h"
#include "sheet/number_format.h"
#include "sheet/ods_parts.h"
#include "sheet/spreadsheet.h"
#include "sheet/zip_stream.h"

namespace sheet {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

// A duration in days as ISO 8601 text to the second: "PT27H03M36S".
std::string isoDuration(double days) {
  const long long seconds = std::llround(days * 86400.0);
  std::string out = "PT" + std::to_string(static_cast<std::uint64_t>(seconds / 3600));
  out += 'H';
  out += static_cast<char>('0' + seconds / 60 % 60 / 10);
  out += static_cast<char>('0' + seconds / 60 % 10);
  out += 'M';
  out += static_cast<char>('0' + seconds % 60 / 10);
  out += static_cast<char>('0' + seconds % 10);
  return out + 'S';
}

// Column letters of a column (from 0): A, ..., Z, AA, ...
std::string columnName(std::uint32_t col) {
  std::string name;
  for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return name;
}

// A sheet name in a cell address: quoted, quotes doubled.
std::string quotedSheet(const std::string& name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A cell address in a range: 'Sheet'.B7.
std::string cellAddress(const std::string& sheet, std::uint32_t row, std::uint32_t col) {
  return quotedSheet(sheet) + "." + columnName(col) + std::to_string(row + 1);
}

}  // namespace

void odsRootAttributes(XmlWriter& xml) {
  xml.attribute("xmlns:office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0");
  xml.attribute("xmlns:style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0");
  xml.attribute("xmlns:text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0");
  xml.attribute("xmlns:table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0");
  xml.attribute("xmlns:number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0");
  xml.attribute("xmlns:fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
  xml.attribute("xmlns:meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0");
  xml.attribute("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  xml.attribute("xmlns:config", "urn:oasis:names:tc:opendocument:xmlns:config:1.0");
  xml.attribute("office:version", "1.2");
}

OdsWriter::OdsWriter(int fd, const std::filesystem::path& tempFolder, const CellFormats& formats,
                     DocumentProperties properties)
    : m_fd(fd),
      m_tempFolder(tempFolder),
      m_formats(formats),
      m_properties(std::move(properties)),
      m_body(makeTemporaryFile(tempFolder)) {
  m_out.reserve(kBufferSize * 2);
}

OdsWriter::~OdsWriter() = default;

OdsSheet& OdsWriter::current() {
  if (m_sheets.empty()) throw ESheetError("No sheet to write to in the .ods workbook");
  return m_sheets.back();
}

void OdsWriter::addSheet(const std::string& name) {
  if (!m_sheets.empty()) endSheet();
  OdsSheet& s = m_sheets.emplace_back();
  s.name = name.empty() ? "Sheet" + std::to_string(m_sheets.size()) : name;
  m_xml.start("table:table");
  m_xml.attribute("table:name", s.name);
}

void OdsWriter::setDefaultRowHeight(std::uint16_t twips) { current().defaultRowHeight = twips; }

void OdsWriter::setColumns(std::uint16_t first, std::uint16_t last, const Column& column) {
  current().columns.push_back({{first, last}, column});
}

void OdsWriter::startRows() {
  OdsSheet& s = current();
  if (s.columnsWritten) return;
  s.columnsWritten = true;
  std::uint32_t next = 0;
  auto emit = [&](std::uint32_t count, const Column* column) {
    if (count == 0) return;
    const std::uint32_t width = column != nullptr ? column->width : 2340;  // 8.43 characters
    std::string& style = m_columnStyles[width];
    if (style.empty()) style = "co" + std::to_string(m_columnStyles.size());
    m_xml.start("table:table-column");
    m_xml.attribute("table:style-name", style);
    if (count > 1) m_xml.attribute("table:number-columns-repeated", count);
    if (column != nullptr && (column->flags & 0x0001)) {
      m_xml.attribute("table:visibility", "collapse");
    }
    m_xml.attribute("table:default-cell-style-name",
                    cellStyle(column != nullptr ? column->xf : kDefaultCellXf));
    m_xml.end();
  };
  // The last run (the template's columns repeated to the sheet's end) stops at the 128th column:
  // Gnumeric makes a sheet as wide as its cells need, and never narrower than 128 columns, and
  // warns of every column described beyond it. Columns past the last run keep the default width.
  constexpr std::uint32_t kNarrowestSheet = 128;
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    const auto& [range, column] = s.columns[i];
    if (range.first < next) continue;
    std::uint32_t last = range.second;
    if (i + 1 == s.columns.size() && last >= kNarrowestSheet) {
      if (range.first >= kNarrowestSheet) break;
      last = kNarrowestSheet - 1;
    }
    emit(range.first - next, nullptr);
    emit(last - range.first + 1, &column);
    next = last + 1;
  }
  if (next == 0) emit(1, nullptr);  // a table has at least one column
}

std::string OdsWriter::rowStyle(std::uint16_t twips, bool custom) {
  std::string& style = m_rowStyles[{twips, custom}];
  if (style.empty()) style = "ro" + std::to_string(m_rowStyles.size());
  return style;
}

std::string OdsWriter::cellStyle(std::uint16_t xf) {
  if (xf >= m_formats.xfs().size()) xf = kDefaultCellXf;
  m_usedXfs.insert(xf);
  return "ce" + std::to_string(xf);
}

void OdsWriter::setRow(std::uint32_t row, const std::array<std::uint8_t, 16>& record) {
  m_pendingRow = record;
  m_pendingRowNumber = row;
  moveTo(row);
}

// Rows between the last one written and `row` are empty; `row` is opened.
void OdsWriter::moveTo(std::uint32_t row) {
  OdsSheet& s = current();
  startRows();
  if (s.inRow && row + 1 == s.rowsWritten) return;
  if (s.inRow) endRow();
  if (row > s.rowsWritten) {
    m_xml.start("table:table-row");
    m_xml.attribute("table:style-name", rowStyle(s.defaultRowHeight, false));
    if (row - s.rowsWritten > 1) m_xml.attribute("table:number-rows-repeated", row - s.rowsWritten);
    m_xml.empty("table:table-cell");
    m_xml.end();
  }
  // ROW ([MS-XLS] 2.4.221): height in twips at 6; flags at 12: hidden 0x20, height set 0x40,
  // format set 0x80; the format's XF at 14.
  std::uint16_t height = s.defaultRowHeight;
  bool custom = false, hidden = false;
  std::optional<std::uint16_t> xf;
  if (m_pendingRowNumber == row) {
    const std::uint16_t flags = get16(&m_pendingRow[12]);
    custom = flags & 0x0040;
    hidden = flags & 0x0020;
    if (custom) height = get16(&m_pendingRow[6]) & 0x7FFF;
    if (flags & 0x0080) xf = get16(&m_pendingRow[14]) & 0x0FFF;
  }
  m_xml.start("table:table-row");
  m_xml.attribute("table:style-name", rowStyle(height, custom));
  if (hidden) m_xml.attribute("table:visibility", "collapse");
  if (xf) m_xml.attribute("table:default-cell-style-name", cellStyle(*xf));
  s.inRow = true;
  s.cellsInRow = 0;
  s.rowsWritten = row + 1;
}

void OdsWriter::endRow() {
  OdsSheet& s = current();
  if (!s.inRow) return;
  if (s.cellsInRow == 0) m_xml.empty("table:table-cell");
  m_xml.end();
  s.inRow = false;
  if (m_out.size() >= kBufferSize) flushBody();
}

// A cell's text as paragraphs: a line break starts the next one; runs of blanks, a blank at the
// start and tabs are written as <text:s/> and <text:tab/>, which XML would otherwise collapse.
void OdsWriter::text(std::string_view utf8) {
  m_xml.start("text:p");
  m_xml.text("");           // an empty paragraph is <text:p></text:p>
  bool spaceBefore = true;  // at the paragraph's start a blank is not kept either
  std::size_t from = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      spaceBefore = false;
      continue;
    }
    m_xml.text(utf8.substr(from, i - from));
    from = i + 1;
    if (c == ' ') {
      if (spaceBefore) {
        m_xml.empty("text:s");
      } else {
        m_xml.text(" ");
      }
      spaceBefore = true;
    } else if (c == '\t') {
      m_xml.empty("text:tab");
      spaceBefore = false;
    } else {
      if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i, ++from;
      m_xml.end();
      m_xml.start("text:p");
      m_xml.text("");
      spaceBefore = true;
    }
  }
  m_xml.text(utf8.substr(from));
  m_xml.end();
}

void OdsWriter::writeCell(std::uint32_t row, const StreamedCell& cell) {
  moveTo(row);
  OdsSheet& s = current();
  if (cell.col < s.cellsInRow) return;
  if (cell.col > s.cellsInRow) {
    m_xml.start("table:table-cell");
    if (cell.col - s.cellsInRow > 1) {
      m_xml.attribute("table:number-columns-repeated", cell.col - s.cellsInRow);
    }
    m_xml.end();
  }
  s.cellsInRow = std::uint32_t(cell.col) + 1;
  m_xml.start("table:table-cell");
  m_xml.attribute("table:style-name", cellStyle(cell.xf));
  // The value and the text a cell shows, one paragraph.
  auto shown = [this](const char* type, const char* valueName, std::string_view value,
                      std::string_view text) {
    m_xml.attribute("office:value-type", type);
    if (valueName != nullptr) m_xml.attribute(valueName, value);
    m_xml.start("text:p");
    m_xml.text(text);
    m_xml.end();
  };
  switch (cell.kind) {
    case StreamedKind::Blank:
      break;
    case StreamedKind::Text:
      if (cell.text.empty()) break;
      m_xml.attribute("office:value-type", "string");
      text(cell.text);
      break;
    case StreamedKind::Number: {
      const std::uint16_t format = m_formats.formatOfXf(cell.xf);
      const std::string code = m_formats.formatCode(format);
      const bool finite = std::isfinite(cell.number) && cell.number >= 0;
      if (finite && m_formats.isDateFormat(format) && isDurationFormatCode(code)) {
        // A length of time, which sums: its hours, minutes and seconds (ISO 8601 duration).
        shown("time", "office:time-value", isoDuration(cell.number),
              formatDateTime(cell.number, code));
      } else if (finite && m_formats.isDateFormat(format)) {
        shown("date", "office:date-value", isoDateTime(cell.number),
              formatDateTime(cell.number, code));
      } else {
        shown("float", "office:value", odsNumber(cell.number),
              m_formats.isDateFormat(format) ? formatGeneralNumber(cell.number)
                                             : formatNumber(cell.number, code));
      }
      break;
    }
    case StreamedKind::Boolean:
      shown("boolean", "office:boolean-value", cell.number != 0 ? "true" : "false",
            cell.number != 0 ? "TRUE" : "FALSE");
      break;
    case StreamedKind::Error:
      shown("string", nullptr, {}, ErrorCellText(cell.number));
      break;
  }
  m_xml.end();
}

void OdsWriter::freezePanes(std::uint32_t rows, std::uint16_t cols, std::uint32_t topRow,
                            std::uint16_t leftCol) {
  OdsSheet& s = current();
  s.frozenRows = rows;
  s.frozenCols = cols;
  s.topRow = topRow;
  s.leftCol = leftCol;
}

void OdsWriter::select(std::uint32_t row, std::uint16_t col) {
  current().cursorRow = row;
  current().cursorCol = col;
}

void OdsWriter::autoFilter(const CellArea& area) { current().filter = area; }

void OdsWriter::hideGridlines() { current().grid = false; }

void OdsWriter::activate() { m_active = static_cast<int>(m_sheets.size()) - 1; }

void OdsWriter::endSheet() {
  OdsSheet& s = current();
  startRows();
  endRow();
  if (s.rowsWritten == 0) {
    m_xml.start("table:table-row");
    m_xml.attribute("table:style-name", rowStyle(s.defaultRowHeight, false));
    m_xml.empty("table:table-cell");
    m_xml.end();
  }
  m_xml.end();
  flushBody();
}

void OdsWriter::flushBody() {
  std::size_t done = 0;
  while (done < m_out.size()) {
    const ssize_t n = ::write(m_body.get(), m_out.data() + done, m_out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ESheetError(std::string("Could not write the .ods workbook: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  m_out.clear();
}

void OdsWriter::close() {
  if (!m_sheets.empty()) endSheet();
  flushBody();

  ZipStream zip(m_fd, m_properties.saved);
  // The package's type first, stored, so that the file is known by its first bytes.
  zip.begin("mimetype", false);
  zip.write("application/vnd.oasis.opendocument.spreadsheet");
  zip.begin("meta.xml", true);
  zip.write(odsMetaPart(m_properties));
  zip.begin("styles.xml", true);
  zip.write(odsStylesPart(m_formats));
  zip.begin("settings.xml", true);
  zip.write(odsSettingsPart(m_sheets, m_active));

  zip.begin("content.xml", true);
  std::string part;
  XmlWriter xml(part);
  xml.declaration();
  xml.start("office:document-content");
  odsRootAttributes(xml);
  writeOdsAutomaticStyles(xml, m_formats, {m_columnStyles, m_rowStyles, m_usedXfs});
  xml.start("office:body");
  xml.start("office:spreadsheet");
  xml.text("");  // the tables follow
  zip.write(part);
  part.clear();
  // The tables, as they wait in the temporary file.
  std::vector<char> chunk(kBufferSize);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(m_body.get(), chunk.data(), chunk.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ESheetError(std::string("Could not write the .ods workbook: ") + std::strerror(errno));
    }
    if (n == 0) break;
    zip.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  // An auto-filter is a database range with its filter buttons.
  bool anyFilter = false;
  for (std::size_t i = 0; i < m_sheets.size(); ++i) {
    const OdsSheet& s = m_sheets[i];
    if (!s.filter) continue;
    if (!anyFilter) xml.start("table:database-ranges");
    anyFilter = true;
    xml.start("table:database-range");
    xml.attribute("table:name", "__Anonymous_Sheet_DB__" + std::to_string(i));
    xml.attribute("table:target-range-address",
                  cellAddress(s.name, s.filter->firstRow, s.filter->firstCol) + ":" +
                      cellAddress(s.name, s.filter->lastRow, s.filter->lastCol));
    xml.attribute("table:display-filter-buttons", "true");
    xml.end();
  }
  while (xml.depth() > 0) xml.end();
  zip.write(part);

  zip.begin("META-INF/manifest.xml", true);
  zip.write(odsManifestPart());
  zip.finish();
}

}  // namespace sheet
