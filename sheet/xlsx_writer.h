#pragma once
// Internal to sheet/.
// Writes an Office Open XML workbook (.xlsx) with libxlsxwriter in its constant-memory mode: the
// sheets one after another, each sheet's rows in order, every cell format translated from the
// BIFF8 cell format (font, number format, alignment, borders, fill, protection) the template's
// model holds, so that the .xlsx looks as the .xls does. The only file that includes
// <xlsxwriter.h>.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "sheet/cell_formats.h"
#include "sheet/row_spool.h"
#include "sheet/sheet_writer.h"
#include "sheet/template_reader.h"
#include "sheet/workbook.h"

namespace sheet {

// The last row and column of an .xlsx sheet (from 0).
constexpr std::uint32_t kXlsxLastRow = 1048575;
constexpr std::uint16_t kXlsxLastColumn = 16383;

// A cell text as the .xlsx file must carry it to be read back as it was: bytes that are not UTF-8
// become U+FFFD (as in an .xls); characters XML cannot hold (NUL, U+FFFE, U+FFFF) and a literal
// "_xHHHH_", which readers take for an escaped character, are escaped the way Office Open XML
// escapes them (ECMA-376 Part 1, 22.9.2.19 ST_Xstring). Other control characters are left to
// libxlsxwriter, which escapes them so. The result has at most 32,767 characters when the text has.
std::string_view xlsxText(std::string_view utf8, std::string& scratch);

class XlsxWriter {
 public:
  // A workbook to be written to `file` by close(); libxlsxwriter keeps each sheet's rows in a
  // temporary file in tempFolder meanwhile. The workbook's default font is the formats' font 0.
  // libxlsxwriter gives the file one time, the creation time, for both created and modified.
  XlsxWriter(const std::filesystem::path& file, const std::filesystem::path& tempFolder,
             const CellFormats& formats, const DocumentProperties& properties);
  ~XlsxWriter();  // without close(), nothing is written
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  // Starts the next sheet; the calls below until the next addSheet() are about it.
  void addSheet(const std::string& name);
  void setDefaultRowHeight(std::uint16_t twips);
  // Columns first to last (from 0): their COLINFO entry (width in 1/256 of a character).
  void setColumns(std::uint16_t first, std::uint16_t last, const Column& column);
  // A row's height, format and visibility from its BIFF8 ROW record body; before its cells.
  void setRow(std::uint32_t row, const std::array<std::uint8_t, 16>& rowRecord);
  // Cells of one row go in column order, rows in ascending order.
  void writeCell(std::uint32_t row, const StreamedCell& cell);
  // Frozen panes: `rows` rows and `cols` columns stay; topRow and leftCol are the first shown in
  // the scrolled panes.
  void freezePanes(std::uint32_t rows, std::uint16_t cols, std::uint32_t topRow,
                   std::uint16_t leftCol);
  void select(std::uint32_t row, std::uint16_t col);
  void autoFilter(const CellArea& area);
  void hideGridlines();
  // The sheet shown when the file opens.
  void activate();

  // Writes the file. Throws ESheetError with libxlsxwriter's reason.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

static_assert(SheetWriter<XlsxWriter>);

}  // namespace sheet
