/*
 * Streams a workbook into an OpenDocument spreadsheet (.ods) package. Sheets, column ranges, rows
 * and cells arrive in order through addSheet, setColumns, setRow and writeCell; their table XML is
 * built in m_out and flushed in chunks to a temporary body file, so a large sheet is never held
 * whole in memory. While writing, it records the column widths, row heights and cell XFs used, and
 * each sheet's view state (panes, cursor, filter, gridlines). close() ends the last sheet, then
 * writes the zip: the stored mimetype, meta, styles and settings, then content.xml with automatic
 * styles built from those records ahead of the body copied back from the temporary file, and last
 * the manifest. Columns must be set before a sheet's first row or cell, because startRows writes
 * them only once.
 */
#include "sheet/ods_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/utf8.h"
#include "sheet/biff8_records.h"
#include "sheet/number_format.h"
#include "sheet/spreadsheet.h"
#include "sheet/zip_stream.h"

namespace sheet {

namespace {

// Size at which endRow flushes m_out to the body file, and the chunk size used to copy the body
// back into the zip; m_out is reserved at twice this so a row that crosses the threshold seldom
// reallocates.
constexpr std::size_t kBufferSize = 256 * 1024;

// Namespace declarations shared by the root element of meta.xml, styles.xml, settings.xml and
// content.xml; the manifest declares its own.
constexpr const char* kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\""
    " office:version=\"1.2\"";

// Characters XML 1.0 cannot hold (control characters but tab and line breaks, U+FFFE, U+FFFF)
// and bytes that are not UTF-8 become U+FFFD; & < > " are escaped.
void appendEscaped(std::string& out, std::string_view s) {
  // Printable ASCII is handled a byte at a time; control bytes and every byte of 0x80 or above go
  // through the UTF-8 decoder.
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Of the printable ASCII bytes, only these four need entities; all others are copied as they
    // are.
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += c;
      }
      ++i;
      continue;
    }
    // A valid sequence is copied whole, so multi-byte characters are never split: "é" as C3 A9
    // decodes with length 2 and both bytes are appended.
    const common::Utf8Char u = common::decodeUtf8At(s, i);
    // Tab, line feed and carriage return are allowed by XML 1.0 and kept as they are.
    if (!u.valid || u.codePoint == 0xFFFE || u.codePoint == 0xFFFF ||
        (u.codePoint < 0x20 && u.codePoint != '\t' && u.codePoint != '\n' && u.codePoint != '\r')) {
      common::appendUtf8(out, 0xFFFD);
    } else {
      out.append(s.substr(i, u.length));
    }
    i += u.length;
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  appendEscaped(out, s);
  return out;
}

void appendNumber(std::string& out, double v) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// 24 bytes hold any 64-bit unsigned value, which has at most 20 digits.
void appendInt(std::string& out, std::uint64_t v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// A duration in days as ISO 8601 text to the second: "PT27H03M36S".
std::string isoDuration(double days) {
  // Rounding to whole seconds first keeps minutes and seconds below 60; hours are not wrapped at
  // 24. Trace: 1.1275 days is 97416 s, so 27 hours, 1623 minutes (3 after the hour) and 36 s,
  // giving "PT27H03M36S". Its one caller, writeCell, passes only finite values of 0 or more.
  const long long seconds = std::llround(days * 86400.0);
  std::string out = "PT";
  appendInt(out, static_cast<std::uint64_t>(seconds / 3600));
  out += 'H';
  // Tens then units of the minutes within the hour: 97416 / 60 = 1623, 1623 % 60 = 3, so "0" then
  // "3".
  out += static_cast<char>('0' + seconds / 60 % 60 / 10);
  out += static_cast<char>('0' + seconds / 60 % 10);
  out += 'M';
  // Same for seconds: 97416 % 60 = 36, giving "3" and "6".
  out += static_cast<char>('0' + seconds % 60 / 10);
  out += static_cast<char>('0' + seconds % 10);
  return out + 'S';
}

// A length in inches with four decimals.
std::string inches(double value) {
  char text[32];
  // Fixed notation with exactly four decimals: 1.5 becomes "1.5000in".
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4).ptr;
  return std::string(text, end) + "in";
}

// A column width in 1/256 of a character as LibreOffice shows it when it opens the .xls: 111
// twips a character of the default font (Arial 10), in proportion for other sizes, so that the
// columns AutoFit fitted are as wide in both files.
std::string columnWidth(std::uint32_t width256, int defaultFontTwips) {
  // Trace: the default width 2340 with a 200-twip font is 9.140625 characters × 111 = 1014.6
  // twips, / 1440 = "0.7046in"; a 240-twip default font makes every column 1.2 times as wide.
  return inches(width256 / 256.0 * 111.0 * defaultFontTwips / 200.0 / 1440.0);
}

// Column letters of a column (from 0): A, ..., Z, AA, ...
std::string columnName(std::uint32_t col) {
  std::string name;
  // Bijective base 26: col 25 gives c = 26, one letter 'Z'; col 26 gives c = 27, (26 % 26) = 'A',
  // then c = 1, another 'A', so "AA".
  for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return name;
}

// A sheet name in a cell address: quoted, quotes doubled.
std::string quotedSheet(const std::string& name) {
  // O'Brien becomes 'O''Brien'; the result still needs XML escaping, which close() adds.
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string hexColour(std::uint32_t rgb) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "#";
  // Six hex digits from bits 23 to 0; any higher bits of rgb are ignored. 0xFF8000 gives
  // "#ff8000".
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0xF];
  return out;
}

// A BIFF8 line style ([MS-XLS] 2.5.161 BorderStyle) as an ODF border.
std::string borderOf(const BorderLine& border) {
  // Style codes not listed below keep this thin 0.74pt solid line; a border without a colour is
  // written black, #000000.
  const char* line = "0.74pt solid ";
  switch (border.style) {
    case 2:
      line = "1.76pt solid ";
      break;
    case 3:
    case 8:
      line = "0.74pt dashed ";
      break;
    case 4:
      line = "0.74pt dotted ";
      break;
    case 5:
      line = "2.49pt solid ";
      break;
    case 6:
      line = "2.6pt double ";
      break;
    case 7:
      line = "0.5pt solid ";
      break;
    default:
      break;
  }
  return line + hexColour(border.colour.value_or(0));
}

// style:text-properties of a font.
std::string textProperties(const FontStyle& font) {
  // Family, size, weight and style are given alike for western, Asian and complex scripts so that
  // text in any script looks the same.
  std::string out = "<style:text-properties";
  if (!font.name.empty()) {
    // A family name containing a space is wrapped in single quotes before XML escaping, as
    // font-family values with spaces need.
    const std::string quoted =
        escaped(font.name.find(' ') != std::string::npos ? "'" + font.name + "'" : font.name);
    out += " fo:font-family=\"" + quoted + "\" style:font-family-asian=\"" + quoted +
           "\" style:font-family-complex=\"" + quoted + "\"";
  }
  std::string size;
  // Twips to points: 200 twips give "10pt", 230 give "11.5pt".
  appendNumber(size, font.heightTwips / 20.0);
  out += " fo:font-size=\"" + size + "pt\" style:font-size-asian=\"" + size +
         "pt\" style:font-size-complex=\"" + size + "pt\"";
  if (font.bold()) {
    out +=
        " fo:font-weight=\"bold\" style:font-weight-asian=\"bold\""
        " style:font-weight-complex=\"bold\"";
  }
  if (font.italic) {
    out +=
        " fo:font-style=\"italic\" style:font-style-asian=\"italic\""
        " style:font-style-complex=\"italic\"";
  }
  if (font.strikeout) out += " style:text-line-through-style=\"solid\"";
  if (font.underline != 0) {
    // Only a low nibble of 2 gives a double line; any other non-zero value gives a single one.
    out += std::string(" style:text-underline-style=\"solid\" style:text-underline-type=\"") +
           ((font.underline & 0x0F) == 2 ? "double" : "single") +
           "\" style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\"";
  }
  if (font.colour) out += " fo:color=\"" + hexColour(*font.colour) + "\"";
  return out + "/>";
}

// The parts of an ODF date or time style (ODF 1.2 Part 1, 16.27) for a parsed date or time
// format; with elapsed parts ([h]) the hours are not cut at a day.
std::string dateParts(const ParsedFormat& f) {
  using Kind = FormatPart::Kind;
  // Literal texts between elements are gathered and written as a single number:text just before
  // the next element or at the end.
  std::string out;
  std::string literal;
  auto flushLiteral = [&] {
    if (literal.empty()) return;
    out += "<number:text>" + escaped(literal) + "</number:text>";
    literal.clear();
  };
  auto part = [&](const std::string& element) {
    flushLiteral();
    out += element;
  };
  for (std::size_t i = 0; i < f.parts.size(); ++i) {
    const FormatPart& p = f.parts[i];
    // A width of 2 or more (dd, mm, hh, ss) selects the long, two-digit form of numeric parts.
    const char* style = p.width >= 2 ? " number:style=\"long\"" : "";
    switch (p.kind) {
      case Kind::Literal:
        literal += p.text;
        break;
      case Kind::Space:
        literal += ' ';
        break;
      case Kind::Year:
        // Years need a width of 3 or more for the long form, so "yy" stays short and "yyyy" is
        // long.
        part(std::string("<number:year") + (p.width >= 3 ? " number:style=\"long\"" : "") + "/>");
        break;
      case Kind::Month:
        // Width 3 ("mmm") names the month in short form, width 4 or more in long form; widths 1
        // and 2 stay numeric.
        if (p.width >= 3) {
          part(std::string("<number:month number:textual=\"true\"") +
               (p.width >= 4 ? " number:style=\"long\"" : "") + "/>");
        } else {
          part(std::string("<number:month") + style + "/>");
        }
        break;
      case Kind::Day:
        // As with months, a width of 3 or more writes the weekday name instead of the day number.
        if (p.width >= 3) {
          part(std::string("<number:day-of-week") +
               (p.width >= 4 ? " number:style=\"long\"" : "") + "/>");
        } else {
          part(std::string("<number:day") + style + "/>");
        }
        break;
      case Kind::Hour:
      // Elapsed and clock kinds share one element; for a duration, the style's
      // truncate-on-overflow="false" set in odsDataStyle lets hours run past 24.
      case Kind::ElapsedHours:
        part(std::string("<number:hours") + style + "/>");
        break;
      case Kind::Minute:
      case Kind::ElapsedMinutes:
        part(std::string("<number:minutes") + style + "/>");
        break;
      case Kind::Second:
      case Kind::ElapsedSeconds: {
        std::string element = std::string("<number:seconds") + style;
        // A fraction right after the seconds becomes their decimal places: a SecondFraction of
        // width 2 writes decimal-places="2"; the fraction part itself then falls to the default
        // case.
        if (i + 1 < f.parts.size() && f.parts[i + 1].kind == Kind::SecondFraction) {
          element += " number:decimal-places=\"" + std::to_string(f.parts[i + 1].width) + "\"";
        }
        part(element + "/>");
        break;
      }
      case Kind::AmPm:
        part("<number:am-pm/>");
        break;
      default:  // a fraction (taken by its seconds), a fill; numbers have no place in a date
        break;
    }
  }
  flushLiteral();
  return out;
}

// The parts of an ODF number or percentage style (ODF 1.2 Part 1, 16.27.2) for a parsed number
// format: its digits, and the texts around them.
std::string numberParts(const ParsedFormat& f) {
  using Kind = FormatPart::Kind;
  std::string out;
  std::string literal;
  auto flushLiteral = [&] {
    if (literal.empty()) return;
    out += "<number:text>" + escaped(literal) + "</number:text>";
    literal.clear();
  };
  // Set by the first Number or General part; ODF number styles hold a single number element.
  bool number = false;
  for (const FormatPart& p : f.parts) {
    switch (p.kind) {
      case Kind::Literal:
        literal += p.text;
        break;
      case Kind::Space:
        literal += ' ';
        break;
      case Kind::Percent:
        // The percent sign is kept as text; the percentage-style element chosen in odsDataStyle is
        // what makes the value shown in hundreds.
        literal += '%';
        break;
      case Kind::Number:
      case Kind::General:
        // A second number part is dropped, but literals around it are still kept in order.
        if (number) break;  // ODF styles hold one number
        number = true;
        flushLiteral();
        out += "<number:number";
        if (p.kind == Kind::Number) {
          // General writes no decimal count and a minimum of one integer digit; a Number part
          // carries its parsed counts, so decimals 2, integerDigits 1 and grouping set give
          // decimal-places="2" min-integer-digits="1" grouping="true".
          out += " number:decimal-places=\"" + std::to_string(p.decimals) + "\"";
        }
        out += " number:min-integer-digits=\"" +
               std::to_string(p.kind == Kind::Number ? p.integerDigits : 1) + "\"";
        if (p.grouping) out += " number:grouping=\"true\"";
        out += "/>";
        break;
      default:
        break;
    }
  }
  flushLiteral();
  return out;
}

}  // namespace

// The body file is created in tempFolder at construction, before any sheet, and holds the table
// XML until close() copies it into the package.
OdsWriter::OdsWriter(int fd, const std::filesystem::path& tempFolder, const CellFormats& formats,
                     DocumentProperties properties)
    : m_fd(fd),
      m_tempFolder(tempFolder),
      m_formats(formats),
      m_properties(std::move(properties)),
      m_body(makeTemporaryFile(tempFolder)) {
  // Room for one full chunk plus a row that carries it past kBufferSize, so appends rarely
  // reallocate.
  m_out.reserve(kBufferSize * 2);
}

OdsWriter::~OdsWriter() = default;

OdsWriter::Sheet& OdsWriter::current() {
  // Every per-sheet call requires an earlier addSheet; without one this throws.
  if (m_sheets.empty()) throw ESheetError("No sheet to write to in the .ods workbook");
  return m_sheets.back();
}

void OdsWriter::addSheet(const std::string& name) {
  // Starting a sheet first closes the one before, which writes its closing tags and flushes it to
  // the body file.
  if (!m_sheets.empty()) endSheet();
  Sheet& s = m_sheets.emplace_back();
  // An empty name becomes "Sheet" with the 1-based position: an unnamed third sheet is "Sheet3".
  s.name = name.empty() ? "Sheet" + std::to_string(m_sheets.size()) : name;
  m_out += "<table:table table:name=\"";
  appendEscaped(m_out, s.name);
  m_out += "\">";
}

void OdsWriter::setDefaultRowHeight(std::uint16_t twips) { current().defaultRowHeight = twips; }

void OdsWriter::setColumns(std::uint16_t first, std::uint16_t last, const Column& column) {
  // Ranges are kept in call order; startRows expects them ascending and not overlapping.
  current().columns.push_back({{first, last}, column});
}

void OdsWriter::startRows() {
  Sheet& s = current();
  // Columns are written once, before the sheet's first row; setColumns calls after that have no
  // effect on the output.
  if (s.columnsWritten) return;
  s.columnsWritten = true;
  std::uint32_t next = 0;
  // Emits one table-column element for a run of count columns; a null column means default columns
  // of width 2340 with the default XF.
  auto emit = [&](std::uint32_t count, const Column* column) {
    if (count == 0) return;
    const std::uint32_t width = column != nullptr ? column->width : 2340;  // 8.43 characters
    // Styles are shared across sheets per distinct width and named in order of first use:
    // operator[] inserts the empty entry first, so the first width seen becomes "co1".
    std::string& style = m_columnStyles[width];
    if (style.empty()) style = "co" + std::to_string(m_columnStyles.size());
    m_out += "<table:table-column table:style-name=\"" + style + "\"";
    if (count > 1) {
      m_out += " table:number-columns-repeated=\"";
      appendInt(m_out, count);
      m_out += "\"";
    }
    // Bit 0x0001 of the column flags hides the run.
    if (column != nullptr && (column->flags & 0x0001)) m_out += " table:visibility=\"collapse\"";
    m_out += " table:default-cell-style-name=\"" +
             cellStyle(column != nullptr ? column->xf : kDefaultCellXf) + "\"/>";
  };
  // The last run (the template's columns repeated to the sheet's end) stops at the 128th column:
  // Gnumeric makes a sheet as wide as its cells need, and never narrower than 128 columns, and
  // warns of every column described beyond it. Columns past the last run keep the default width.
  constexpr std::uint32_t kNarrowestSheet = 128;
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    const auto& [range, column] = s.columns[i];
    // A range starting before `next` overlaps columns already written and is skipped whole.
    if (range.first < next) continue;
    std::uint32_t last = range.second;
    // Only the last range is cut: a last range 100–255 is written as 100–127, and a last range
    // 200–255 is not written at all. Earlier ranges are never cut.
    if (i + 1 == s.columns.size() && last >= kNarrowestSheet) {
      if (range.first >= kNarrowestSheet) break;
      last = kNarrowestSheet - 1;
    }
    // The gap before a range is filled with default columns: after next = 0, a range 2–3 writes 2
    // default columns and then 2 of the range.
    emit(range.first - next, nullptr);
    emit(last - range.first + 1, &column);
    next = last + 1;
  }
  // A sheet with no column ranges gets one default column.
  if (next == 0) emit(1, nullptr);  // a table has at least one column
}

std::string OdsWriter::rowStyle(std::uint16_t twips, bool custom) {
  // One style per (height, custom) pair across the workbook, named ro1, ro2, … in order of first
  // use; custom rows later get use-optimal-row-height="false".
  std::string& style = m_rowStyles[{twips, custom}];
  if (style.empty()) style = "ro" + std::to_string(m_rowStyles.size());
  return style;
}

std::string OdsWriter::cellStyle(std::uint16_t xf) {
  // An XF outside the table falls back to kDefaultCellXf; each name handed out is recorded so
  // automaticStyles writes a matching ce<xf> style for all of them.
  if (xf >= m_formats.xfs().size()) xf = kDefaultCellXf;
  m_usedXfs.insert(xf);
  return "ce" + std::to_string(xf);
}

void OdsWriter::setRow(std::uint32_t row, const std::array<std::uint8_t, 16>& record) {
  // The ROW record is kept with its row number so that moveTo applies it only when it opens that
  // very row.
  m_pendingRow = record;
  m_pendingRowNumber = row;
  moveTo(row);
}

// Rows between the last one written and `row` are empty; `row` is opened.
void OdsWriter::moveTo(std::uint32_t row) {
  Sheet& s = current();
  startRows();
  // rowsWritten is the index after the open row, so a further cell in the same row keeps the row
  // open.
  if (s.inRow && row + 1 == s.rowsWritten) return;
  if (s.inRow) endRow();
  // Skipped rows become one repeated empty row: with rowsWritten 3 and row 7, rows 3–6 are written
  // as a single element repeated 4 times. Rows are expected in ascending order.
  if (row > s.rowsWritten) {
    m_out += "<table:table-row table:style-name=\"" + rowStyle(s.defaultRowHeight, false) + "\"";
    if (row - s.rowsWritten > 1) {
      m_out += " table:number-rows-repeated=\"";
      appendInt(m_out, row - s.rowsWritten);
      m_out += "\"";
    }
    m_out += "><table:table-cell/></table:table-row>";
  }
  // ROW ([MS-XLS] 2.4.221): height in twips at 6; flags at 12: hidden 0x20, height set 0x40,
  // format set 0x80; the format's XF at 14.
  std::uint16_t height = s.defaultRowHeight;
  bool custom = false, hidden = false;
  std::optional<std::uint16_t> xf;
  // A ROW record for another row is ignored; the row then gets the sheet's default height and no
  // custom flag.
  if (m_pendingRowNumber == row) {
    const std::uint16_t flags = get16(&m_pendingRow[12]);
    custom = flags & 0x0040;
    hidden = flags & 0x0020;
    // The height takes the low 15 bits and the XF the low 12 bits of their fields.
    if (custom) height = get16(&m_pendingRow[6]) & 0x7FFF;
    if (flags & 0x0080) xf = get16(&m_pendingRow[14]) & 0x0FFF;
  }
  m_out += "<table:table-row table:style-name=\"" + rowStyle(height, custom) + "\"";
  if (hidden) m_out += " table:visibility=\"collapse\"";
  if (xf) m_out += " table:default-cell-style-name=\"" + cellStyle(*xf) + "\"";
  m_out += ">";
  s.inRow = true;
  // cellsInRow is the index of the next column to write in this row.
  s.cellsInRow = 0;
  s.rowsWritten = row + 1;
}

void OdsWriter::endRow() {
  Sheet& s = current();
  if (!s.inRow) return;
  // An ODF row needs at least one cell, so an empty row gets one.
  if (s.cellsInRow == 0) m_out += "<table:table-cell/>";
  m_out += "</table:table-row>";
  s.inRow = false;
  // Flushing only between rows keeps each row whole in one write; a single very large row can
  // still grow m_out past the reserve.
  if (m_out.size() >= kBufferSize) flushBody();
}

// A cell's text as paragraphs: a line break starts the next one; runs of blanks, a blank at the
// start and tabs are written as <text:s/> and <text:tab/>, which XML would otherwise collapse.
void OdsWriter::text(std::string_view utf8) {
  m_out += "<text:p>";
  // Starting true makes a blank at the start of a paragraph a <text:s/>, which XML would otherwise
  // drop.
  bool spaceBefore = true;  // at the paragraph's start a blank is not kept either
  std::size_t from = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      spaceBefore = false;
      continue;
    }
    // The text since the last whitespace character is escaped in one call.
    appendEscaped(m_out, utf8.substr(from, i - from));
    from = i + 1;
    if (c == ' ') {
      // The first blank after text is written as a plain space, the next as <text:s/>: "a  b"
      // gives "a", " ", "<text:s/>", "b".
      m_out += spaceBefore ? "<text:s/>" : " ";
      spaceBefore = true;
    } else if (c == '\t') {
      m_out += "<text:tab/>";
      spaceBefore = false;
    } else {
      // A CR LF pair counts as one break; a lone CR or LF also starts a new paragraph.
      if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i, ++from;
      m_out += "</text:p><text:p>";
      spaceBefore = true;
    }
  }
  appendEscaped(m_out, utf8.substr(from));
  m_out += "</text:p>";
}

void OdsWriter::writeCell(std::uint32_t row, const StreamedCell& cell) {
  moveTo(row);
  Sheet& s = current();
  // A cell at or left of a column already written in this row is dropped, so cells must arrive in
  // ascending column order.
  if (cell.col < s.cellsInRow) return;
  // Skipped columns become one empty cell, repeated when more than one: with cellsInRow 1 and col
  // 4, one cell repeated 3 times.
  if (cell.col > s.cellsInRow) {
    m_out += "<table:table-cell";
    if (cell.col - s.cellsInRow > 1) {
      m_out += " table:number-columns-repeated=\"";
      appendInt(m_out, cell.col - s.cellsInRow);
      m_out += "\"";
    }
    m_out += "/>";
  }
  s.cellsInRow = std::uint32_t(cell.col) + 1;
  m_out += "<table:table-cell table:style-name=\"";
  m_out += cellStyle(cell.xf);
  m_out += "\"";
  switch (cell.kind) {
    case StreamedKind::Blank:
      m_out += "/>";
      return;
    case StreamedKind::Text:
      // An empty string is written like a blank cell, with a style but no value type.
      if (cell.text.empty()) {
        m_out += "/>";
        return;
      }
      m_out += " office:value-type=\"string\">";
      text(cell.text);
      break;
    case StreamedKind::Number: {
      const std::uint16_t format = m_formats.formatOfXf(cell.xf);
      const std::string code = m_formats.formatCode(format);
      // Negative values also count as not finite here, so a negative or NaN value in a date format
      // is written as a plain float.
      const bool finite = std::isfinite(cell.number) && cell.number >= 0;
      // A duration code gives a time value that sums as a length of time; the shown text is the
      // date format applied to the number.
      if (finite && m_formats.isDateFormat(format) && isDurationFormatCode(code)) {
        // A length of time, which sums: its hours, minutes and seconds (ISO 8601 duration).
        m_out += " office:value-type=\"time\" office:time-value=\"";
        m_out += isoDuration(cell.number);
        m_out += "\"><text:p>";
        appendEscaped(m_out, formatDateTime(cell.number, code));
      } else if (finite && m_formats.isDateFormat(format)) {
        m_out += " office:value-type=\"date\" office:date-value=\"";
        m_out += isoDateTime(cell.number);
        m_out += "\"><text:p>";
        appendEscaped(m_out, formatDateTime(cell.number, code));
      } else {
        m_out += " office:value-type=\"float\" office:value=\"";
        appendNumber(m_out, cell.number);
        m_out += "\"><text:p>";
        // In a date format, a value that cannot be a date is shown in General form rather than
        // through the date code.
        appendEscaped(m_out, m_formats.isDateFormat(format) ? formatGeneralNumber(cell.number)
                                                           : formatNumber(cell.number, code));
      }
      m_out += "</text:p>";
      break;
    }
    case StreamedKind::Boolean:
      m_out += cell.number != 0
                   ? " office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>TRUE"
                   : " office:value-type=\"boolean\" office:boolean-value=\"false\"><text:p>FALSE";
      m_out += "</text:p>";
      break;
    case StreamedKind::Error: {
      m_out += " office:value-type=\"string\"><text:p>";
      // The error code travels in number and is written as its text in a string cell.
      m_out += ErrorCellText(cell.number);
      m_out += "</text:p>";
      break;
    }
  }
  m_out += "</table:table-cell>";
}

void OdsWriter::freezePanes(std::uint32_t rows, std::uint16_t cols, std::uint32_t topRow,
                            std::uint16_t leftCol) {
  Sheet& s = current();
  // These are only stored here; settings() turns them into the sheet's split and scroll positions.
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

// Marks the most recently added sheet as the one shown on opening.
void OdsWriter::activate() { m_active = static_cast<int>(m_sheets.size()) - 1; }

void OdsWriter::endSheet() {
  Sheet& s = current();
  // startRows here gives a sheet without rows or cells its columns too.
  startRows();
  endRow();
  // A sheet with no rows still gets one empty row, since an ODF table needs at least one.
  if (s.rowsWritten == 0) {
    m_out += "<table:table-row table:style-name=\"" + rowStyle(s.defaultRowHeight, false) +
             "\"><table:table-cell/></table:table-row>";
  }
  m_out += "</table:table>";
  // Flushing at each sheet's end leaves nothing of the finished table in m_out.
  flushBody();
}

void OdsWriter::flushBody() {
  std::size_t done = 0;
  // write may take fewer bytes than asked; the loop continues from `done` until the whole buffer
  // is written.
  while (done < m_out.size()) {
    const ssize_t n = ::write(m_body.get(), m_out.data() + done, m_out.size() - done);
    if (n < 0) {
      // An interrupted write is retried; any other error throws with the system message.
      if (errno == EINTR) continue;
      throw ESheetError(std::string("Could not write the .ods workbook: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  m_out.clear();
}

// ---- the parts written at the end ----

// An ODF data style for a number format: a date or time style from its code, a percentage, a
// text or a number style with the code's decimals and grouping; nothing for General.
std::string OdsWriter::dataStyle(std::uint16_t format) const {
  // Named N<format> so that the cell styles in automaticStyles can refer to it by the same name.
  std::string name = "N";
  name += std::to_string(format);
  return odsDataStyle(name, m_formats.formatCode(format));
}

std::string odsDataStyle(const std::string& name, std::string_view code) {
  const ParsedFormat f = parseNumberFormat(code);
  // General needs no data style; an empty result tells callers to write none.
  if (f.isGeneral()) return {};
  if (f.showsDateOrTime()) {
    using Kind = FormatPart::Kind;
    // A year, month or day part makes it a date style; a format with only time parts gets a time
    // style.
    const bool date = std::any_of(f.parts.begin(), f.parts.end(), [](const FormatPart& p) {
      return p.kind == Kind::Year || p.kind == Kind::Month || p.kind == Kind::Day;
    });
    const char* element = date ? "number:date-style" : "number:time-style";
    // A duration's hours go on past 24 ([h]:mm:ss).
    const char* overflow = f.isDuration() ? " number:truncate-on-overflow=\"false\"" : "";
    return std::string("<") + element + " style:name=\"" + name + "\"" + overflow + ">" +
           dateParts(f) + "</" + element + ">";
  }
  // Only the exact code "@" becomes a text style.
  if (code == "@") {
    return "<number:text-style style:name=\"" + name +
           "\"><number:text-content/></number:text-style>";
  }
  const bool percent = std::any_of(f.parts.begin(), f.parts.end(), [](const FormatPart& p) {
    return p.kind == FormatPart::Kind::Percent;
  });
  const char* element = percent ? "number:percentage-style" : "number:number-style";
  return std::string("<") + element + " style:name=\"" + name + "\">" + numberParts(f) + "</" +
         element + ">";
}

// Reads the maps and the XF set filled while the sheets were written, so it gives a complete list
// only once every sheet has been written.
std::string OdsWriter::automaticStyles() const {
  std::string out = "<office:automatic-styles>";
  // The maps iterate by key, so column styles come out ordered by width and row styles by height,
  // not by name.
  for (const auto& [width, name] : m_columnStyles) {
    out += "<style:style style:name=\"" + name +
           "\" style:family=\"table-column\"><style:table-column-properties"
           " fo:break-before=\"auto\" style:column-width=\"" +
           columnWidth(width, m_formats.defaultFontHeight()) + "\"/></style:style>";
  }
  for (const auto& [key, name] : m_rowStyles) {
    out += "<style:style style:name=\"" + name +
           "\" style:family=\"table-row\"><style:table-row-properties style:row-height=\"" +
           inches(key.first / 1440.0) + "\" fo:break-before=\"auto\"" +
           " style:use-optimal-row-height=\"" + (key.second ? "false" : "true") +
           "\"/></style:style>";
  }
  out +=
      "<style:style style:name=\"ta1\" style:family=\"table\" style:master-page-name=\"Default\">"
      "<style:table-properties table:display=\"true\" style:writing-mode=\"lr-tb\"/></style:style>";
  std::set<std::uint16_t> formats;
  // Several XFs can share a number format; collecting them in a set writes each data style once.
  for (std::uint16_t xf : m_usedXfs) formats.insert(m_formats.formatOfXf(xf));
  std::set<std::uint16_t> styled;
  for (std::uint16_t format : formats) {
    const std::string style = dataStyle(format);
    if (style.empty()) continue;
    out += style;
    styled.insert(format);
  }
  for (std::uint16_t xf : m_usedXfs) {
    const CellStyle c = m_formats.cellStyle(xf);
    const std::uint16_t format = c.numberFormat;
    out += "<style:style style:name=\"ce" + std::to_string(xf) +
           "\" style:family=\"table-cell\" style:parent-style-name=\"Default\"";
    // Only formats that produced a data style are referenced; General cells get none.
    if (styled.count(format)) out += " style:data-style-name=\"N" + std::to_string(format) + "\"";
    out += "><style:table-cell-properties";
    // Locked and hidden gives hidden-and-protected, locked alone writes nothing, and unlocked
    // cells get "none".
    out += c.locked ? (c.hidden ? " style:cell-protect=\"hidden-and-protected\"" : "")
                    : " style:cell-protect=\"none\"";
    if (c.wrap) out += " fo:wrap-option=\"wrap\"";
    // Codes 0, 1 and 2 map to top, middle and bottom; any other code writes no vertical alignment.
    switch (c.vertical) {
      case 0:
        out += " style:vertical-align=\"top\"";
        break;
      case 1:
        out += " style:vertical-align=\"middle\"";
        break;
      case 2:
        out += " style:vertical-align=\"bottom\"";
        break;
      default:
        break;
    }
    // Rotations 1–90 are written as they are; 91–180 map to 360 − (r − 90), so 135 becomes 315.
    // Any other value writes no angle.
    if (c.rotation > 0 && c.rotation <= 90) {
      out += " style:rotation-angle=\"" + std::to_string(c.rotation) + "\"";
    } else if (c.rotation > 90 && c.rotation <= 180) {
      out += " style:rotation-angle=\"" + std::to_string(360 - (c.rotation - 90)) + "\"";
    }
    auto border = [&out](const char* side, const BorderLine& line) {
      if (line.style != 0) out += std::string(" fo:border-") + side + "=\"" + borderOf(line) + "\"";
    };
    border("left", c.left);
    border("right", c.right);
    border("top", c.top);
    border("bottom", c.bottom);
    // A background is written only when there is both a fill pattern and a pattern colour.
    if (c.pattern != 0 && c.patternColour) {
      out += " fo:background-color=\"" + hexColour(*c.patternColour) + "\"";
    }
    out += "/><style:paragraph-properties";
    // Codes 1, 2 and 6, 3, and 5 and 7 map to start, center, end and justify; 0 and any other code
    // write no alignment.
    switch (c.horizontal) {
      case 1:
        out += " fo:text-align=\"start\"";
        break;
      case 2:
      case 6:
        out += " fo:text-align=\"center\"";
        break;
      case 3:
        out += " fo:text-align=\"end\"";
        break;
      case 5:
      case 7:
        out += " fo:text-align=\"justify\"";
        break;
      default:
        break;
    }
    // Each indent step is an eighth of an inch: an indent of 2 gives "0.2500in".
    if (c.indent != 0) out += " fo:margin-left=\"" + inches(c.indent * 0.125) + "\"";
    out += "/>" + textProperties(c.font) + "</style:style>";
  }
  return out + "</office:automatic-styles>";
}

std::string OdsWriter::settings() const {
  auto item = [](const char* name, const char* type, const std::string& value) {
    return std::string("<config:config-item config:name=\"") + name + "\" config:type=\"" + type +
           "\">" + value + "</config:config-item>";
  };
  std::string out =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-settings") +
      kNamespaces +
      "><office:settings><config:config-item-set config:name=\"ooo:view-settings\">"
      "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>" +
      item("ViewId", "string", "view1") + "<config:config-item-map-named config:name=\"Tables\">";
  // One map entry per sheet, keyed by the sheet's escaped name, holding cursor, split, scroll and
  // grid settings.
  for (const Sheet& s : m_sheets) {
    out += "<config:config-item-map-entry config:name=\"" + escaped(s.name) + "\">";
    out += item("CursorPositionX", "int", std::to_string(s.cursorCol));
    out += item("CursorPositionY", "int", std::to_string(s.cursorRow));
    // Split mode 2 freezes: the horizontal split keeps columns, the vertical one rows.
    out += item("HorizontalSplitMode", "short", s.frozenCols ? "2" : "0");
    out += item("VerticalSplitMode", "short", s.frozenRows ? "2" : "0");
    out += item("HorizontalSplitPosition", "int", std::to_string(s.frozenCols));
    out += item("VerticalSplitPosition", "int", std::to_string(s.frozenRows));
    out += item("ActiveSplitRange", "short",
                s.frozenRows ? (s.frozenCols ? "3" : "2") : (s.frozenCols ? "3" : "2"));
    out += item("PositionLeft", "int", "0");
    // The right pane starts at the first scrolled column, at least the frozen count: with 2 frozen
    // columns and leftCol 5 it is 5; with none it is 0.
    out += item("PositionRight", "int",
                std::to_string(s.frozenCols ? std::max(s.leftCol, s.frozenCols) : 0));
    out += item("PositionTop", "int", "0");
    out += item("PositionBottom", "int",
                std::to_string(s.frozenRows ? std::max(s.topRow, s.frozenRows) : 0));
    out += item("ShowGrid", "boolean", s.grid ? "true" : "false");
    out += "</config:config-item-map-entry>";
  }
  out += "</config:config-item-map-named>";
  // The active table is named only when sheets exist, by the index set through activate().
  if (!m_sheets.empty()) {
    out +=
        item("ActiveTable", "string", escaped(m_sheets[static_cast<std::size_t>(m_active)].name));
  }
  return out +
         "</config:config-item-map-entry></config:config-item-map-indexed>"
         "</config:config-item-set></office:settings></office:document-settings>";
}

namespace {

// A time as ODF dates are written: "2026-12-13T11:02:47", in local time as spreadsheet
// programs show it.
std::string isoTime(std::time_t time) {
  std::tm t{};
  // If the local time cannot be worked out, the epoch's text is written instead.
  if (localtime_r(&time, &t) == nullptr) return "1970-01-01T00:00:00";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
  return text;
}

}  // namespace

void OdsWriter::close() {
  // Ends the last sheet and flushes, so the body file holds every table before it is copied into
  // the package.
  if (!m_sheets.empty()) endSheet();
  flushBody();

  ZipStream zip(m_fd, m_properties.saved);
  // The package's type first, stored, so that the file is known by its first bytes.
  zip.begin("mimetype", false);
  zip.write("application/vnd.oasis.opendocument.spreadsheet");

  zip.begin("meta.xml", true);
  std::string meta =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-meta") + kNamespaces +
      "><office:meta><meta:generator>Sonilist</meta:generator>";
  if (!m_properties.title.empty())
    meta += "<dc:title>" + escaped(m_properties.title) + "</dc:title>";
  meta += "<meta:creation-date>" + isoTime(m_properties.created) +
          "</meta:creation-date><dc:date>" + isoTime(m_properties.saved) +
          "</dc:date></office:meta></office:document-meta>";
  zip.write(meta);

  zip.begin("styles.xml", true);
  zip.write(
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles") +
      kNamespaces + "><office:styles><style:default-style style:family=\"table-cell\">" +
      textProperties(m_formats.fontStyle(0)) +
      "</style:default-style><style:style style:name=\"Default\" style:family=\"table-cell\"/>"
      "</office:styles><office:automatic-styles><style:page-layout style:name=\"pm1\"/>"
      "</office:automatic-styles><office:master-styles><style:master-page"
      " style:name=\"Default\" style:page-layout-name=\"pm1\"/></office:master-styles>"
      "</office:document-styles>");

  zip.begin("settings.xml", true);
  zip.write(settings());

  zip.begin("content.xml", true);
  // The automatic styles are built here, after every sheet has been written, and so reflect all
  // widths, heights and XFs used.
  zip.write(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content") +
            kNamespaces + ">" + automaticStyles() + "<office:body><office:spreadsheet>");
  // The tables, as they wait in the temporary file.
  std::vector<char> chunk(kBufferSize);
  // pread reads at an explicit offset, so the body file's own position does not matter; a read of
  // 0 bytes marks the end.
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
  std::string tail;
  bool anyFilter = false;
  // Each sheet with a filter gets an anonymous database range named by its index, with 1-based
  // rows: a filter over rows 0–9 and columns 0–2 of sheet Data gives 'Data'.A1:'Data'.C10.
  for (std::size_t i = 0; i < m_sheets.size(); ++i) {
    const Sheet& s = m_sheets[i];
    if (!s.filter) continue;
    if (!anyFilter) tail += "<table:database-ranges>";
    anyFilter = true;
    // The quoted sheet name is then XML-escaped, since it sits inside an attribute.
    const std::string sheet = escaped(quotedSheet(s.name));
    tail += "<table:database-range table:name=\"__Anonymous_Sheet_DB__" + std::to_string(i) +
            "\" table:target-range-address=\"" + sheet + "." + columnName(s.filter->firstCol) +
            std::to_string(s.filter->firstRow + 1) + ":" + sheet + "." +
            columnName(s.filter->lastCol) + std::to_string(s.filter->lastRow + 1) +
            "\" table:display-filter-buttons=\"true\"/>";
  }
  if (anyFilter) tail += "</table:database-ranges>";
  zip.write(tail + "</office:spreadsheet></office:body></office:document-content>");

  // The manifest lists the root and the four XML parts; the mimetype entry is not listed.
  zip.begin("META-INF/manifest.xml", true);
  zip.write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest"
      " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
      " manifest:version=\"1.2\"><manifest:file-entry manifest:full-path=\"/\""
      " manifest:version=\"1.2\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
      "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
      "<manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>"
      "</manifest:manifest>");
  // The package is complete only after finish; nothing may be written to the zip afterwards.
  zip.finish();
}

}  // namespace sheet
