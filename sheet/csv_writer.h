#pragma once
// Internal to sheet/.
// Writes the values of one sheet as comma-separated values (RFC 4180): UTF-8 after a byte-order
// mark (so that Excel reads it as UTF-8), lines ended by CR LF, every line as many fields as the
// sheet has columns, a field quoted when it holds a comma, a quote or a line break (quotes
// doubled). A date is ISO 8601 text ("2004-05-06 07:08:09"), a duration as its format shows it
// ("27:03:36" for [h]:mm:ss), a number its shortest exact decimal,
// a text as it is (bytes that are not UTF-8 become U+FFFD) but for a leading apostrophe before a
// text that begins with "=", "+", "-", "@", a tab or a carriage return, which a spreadsheet
// program would otherwise take for a formula. Formats, widths, panes and the filter
// have no place in the file; the calls that set them are taken and do nothing, so that a sheet is
// written to it as to the other workbook writers.

#include <array>
#include <cstdint>
#include <string>

#include "sheet/cell_formats.h"
#include "sheet/row_spool.h"
#include "sheet/sheet_writer.h"
#include "sheet/template_reader.h"

namespace sheet {

class CsvWriter {
 public:
  // Writes to fd (the caller's) at its offset; every line gets `columns` fields.
  CsvWriter(int fd, const CellFormats& formats, std::uint32_t columns);

  void addSheet(const std::string&) {}
  void setDefaultRowHeight(std::uint16_t) {}
  void setColumns(std::uint16_t, std::uint16_t, const Column&) {}
  // Rows without values have empty lines only between rows with values, never at the end.
  void setRow(std::uint32_t, const std::array<std::uint8_t, 16>&) {}
  // Cells of one row in column order, rows ascending.
  void writeCell(std::uint32_t row, const StreamedCell& cell);
  void freezePanes(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t) {}
  void select(std::uint32_t, std::uint16_t) {}
  void autoFilter(const CellArea&) {}
  void hideGridlines() {}
  void activate() {}

  // Ends the last line and writes what is buffered. Throws ESheetError when the file cannot be
  // written (a full disk).
  void close();

 private:
  void moveTo(std::uint32_t row);
  void endLine();
  void field(std::string_view text);
  std::string_view cleanText(const std::string& text);
  void flush();

  int m_fd;
  const CellFormats& m_formats;
  std::uint32_t m_columns;
  std::uint32_t m_line = 0;  // lines (rows) ended so far; the row being written when m_inLine
  bool m_inLine = false;
  std::uint32_t m_fields = 0;  // fields of the line being written, less one (the separators)
  std::string m_out;
  std::string m_text;     // scratch
  std::string m_defused;  // scratch
};

static_assert(SheetWriter<CsvWriter>);

}  // namespace sheet
