#pragma once
// Internal to sheet/.
// What a streamed workbook (streamed_workbook.h) asks of the writer of its format, stated once:
// XlsxWriter (.xlsx, through libxlsxwriter), OdsWriter (.ods) and CsvWriter (.csv) each take these
// calls, and each header asserts that its writer does. A writer gets the sheets one after another;
// for each sheet, addSheet, then its default row height and column entries, then its rows in
// ascending order (a row's ROW record before its cells, the cells in column order), then panes,
// selection, auto-filter, gridlines and whether it is the sheet shown first; close() writes the
// file. A format without a place for a call (a CSV file has no widths) takes it and does nothing.

#include <array>
#include <concepts>
#include <cstdint>
#include <string>

#include "sheet/row_spool.h"
#include "sheet/template_reader.h"

namespace sheet {

template <typename W>
concept SheetWriter = requires(W writer, const std::string& name, std::uint16_t u16,
                               std::uint32_t u32, const Column& column,
                               const std::array<std::uint8_t, 16>& rowRecord,
                               const StreamedCell& cell, const CellArea& area) {
  // Starts the next sheet; the calls below until the next addSheet() are about it.
  writer.addSheet(name);
  writer.setDefaultRowHeight(u16);  // in twips
  // Columns first to last (from 0): their COLINFO entry (width in 1/256 of a character).
  writer.setColumns(u16, u16, column);
  // A row's height, format and visibility from its BIFF8 ROW record body, before its cells.
  writer.setRow(u32, rowRecord);
  // Cells of one row in column order, rows in ascending order (from 0).
  writer.writeCell(u32, cell);
  // Frozen panes: rows and columns that stay, then the first row and column of the scrolled part.
  writer.freezePanes(u32, u16, u32, u16);
  writer.select(u32, u16);
  writer.autoFilter(area);
  writer.hideGridlines();
  writer.activate();  // the sheet shown when the file opens
  // Writes the file; throws ESheetError (with the system's reason where it has one) on failure.
  writer.close();
};

}  // namespace sheet
