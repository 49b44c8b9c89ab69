#pragma once
// Internal to sheet/.
// Writes an OpenDocument spreadsheet (.ods, ODF 1.2) from the template's model and the rows as
// they come, in the same calls as the .xlsx writer, so that the file looks as the .xls does: each
// cell format used becomes a cell style (font, bold, colour, number or date format, alignment,
// borders, fill), column widths and row heights their styles, frozen panes, the selection and
// hidden gridlines go into settings.xml, and an auto-filter becomes the sheet's database range
// with its filter buttons. The tables' XML passes through an unnamed temporary file (the styles
// they use, which must come first in content.xml, are known only at the end), so memory holds no
// rows; the package is written by ZipStream.

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "sheet/cell_formats.h"
#include "sheet/row_spool.h"
#include "sheet/sheet_writer.h"
#include "sheet/template_reader.h"
#include "sheet/workbook.h"

namespace sheet {

// The ODF data style (ODF 1.2 Part 1, 16.27) named `name` for an Excel number format code: a
// date, time (a duration's hours not cut at a day), number, percentage or text style; nothing for
// General.
std::string odsDataStyle(const std::string& name, std::string_view code);

class OdsWriter {
 public:
  // Writes to fd (the caller's) at its offset when close() is called; the tables wait in a
  // temporary file in tempFolder meanwhile.
  OdsWriter(int fd, const std::filesystem::path& tempFolder, const CellFormats& formats,
            DocumentProperties properties);
  ~OdsWriter();
  OdsWriter(const OdsWriter&) = delete;
  OdsWriter& operator=(const OdsWriter&) = delete;

  void addSheet(const std::string& name);
  void setDefaultRowHeight(std::uint16_t twips);
  void setColumns(std::uint16_t first, std::uint16_t last, const Column& column);
  void setRow(std::uint32_t row, const std::array<std::uint8_t, 16>& rowRecord);
  // Cells of one row go in column order, rows in ascending order.
  void writeCell(std::uint32_t row, const StreamedCell& cell);
  void freezePanes(std::uint32_t rows, std::uint16_t cols, std::uint32_t topRow,
                   std::uint16_t leftCol);
  void select(std::uint32_t row, std::uint16_t col);
  void autoFilter(const CellArea& area);
  void hideGridlines();
  void activate();

  // Writes the file. Throws ESheetError when it cannot be written.
  void close();

 private:
  struct Sheet {
    std::string name;
    std::uint16_t defaultRowHeight = 255;
    std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, Column>> columns;
    bool columnsWritten = false;
    std::uint32_t rowsWritten = 0;  // rows before this one are in the table
    bool inRow = false;
    std::uint32_t cellsInRow = 0;  // columns of the row being written that have their cell
    std::uint32_t frozenRows = 0, frozenCols = 0, topRow = 0, leftCol = 0;
    std::uint32_t cursorRow = 0, cursorCol = 0;
    bool grid = true;
    std::optional<CellArea> filter;
  };

  Sheet& current();
  void startRows();
  void moveTo(std::uint32_t row);
  void endRow();
  void endSheet();
  std::string rowStyle(std::uint16_t twips, bool custom);
  std::string cellStyle(std::uint16_t xf);
  void text(std::string_view utf8);
  void flushBody();
  std::string automaticStyles() const;
  std::string dataStyle(std::uint16_t format) const;
  std::string settings() const;

  int m_fd;
  std::filesystem::path m_tempFolder;
  const CellFormats& m_formats;
  DocumentProperties m_properties;
  common::UniqueFd m_body;  // the tables' XML
  std::string m_out;        // XML not yet in m_body
  std::vector<Sheet> m_sheets;
  int m_active = 0;
  std::set<std::uint16_t> m_usedXfs;
  std::map<std::uint32_t, std::string> m_columnStyles;  // by width in 1/256 characters
  std::map<std::pair<std::uint16_t, bool>, std::string> m_rowStyles;
  std::array<std::uint8_t, 16> m_pendingRow{};  // the ROW record of the row to come
  std::optional<std::uint32_t> m_pendingRowNumber;
};

static_assert(SheetWriter<OdsWriter>);

}  // namespace sheet
