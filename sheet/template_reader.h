#pragma once
// Internal to sheet/.
// Reads the Workbook stream of a BIFF8 template ([MS-XLS]) into the model a workbook is written
// from: the records kept as read, and what the program changes taken out of them into their own
// parts (fonts, cell formats and palette, shared strings, each sheet's cells, rows and column
// widths). Where the taken-out records stood, the kept list holds a Rebuilt place, so that a writer
// puts the rebuilt records back in the template's order.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sheet/biff8_records.h"
#include "sheet/cell_formats.h"
#include "sheet/cell_store.h"

namespace sheet {

struct Record {
  std::uint16_t type = 0;
  biff8::Bytes data;
};

// The places of the records a writer rebuilds: FONT, XF, PALETTE, SST (with EXTSST), COLINFO,
// the sheet's DIMENSIONS, and its cell table (ROW, cells and DBCELL records).
enum class Rebuilt : std::uint8_t {
  Fonts,
  Xfs,
  Palette,
  SharedStrings,
  ColumnInfo,
  Dimensions,
  Cells
};
using KeptRecord = std::variant<Record, Rebuilt>;

// The first kept record of this type, or -1.
std::ptrdiff_t findRecord(const std::vector<KeptRecord>& records, std::uint16_t type);

// A COLINFO entry ([MS-XLS] 2.4.53): width in 1/256 of a character, cell format, option flags.
struct Column {
  bool present = false;
  std::uint16_t width = 0;
  std::uint16_t xf = kDefaultCellXf;
  std::uint16_t flags = 0;
  bool operator==(const Column&) const = default;
};

struct SheetModel {
  // Everything but the records of the Rebuilt places, and but INDEX (rebuilt before the first
  // kept record after BOF). Substreams nested in the sheet (charts) are kept whole.
  std::vector<KeptRecord> records;
  bool worksheet = false;  // has a cell table (DIMENSIONS)
  CellStore cells;
  // The template's ROW record bodies (height, format, options) by row.
  std::map<std::uint16_t, std::array<std::uint8_t, 16>> rowRecords;
  std::array<Column, kXlsColumns> columns{};
  std::uint16_t defaultRowHeight = 255;

  // The cell format a new cell takes: its row's, else its column's, else the default.
  std::uint16_t defaultXf(std::uint16_t row, std::uint16_t col) const;
  // A row is written when it has cells or a ROW record of its own; rowSpan() is one past the last.
  bool hasRow(std::size_t row) const {
    return cells.rowHasCells(row) || rowRecords.count(static_cast<std::uint16_t>(row));
  }
  std::size_t rowSpan() const;
};

struct TemplateModel {
  std::vector<KeptRecord> globals;  // from BOF to EOF of the workbook globals
  CellFormats formats;
  biff8::SharedStrings sst;
  std::vector<SheetModel> sheets;  // in BOUNDSHEET order
  int active = 0;                  // the sheet WINDOW1 shows first
  std::string title;               // the document's title (its summary information), UTF-8
};

// Throws ESheetError (a clear message, for the template's name to be put in front) when the
// stream is not a BIFF8 workbook, is password-protected, damaged, or lacks fonts, cell formats or
// sheets.
TemplateModel readTemplate(std::span<const std::uint8_t> workbookStream);

// A rectangle of cells; rows and columns from 0, the last ones included.
struct CellArea {
  std::uint32_t firstRow = 0, lastRow = 0;
  std::uint16_t firstCol = 0, lastCol = 0;
  bool contains(std::uint32_t row, std::uint32_t col) const {
    return row >= firstRow && row <= lastRow && col >= firstCol && col <= lastCol;
  }
};

// When a NAME record body is the auto-filter of sheet `sheet` (from 0), the built-in name
// _FilterDatabase ([MS-XLS] 2.4.150) whose formula is one area reference (PtgArea3d), the offset of
// that reference in the body; its first row is at +3, last row at +5, first and last column at +7
// and +9.
std::optional<std::size_t> filterReferenceAt(std::span<const std::uint8_t> nameBody, int sheet);
// The auto-filter's area on a sheet as the template has it.
std::optional<CellArea> filterAreaOf(const TemplateModel& model, int sheet);

// A sheet's name, from its BOUNDSHEET record ([MS-XLS] 2.4.28), in UTF-8; empty when unreadable.
std::string sheetNameOf(const TemplateModel& model, int sheet);

}  // namespace sheet
